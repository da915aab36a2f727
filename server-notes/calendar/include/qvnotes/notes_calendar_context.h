// The Notes calendar's bulk-load context: it opens the user's mail file and
// user sync database, walks the calendar documents of the window, reads each
// entry's fields through its device view with the organizer and attendees
// resolved in the directory, and keeps them as the current entry for the
// record writer. One per session.
//
// The current entry is held by value: an accessor hands out a copy, so
// nothing the writer takes is shared with the context or freed twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "notes/global.h"
#include "qvnotes/calendar_entry_record.h"
#include "qvnotes/calendar_hash.h"
#include "qvnotes/calendar_services.h"
#include "qvnotes/ota_bulk_wrapper.h"

namespace qvnotes {

class NotesSession;
class StateWriteBatch;

class NotesCalendarContext final : public CalendarBulkLoadContext, public CalendarEntrySource {
 public:
  NotesCalendarContext();
  // Closes the databases a load left open.
  ~NotesCalendarContext() override;
  NotesCalendarContext(const NotesCalendarContext&) = delete;
  NotesCalendarContext& operator=(const NotesCalendarContext&) = delete;

  [[nodiscard]] bool isStarted() const override { return _started; }
  [[nodiscard]] int getDocumentCount() const override { return _count; }
  [[nodiscard]] bool isLastEntry() const override { return _index >= _count; }
  [[nodiscard]] bool hasFailed() const override { return _failed; }
  // Closes both databases and forgets the load and the current entry; the
  // resolved names stay for the life of the context.
  void reset() override;

  // Opens the mail file (Account MailServer and MailFile) and the user sync
  // database (StateDBName on the session's server) and selects the entries
  // of the window (seconds since 1970; 0 or less: no lower bound). False
  // when a database does not open or the selection fails; the caller resets.
  bool start(NotesSession& session, std::int64_t windowStart);
  // Takes the next entry into the current entry; false when there is none,
  // it cannot be marked as sent, a batch of entries' state could not be
  // stored, or the repair of its series could not be saved (the last three
  // fail the load: hasFailed). The entry index moves on either way.
  bool fillNext();

  // --- the current entry (CalendarEntrySource) ------------------------------
  std::optional<std::uint32_t> getReferenceId() override { return _entry.referenceId; }
  std::optional<CalendarRecurrenceRecord> getRecurrence() override;
  std::optional<std::uint32_t> getDeviceSequence() override { return _entry.deviceSequence; }
  std::optional<std::uint32_t> getServerSequence() override { return _entry.serverSequence; }
  std::optional<std::u16string> getSubject() override { return _entry.subject; }
  std::optional<std::u16string> getLocation() override { return _entry.location; }
  std::optional<CalendarTextRecord> getBody() override { return _entry.body; }
  std::optional<std::uint16_t> getTruncationFlags() override { return _entry.truncation; }
  std::optional<std::uint32_t> getStartTime() override { return _entry.start; }
  std::optional<std::uint32_t> getAlarmTime() override { return _entry.alarm; }
  std::optional<std::uint32_t> getEndTime() override { return _entry.end; }
  bool getAllDayFlag() override { return _entry.allDay; }
  std::optional<std::uint8_t> getBusyFlag() override { return _entry.busy; }
  std::optional<CalendarPersonRecord> getOrganizer() override { return _entry.organizer; }
  std::optional<std::vector<CalendarAttendeeRecord>> getAttendees() override { return _entry.attendees; }
  std::optional<std::uint32_t> getRelatedTime() override;
  std::optional<std::uint32_t> getParentReferenceId() override { return _entry.parentReferenceId; }
  std::optional<std::vector<std::uint32_t>> getExcludedDates() override { return _entry.excluded; }
  std::optional<std::vector<std::uint32_t>> getIncludedDates() override { return _entry.included; }

  // --- for tests and measurements -------------------------------------------
  [[nodiscard]] int entryIndex() const { return _index; }
  [[nodiscard]] notes::DBHANDLE mailDatabase() const { return _mailDb; }
  [[nodiscard]] notes::DBHANDLE stateDatabase() const { return _stateDb; }
  [[nodiscard]] const std::u16string& mailServerName() const { return _mailServer; }
  // Directory lookups made so far (one per distinct person).
  [[nodiscard]] std::size_t directoryLookups() const override { return _lookups; }

 private:
  struct Entry {
    std::optional<std::uint32_t> referenceId;
    bool allDay = false;
    std::optional<std::vector<CalendarAttendeeRecord>> attendees;
    std::optional<std::uint16_t> truncation;
    std::optional<std::uint32_t> end;
    std::optional<std::uint32_t> start;
    std::optional<CalendarTextRecord> body;
    std::optional<std::vector<std::uint32_t>> excluded;
    std::optional<std::vector<std::uint32_t>> included;
    std::optional<std::uint8_t> busy;
    std::optional<std::u16string> location;
    std::optional<CalendarPersonRecord> organizer;
    std::uint32_t relatedDate = 0;
    std::optional<CalendarRecurrenceRecord> recurrence;
    std::optional<std::uint32_t> parentReferenceId;
    std::optional<std::uint32_t> deviceSequence;
    std::optional<std::uint32_t> serverSequence;
    std::optional<std::u16string> subject;
    std::optional<std::uint32_t> alarm;
  };

  void readEntry(OTACalDoc& view);
  // The person's (address, name) from the mail server's directory, or the
  // text itself twice when the directory does not know it.
  const std::pair<std::u16string, std::u16string>& resolve(const std::u16string& person);
  void closeDatabases();

  notes::DBHANDLE _mailDb = 0;
  notes::DBHANDLE _stateDb = 0;
  bool _started = false;
  bool _failed = false;
  int _count = 0;
  int _index = 0;
  std::u16string _mailServer;
  OTACBulkWrapper _walk;
  // The last search's documents: a load that starts again on the unchanged
  // mail file (the count, then the first block) does not search twice.
  OTACBulkWrapper::Selection _selection;
  // The state documents of a load are stored a batch of entries at a time.
  std::unique_ptr<StateWriteBatch> _stateWrites;
  std::unordered_map<std::u16string, std::pair<std::u16string, std::u16string>> _names;
  std::size_t _lookups = 0;
  // The checksums' directory answers, for one load.
  HashNameCache _hashNames;
  Entry _entry;
};

}  // namespace qvnotes
