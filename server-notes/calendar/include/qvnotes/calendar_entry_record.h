// The calendar-entry record of one Notes calendar entry, as the handheld
// receives it in a calendar block: five lead-in bytes, the entry's typed
// values, a closing 0x00 (the shared pieces are in kvn/calendar_record.h).
//
// The writer reads the entry only through CalendarEntrySource, the
// accessors of the bulk-load context's current entry; whatever an accessor
// hands out is the writer's. Times are seconds since 1970 (UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvn {
class TREE_ENCODER;
}

namespace qvnotes {

struct CalendarPersonRecord {
  std::u16string address;
  std::u16string name;
};

struct CalendarAttendeeRecord {
  std::u16string address;
  std::u16string name;
  // 0 no reply, 1 accepted, 2 declined or delegated, 3 tentative.
  std::uint32_t statusIndex = 0;
};

struct CalendarTextRecord {
  std::u16string text;
  std::uint32_t length = 0;  // characters of the text as recorded
};

// The repeat rule of a repeating entry. Kind 1 daily .. 4 yearly, 0 for any
// other unit; the Notes side never carries a count.
struct CalendarRecurrenceRecord {
  std::uint32_t count = 0;
  std::uint8_t weekdayMask = 0;
  std::uint32_t kind = 0;
  std::int32_t interval = 1;
  std::uint8_t month = 0;
  std::uint32_t dayOfMonth = 0;
  std::uint32_t unit = 0;
  std::uint16_t weekOfMonth = 0;
  std::int32_t end = 0;
};

// An absent field is an empty optional (or a false all-day flag).
class CalendarEntrySource {
 public:
  virtual ~CalendarEntrySource() = default;
  virtual std::optional<std::uint32_t> getReferenceId() = 0;
  // Present exactly for a repeating entry.
  virtual std::optional<CalendarRecurrenceRecord> getRecurrence() = 0;
  virtual std::optional<std::uint32_t> getDeviceSequence() = 0;
  virtual std::optional<std::uint32_t> getServerSequence() = 0;
  virtual std::optional<std::u16string> getSubject() = 0;
  virtual std::optional<std::u16string> getLocation() = 0;
  virtual std::optional<CalendarTextRecord> getBody() = 0;
  // Bit 0: the body is longer than the handheld takes; bit 1: more than 32
  // attendees.
  virtual std::optional<std::uint16_t> getTruncationFlags() = 0;
  virtual std::optional<std::uint32_t> getStartTime() = 0;
  // How long before the start the reminder goes off.
  virtual std::optional<std::uint32_t> getAlarmTime() = 0;
  virtual std::optional<std::uint32_t> getEndTime() = 0;
  virtual bool getAllDayFlag() = 0;
  // 2 busy, 0 free.
  virtual std::optional<std::uint8_t> getBusyFlag() = 0;
  virtual std::optional<CalendarPersonRecord> getOrganizer() = 0;
  virtual std::optional<std::vector<CalendarAttendeeRecord>> getAttendees() = 0;
  virtual std::optional<std::uint32_t> getRelatedTime() = 0;
  virtual std::optional<std::uint32_t> getParentReferenceId() = 0;
  virtual std::optional<std::vector<std::uint32_t>> getExcludedDates() = 0;
  virtual std::optional<std::vector<std::uint32_t>> getIncludedDates() = 0;
};

// Appends the whole record of the source's entry to an empty encoder. False
// only when the entry has no reference id (the lead-in is then already in
// the encoder, which the caller discards) or the encoder fails.
bool encodeCalendarEntry(kvn::TREE_ENCODER* encoder, CalendarEntrySource& entry, std::uint8_t encodingFlags);
// The excluded and included dates, then the repeat rule of a repeating
// entry.
void encodeRecurrence(kvn::TREE_ENCODER& encoder, CalendarEntrySource& entry);

}  // namespace qvnotes
