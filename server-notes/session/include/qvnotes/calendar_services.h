// What the session needs of the Notes calendar: one bulk-load context per
// session, created on first use and destroyed with the session, and the
// operations that drive it. The calendar library installs its services;
// until it does (and in tests) an installed stand-in answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvn {
class TREE_ENCODER;
}

namespace qvnotes {

class NotesSession;

class CalendarBulkLoadContext {
 public:
  virtual ~CalendarBulkLoadContext() = default;
  [[nodiscard]] virtual bool isStarted() const = 0;
  [[nodiscard]] virtual int getDocumentCount() const = 0;
  [[nodiscard]] virtual bool isLastEntry() const = 0;
  // An entry could not be taken because something could not be saved (a
  // full disk): the load stops rather than end without it.
  [[nodiscard]] virtual bool hasFailed() const { return false; }
  // Closes what the context holds and clears its state.
  virtual void reset() = 0;
  // Directory lookups made for the entries' people so far (for measurements).
  [[nodiscard]] virtual std::size_t directoryLookups() const { return 0; }
};

class CalendarServices {
 public:
  virtual ~CalendarServices() = default;
  // A new, not started context; null when it cannot be made.
  virtual std::unique_ptr<CalendarBulkLoadContext> createContext() = 0;
  virtual bool startCalendarBulkLoad(CalendarBulkLoadContext& context, NotesSession& session,
                                     std::int64_t windowStart, int reserved) = 0;
  virtual bool fillNextCalendarEntry(CalendarBulkLoadContext& context) = 0;
  virtual bool encodeCalendarEntry(kvn::TREE_ENCODER* encoder, CalendarBulkLoadContext& context,
                                   std::uint8_t textEncodingFlags) = 0;
};

// Installs the calendar's services for the process (null: none); returns
// the previous ones. Not owned.
CalendarServices* installCalendarServices(CalendarServices* services);
[[nodiscard]] CalendarServices* calendarServices();

// The session's context, created on first use through the installed
// services and kept in the session; null without services or when none can
// be made.
CalendarBulkLoadContext* getCalendarBulkLoadContext(NotesSession& session);

}  // namespace qvnotes
