// Date operations on a zone rule: whether a time lies in daylight time, a
// UTC time in the zone's local time and back, the month of a yearly repeat
// pattern, and an appointment time as seconds since 1970 within the years
// the handheld takes.
#pragma once

#include <cstdint>

#include "qvexch/time_zone_rule.h"
#include "win/systime.h"
#include "win/types.h"

namespace qvexch {

// True when `time` lies in daylight time under the two transition dates. A
// daylight date of month 0 means no daylight time. Dates with year 0 are
// rules (the week-th weekday of the month, 5 the last, at the date's hour)
// applied to the time's year; others are taken as they stand. Daylight runs
// from the daylight date up to the standard date, across the new year when
// the daylight month is not the earlier one. Dates that do not make a real
// day give false.
bool IsDaylightTime(const win::SYSTEMTIME& standardDate, const win::SYSTEMTIME& daylightDate,
                    const win::SYSTEMTIME& time);

// The local time under the rule of a UTC time; the daylight test is made on
// the UTC date and time. A time past 2038-01-19 03:14:07 UTC comes back as
// UTC. False only for a FILETIME that no SYSTEMTIME holds.
bool FileTimeToZoneSystemTime(const win::FILETIME& utc, const TimeZoneRule& rule, win::SYSTEMTIME* out);

// A local time under the rule as UTC: the local time read as UTC, plus the
// bias in force (Bias + DaylightBias in daylight time, else Bias +
// StandardBias). False for a SYSTEMTIME that is no real time, and for
// seconds outside 0..2^32-1.
bool localTimeToUtcSeconds(const win::SYSTEMTIME& local, const TimeZoneRule& rule, std::uint32_t* out);
bool localTimeToUtcFileTime(const win::SYSTEMTIME& local, const TimeZoneRule& rule, win::FILETIME* out);

// Sets *month to the number of whole months (of a 365-day year) before a day
// offset of minutes / 1440 days when that offset falls on the first day of a
// month after January; leaves it alone otherwise. Always true.
bool MonthFromMinutes(std::uint32_t minutes, std::uint32_t* month);

// Seconds since 1970 of an appointment's UTC time; E_FAIL (0x80004005) when
// its year lies outside 1970..2037, the years the handheld takes.
win::HRESULT appointmentTimeToUnix(const win::FILETIME& utc, std::uint32_t* seconds);

}  // namespace qvexch
