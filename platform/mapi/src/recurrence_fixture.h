// The appointment recurrence pattern (PidLidAppointmentRecur) written in a
// fixture field by field, built into the blob of the published layout. Its
// dates and times are the appointment's own zone's (local) and may be
// relative to the day the fixture is loaded:
//
//   {"frequency": "weekly", "days": ["tuesday"], "start": "monday-6",
//    "startTime": "10:00", "endTime": "11:00",
//    "deleted": ["monday+15"],
//    "exceptions": [{"date": "monday+8", "start": "monday+8T14:00", "end": "monday+8T15:00",
//                    "subject": "Team meeting (moved)", "location": "Room 2"}]}
//
// frequency: daily, weekly, monthly, yearly. type (default day, week,
// month, month): day, week, month, monthNth, monthEnd. every: the period in
// the frequency's units (default 1). days: weekday names (week, monthNth).
// week: 1 to 4 or "last" (monthNth). dayOfMonth: 1 to 31 (month, monthEnd).
// firstDayOfWeek (default sunday). The series ends after "count"
// occurrences, on the date "end", or never. "deleted" lists occurrences
// removed; "exceptions" the occurrences changed (by their original date),
// which the blob lists as deleted and modified too; an exception may carry
// subject, location, busyStatus, reminderSet, reminderDelta, meetingType,
// subType. "start" need not be an occurrence: the series begins with the
// first occurrence on or after it. The embedded messages of the exceptions are written as
// attachments of the appointment, apart from this.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mapi/types.h"

namespace mapi::fixture::internal {

struct Recurrence {
  std::vector<BYTE> blob;
  // The first occurrence, in local minutes since 1601-01-01.
  std::int64_t firstStart = 0;
  std::int64_t firstEnd = 0;
};

// The blob, or a Failure naming the field (under `where`) and the reason.
Recurrence recurrenceOf(const nlohmann::ordered_json& fields, const std::string& where);

}  // namespace mapi::fixture::internal
