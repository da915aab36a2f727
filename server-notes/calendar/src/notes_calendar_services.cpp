#include "qvnotes/notes_calendar_services.h"

#include "qvnotes/calendar_entry_record.h"

namespace qvnotes {

namespace {

class NotesCalendarServices final : public CalendarServices {
 public:
  std::unique_ptr<CalendarBulkLoadContext> createContext() override { return nullptr; }
  bool startCalendarBulkLoad(CalendarBulkLoadContext& /*context*/, NotesSession& /*session*/,
                             std::int64_t /*windowStart*/, int /*reserved*/) override {
    return false;
  }
  bool fillNextCalendarEntry(CalendarBulkLoadContext& /*context*/) override { return false; }
  bool encodeCalendarEntry(kvn::TREE_ENCODER* encoder, CalendarBulkLoadContext& context,
                           std::uint8_t textEncodingFlags) override {
    // The calendar's contexts hand out their current entry through the
    // entry accessors; another context has no entry to write.
    auto* entry = dynamic_cast<CalendarEntrySource*>(&context);
    return entry != nullptr && qvnotes::encodeCalendarEntry(encoder, *entry, textEncodingFlags);
  }
};

}  // namespace

CalendarServices& notesCalendarServices() {
  static NotesCalendarServices services;
  return services;
}

}  // namespace qvnotes
