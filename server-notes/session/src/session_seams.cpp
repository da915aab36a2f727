/*
 * Process-wide seams: each install function swaps in a new value and returns the previous one so a
 * caller can put it back. getCalendarBulkLoadContext lazily creates a session's calendar context
 * from the installed CalendarServices.
 */
#include "qvnotes/session_seams.h"

#include <utility>

#include "qvnotes/calendar_services.h"
#include "qvnotes/notes_session.h"

namespace qvnotes {

namespace {
SessionSeams gSeams;
CalendarServices* gCalendar = nullptr;
}  // namespace

SessionSeams installSessionSeams(SessionSeams seams) { return std::exchange(gSeams, std::move(seams)); }
const SessionSeams& sessionSeams() { return gSeams; }

CalendarServices* installCalendarServices(CalendarServices* services) {
  return std::exchange(gCalendar, services);
}
CalendarServices* calendarServices() { return gCalendar; }

CalendarBulkLoadContext* getCalendarBulkLoadContext(NotesSession& session) {
  auto& context = session.calendarContext();
  // The context is created only once per session. With no services installed it stays empty, and
  // null is returned.
  if (!context && gCalendar != nullptr) context = gCalendar->createContext();
  return context.get();
}

}  // namespace qvnotes
