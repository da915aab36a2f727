// The recurrence pattern of a recurring appointment (its binary
// PidLidAppointmentRecur value, laid out as the published calendar
// protocol's AppointmentRecurrencePattern) read into what the handheld
// needs: the repeat rule, the starts of the deleted occurrences and the end
// of the series. Times in the pattern are local times of the appointment's
// zone; they become UTC through the zone rule the caller passes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mapi/mapi.h"
#include "qvexch/time_zone_rule.h"
#include "win/systime.h"

namespace qvexch {

// The repeat rule, field for field as the event's repeat-rule property holds it.
struct RecurrenceRule {
  static constexpr std::uint32_t kUnknownFrequency = 0xFFFFFFFFu;

  // 0 daily, 1 weekly, 2 monthly by day, 3 monthly by the Nth weekday,
  // 4 yearly by day, 5 yearly by the Nth weekday; kUnknownFrequency.
  std::uint32_t frequency = kUnknownFrequency;
  std::uint32_t type = 0;   // 1 daily, 2 weekly, 3 monthly, 4 yearly; 0 unknown
  std::uint32_t count = 0;  // occurrences; 0 for a series that never ends
  std::uint32_t interval = 0;
  std::uint32_t dayMask = 0;  // bit 0 Sunday .. bit 6 Saturday
  std::uint32_t month = 0;    // yearly: 1..12
  std::uint32_t dayOfMonth = 0;
  std::int16_t weekOfMonth = 0;  // 1..4, -1 the last
  std::uint32_t until = 0;       // last occurrence's date in UTC, seconds since 1970; 0 when past 31 bits
};

struct RecurrencePattern {
  RecurrenceRule rule;
  // Deleted occurrences: each original date at the series' start time of
  // day, in UTC seconds since 1970.
  std::vector<std::uint32_t> deletedStarts;
  // The last occurrence's date (local midnight) in UTC.
  win::FILETIME seriesEnd{};
};

// Decodes the pattern. `startOfDay` carries the series' start time of day
// (hour, minute, second) in the zone. Every field is checked against the
// bytes left before it is read; a short or inconsistent pattern is false,
// with a detail line naming `operation` where the pattern's tail is
// missing. A month-end pattern is read as monthly on its day; the lunar
// calendar's patterns have their pattern-specific fields skipped, and their
// rule carries no day.
bool decodeRecurrencePattern(std::span<const std::uint8_t> pattern, const TimeZoneRule& zone,
                             const win::SYSTEMTIME& startOfDay, const char* operation,
                             RecurrencePattern* out);

// The named-property tags of the appointment's store that the pattern needs.
struct RecurrenceTags {
  mapi::ULONG startWhole = 0;      // PidLidAppointmentStartWhole, PT_SYSTIME
  mapi::ULONG recurrence = 0;      // PidLidAppointmentRecur, PT_BINARY
  mapi::ULONG timeZoneStruct = 0;  // PidLidTimeZoneStruct, PT_BINARY
};

// Reads the appointment's start and pattern and decodes them under the zone
// rule. A property that cannot be read is logged as a MAPI failure of
// "MAPIRecurrenceBlobtoKVNEvent" for `userName`; the answer is then false.
bool readRecurrencePattern(mapi::IMessage* appointment, const RecurrenceTags& tags, const TimeZoneRule& zone,
                           const char* userName, RecurrencePattern* out);

}  // namespace qvexch
