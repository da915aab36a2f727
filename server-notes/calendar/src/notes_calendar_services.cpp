/*
 * Supplies the calendar's CalendarServices as one shared object whose contexts are
 * NotesCalendarContext instances. Each bulk-load call downcasts the caller's context and returns
 * false when it is of another kind. A load creates a context, starts it with a session and window
 * start, then fills entries one at a time. encodeCalendarEntry writes whatever entry the context
 * exposes as a CalendarEntrySource.
 */
#include "qvnotes/notes_calendar_services.h"

#include "qvnotes/calendar_entry_record.h"
#include "qvnotes/notes_calendar_context.h"

namespace qvnotes {

namespace {

class NotesCalendarServices final : public CalendarServices {
 public:
  std::unique_ptr<CalendarBulkLoadContext> createContext() override {
    return std::make_unique<NotesCalendarContext>();
  }
  bool startCalendarBulkLoad(CalendarBulkLoadContext& context, NotesSession& session,
                             std::int64_t windowStart, int /*reserved*/) override {
    auto* notesContext = dynamic_cast<NotesCalendarContext*>(&context);
    return notesContext != nullptr && notesContext->start(session, windowStart);
  }
  bool fillNextCalendarEntry(CalendarBulkLoadContext& context) override {
    auto* notesContext = dynamic_cast<NotesCalendarContext*>(&context);
    return notesContext != nullptr && notesContext->fillNext();
  }
  bool encodeCalendarEntry(kvn::TREE_ENCODER* encoder, CalendarBulkLoadContext& context,
                           std::uint8_t textEncodingFlags) override {
    // The calendar's contexts hand out their current entry through the
    // entry accessors; another context has no entry to write.
    auto* entry = dynamic_cast<CalendarEntrySource*>(&context);
    return entry != nullptr && qvnotes::encodeCalendarEntry(encoder, *entry, textEncodingFlags);
  }
};

}  // namespace

// The function-local static is built on the first call, thread-safely since C++11, and every
// caller gets that same object.
CalendarServices& notesCalendarServices() {
  static NotesCalendarServices services;
  return services;
}

}  // namespace qvnotes
