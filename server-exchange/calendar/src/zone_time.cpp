/*
 * Converts between UTC and local times under a TimeZoneRule, doing all arithmetic in
 * 100-nanosecond FILETIME ticks. IsDaylightTime places a time against the rule's daylight and
 * standard dates, which are either absolute or yearly weekday rules that ruleDateInYear resolves.
 * biasAt turns that result into minutes, which the conversions subtract or add. Helpers also
 * convert to Unix seconds and test month ends.
 */
#include "qvexch/zone_time.h"

#include "qvexch/time_convert.h"

namespace qvexch {
namespace {

constexpr std::int64_t kZoneTicksPerSecond = 10000000LL;
constexpr std::int64_t kZoneTicksPerMinute = 60 * kZoneTicksPerSecond;
constexpr std::int64_t kZoneTicksPerDay = 86400 * kZoneTicksPerSecond;
// FILETIME ticks at 1970-01-01 00:00 UTC, the Unix epoch.
constexpr std::int64_t kZoneUnixEpoch = 116444736000000000LL;
// The E_FAIL code.
constexpr win::HRESULT kZoneFail = static_cast<win::HRESULT>(0x80004005u);

// Fails when the fields do not form a valid date and time.
bool toTicks(const win::SYSTEMTIME& time, std::int64_t* ticks) {
  win::FILETIME ft;
  if (!win::SystemTimeToFileTime(&time, &ft)) return false;
  *ticks = static_cast<std::int64_t>(win::FileTimeToUInt64(ft));
  return true;
}

bool fromTicks(std::int64_t ticks, win::SYSTEMTIME* time) {
  // Negative tick counts cannot form a FILETIME.
  if (ticks < 0) return false;
  const win::FILETIME ft = win::FileTimeFromUInt64(static_cast<std::uint64_t>(ticks));
  return win::FileTimeToSystemTime(&ft, time) != 0;
}

// The weekday (0 Sunday) of a date, as the system computes it.
bool weekdayOf(const win::SYSTEMTIME& date, int* weekday) {
  // Converting there and back lets the system fill wDayOfWeek, which the input's own field does
  // not affect.
  std::int64_t ticks = 0;
  win::SYSTEMTIME back;
  if (!toTicks(date, &ticks) || !fromTicks(ticks, &back)) return false;
  *weekday = back.wDayOfWeek;
  return true;
}

// A transition rule (the week-th weekday of its month) as the date it names
// in `year`, at the rule's time of day.
bool ruleDateInYear(const win::SYSTEMTIME& rule, win::WORD year, std::int64_t* ticks) {
  win::SYSTEMTIME first = rule;
  first.wYear = year;
  first.wDay = 1;
  first.wDayOfWeek = 0;
  // Counts forward from the first of the month, keeping the rule's time of day. For the second
  // Sunday (week 2, wanted 0) in a month starting on a Wednesday (3): (0 - 3 + 7) % 7 + 7 = 11
  // days, giving the 12th.
  const int wanted = rule.wDayOfWeek % 7;
  const int week = rule.wDay;
  if (week >= 1 && week <= 4) {
    int weekday = 0;
    if (!weekdayOf(first, &weekday) || !toTicks(first, ticks)) return false;
    const int forward = (wanted - weekday + 7) % 7 + 7 * (week - 1);
    *ticks += forward * kZoneTicksPerDay;
    return true;
  }
  if (week == 5) {
    // The first of the next month, one day back, then back to the weekday.
    win::SYSTEMTIME next = first;
    // December rolls over into January of the next year.
    if (next.wMonth == 12) {
      next.wMonth = 1;
      next.wYear = static_cast<win::WORD>(year + 1);
    } else {
      next.wMonth = static_cast<win::WORD>(next.wMonth + 1);
    }
    std::int64_t last = 0;
    win::SYSTEMTIME lastDay;
    if (!toTicks(next, &last)) return false;
    last -= kZoneTicksPerDay;
    if (!fromTicks(last, &lastDay)) return false;
    // A last day on Thursday (4) with Sunday wanted gives (4 - 0 + 7) % 7 = 4 days back.
    const int back = (lastDay.wDayOfWeek - wanted + 7) % 7;
    *ticks = last - back * kZoneTicksPerDay;
    return true;
  }
  // Week values outside 1 to 5 give the first of the month.
  return toTicks(first, ticks);
}

// Bias in minutes in force at `time` (local or UTC, as the caller decides).
std::int64_t biasAt(const TimeZoneRule& rule, const win::SYSTEMTIME& time) {
  // The total is the base bias plus the daylight or standard bias; bias -60 with daylightBias -60
  // gives -120 in summer.
  return IsDaylightTime(rule.standardDate, rule.daylightDate, time)
             ? static_cast<std::int64_t>(rule.bias) + rule.daylightBias
             : static_cast<std::int64_t>(rule.bias) + rule.standardBias;
}

}  // namespace

bool IsDaylightTime(const win::SYSTEMTIME& standardDate, const win::SYSTEMTIME& daylightDate,
                    const win::SYSTEMTIME& time) {
  // A zero daylight month means the rule has no daylight time.
  if (daylightDate.wMonth == 0) return false;
  std::int64_t standard = 0;
  std::int64_t daylight = 0;
  std::int64_t now = 0;
  if (!toTicks(time, &now)) return false;
  // A zero year marks yearly rules, resolved in the year of time; otherwise both dates are
  // absolute.
  if (standardDate.wYear == 0) {
    if (!ruleDateInYear(standardDate, time.wYear, &standard) ||
        !ruleDateInYear(daylightDate, time.wYear, &daylight)) {
      return false;
    }
  } else if (!toTicks(standardDate, &standard) || !toTicks(daylightDate, &daylight)) {
    return false;
  }
  // When the daylight month comes before the standard month, daylight runs from daylight up to
  // standard. Otherwise the year wraps, and daylight is anything outside [standard, daylight).
  if (daylightDate.wMonth < standardDate.wMonth) return daylight <= now && now < standard;
  return now >= daylight || now < standard;
}

bool FileTimeToZoneSystemTime(const win::FILETIME& utc, const TimeZoneRule& rule, win::SYSTEMTIME* out) {
  if (out == nullptr || !win::FileTimeToSystemTime(&utc, out)) return false;
  std::int32_t seconds = 0;
  if (!fileTimeToTime(&utc, &seconds)) return true;  // beyond 2038: left in UTC
  // Local time is UTC minus bias, so bias 300 turns 12:00 UTC into 07:00. The daylight test uses
  // the UTC fields already in out.
  const std::int64_t ticks =
      static_cast<std::int64_t>(win::FileTimeToUInt64(utc)) - biasAt(rule, *out) * kZoneTicksPerMinute;
  win::SYSTEMTIME local;
  // A negative local tick count leaves out in UTC, still reporting success.
  if (!fromTicks(ticks, &local)) return true;
  *out = local;
  return true;
}

bool localTimeToUtcFileTime(const win::SYSTEMTIME& local, const TimeZoneRule& rule, win::FILETIME* out) {
  std::int64_t ticks = 0;
  if (out == nullptr || !toTicks(local, &ticks)) return false;
  // Here the daylight test uses the local fields; with bias -60 in summer (-120 in total), 14:00
  // becomes 12:00 UTC.
  ticks += biasAt(rule, local) * kZoneTicksPerMinute;
  if (ticks < 0) return false;
  *out = win::FileTimeFromUInt64(static_cast<std::uint64_t>(ticks));
  return true;
}

bool localTimeToUtcSeconds(const win::SYSTEMTIME& local, const TimeZoneRule& rule, std::uint32_t* out) {
  win::FILETIME utc;
  if (out == nullptr || !localTimeToUtcFileTime(local, rule, &utc)) return false;
  const std::int64_t seconds =
      (static_cast<std::int64_t>(win::FileTimeToUInt64(utc)) - kZoneUnixEpoch) / kZoneTicksPerSecond;
  // Only times from the epoch up to UINT32_MAX seconds fit.
  if (seconds < 0 || seconds > static_cast<std::int64_t>(UINT32_MAX)) return false;
  *out = static_cast<std::uint32_t>(seconds);
  return true;
}

// Subtracts month lengths, with no leap day, from the whole days in minutes, and sets month when a
// month's end is reached exactly. For example, 44640 minutes is 31 days, which reaches zero after
// January, so month is 1. Other values leave month unwritten, and the result is true whatever the
// input.
bool MonthFromMinutes(std::uint32_t minutes, std::uint32_t* month) {
  static constexpr std::int64_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int64_t days = minutes / 1440;
  for (std::uint32_t m = 0; m < 12; ++m) {
    days -= kLengths[m];
    if (days == 0 && month != nullptr) *month = m + 1;
  }
  return true;
}

// Returns 0 with the Unix seconds when the time falls in 1970 to 2037 and has a non-negative
// 32-bit time value, else E_FAIL; seconds may be null.
win::HRESULT appointmentTimeToUnix(const win::FILETIME& utc, std::uint32_t* seconds) {
  win::SYSTEMTIME st;
  std::int32_t t = 0;
  if (!win::FileTimeToSystemTime(&utc, &st) || st.wYear < 1970 || st.wYear > 2037 ||
      !fileTimeToTime(&utc, &t) || t < 0) {
    return kZoneFail;
  }
  if (seconds != nullptr) *seconds = static_cast<std::uint32_t>(t);
  return 0;
}

}  // namespace qvexch
