/*
 * Implements Windows time calls over a clock counting 100 ns ticks from 1601, converting between
 * ticks, calendar dates and local time with day-count arithmetic on the proleptic Gregorian
 * calendar. Local time comes from an installed TIME_ZONE_INFORMATION override when one is set, and
 * from the host's localtime_r otherwise. For the host zone, GetTimeZoneInformation rebuilds the
 * yearly rules by scanning the current year for daylight changes and writing each as a Windows
 * month/week/weekday rule. The override is read and replaced under its own mutex.
 */
#include "win/systime.h"

#include <ctime>
#include <mutex>
#include <string_view>

#include "win/clock.h"
#include "win/error.h"

namespace win {
namespace {

constexpr std::int64_t k100nsPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;
// This is exactly 134774 whole days, so day and second-of-day can be split before or after the
// epoch shift.
constexpr std::int64_t kUnixEpochSeconds1601 = 11644473600;  // 1601-01-01 to 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last. For 1970-01-01: y=1969, era 4, yoe 369, doy
  // 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// The inverse of daysFromCivil: z = 0 gives 1970-01-01.
constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned daysInMonth(std::int64_t y, unsigned m) {
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Sunday = 0, like SYSTEMTIME.
constexpr unsigned weekday(std::int64_t daysSince1970) {
  // 1970-01-01 was a Thursday: (0+11)%7 = 4. The +11 keeps the C++ remainder of negative days in
  // range: day -1 gives 3, Wednesday.
  return static_cast<unsigned>(((daysSince1970 % 7) + 11) % 7);
}

SYSTEMTIME systemTimeFrom100ns(std::uint64_t value) {
  const auto total = static_cast<std::int64_t>(value);
  const std::int64_t seconds = total / k100nsPerSecond;
  // Whole days since 1970, which may be negative for ticks before then.
  const std::int64_t days = seconds / kSecondsPerDay - kUnixEpochSeconds1601 / kSecondsPerDay;
  const std::int64_t secondOfDay = seconds % kSecondsPerDay;
  const Civil civil = civilFromDays(days);
  SYSTEMTIME out;
  out.wYear = static_cast<WORD>(civil.year);
  out.wMonth = static_cast<WORD>(civil.month);
  out.wDay = static_cast<WORD>(civil.day);
  out.wDayOfWeek = static_cast<WORD>(weekday(days));
  out.wHour = static_cast<WORD>(secondOfDay / 3600);
  out.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
  out.wSecond = static_cast<WORD>(secondOfDay % 60);
  // The leftover ticks within the second, 10000 per millisecond.
  out.wMilliseconds = static_cast<WORD>(total % k100nsPerSecond / 10000);
  return out;
}

std::int64_t unixSecondsNow() { return time64(); }

// Zone override, guarded by its mutex.
std::mutex& zoneMutex() {
  // Never deleted, so it outlives static destructors.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::optional<TIME_ZONE_INFORMATION>& zoneOverride() {
  static std::optional<TIME_ZONE_INFORMATION> zone;
  return zone;
}
std::optional<TIME_ZONE_INFORMATION> currentOverride() {
  std::lock_guard guard(zoneMutex());
  return zoneOverride();
}

// The UTC second at which a transition rule fires in `year`; `biasMinutes`
// converts the rule's local wall time to UTC.
std::optional<std::int64_t> transitionUtc(std::int64_t year, const SYSTEMTIME& rule, LONG biasMinutes) {
  if (rule.wMonth < 1 || rule.wMonth > 12) return std::nullopt;
  unsigned day = 0;
  if (rule.wYear != 0) {
    if (rule.wYear != year) return std::nullopt;
    day = rule.wDay;
  } else {
    const unsigned first = weekday(daysFromCivil(year, rule.wMonth, 1));
    day = 1 + (rule.wDayOfWeek % 7 + 7 - first) % 7 + 7 * (std::max<unsigned>(rule.wDay, 1) - 1);
    while (day > daysInMonth(year, rule.wMonth)) day -= 7;
  }
  const std::int64_t local = daysFromCivil(year, rule.wMonth, day) * kSecondsPerDay +
                             std::int64_t{rule.wHour} * 3600 + std::int64_t{rule.wMinute} * 60 + rule.wSecond;
  // Windows bias is UTC minus local, in minutes, so adding it turns wall time into UTC.
  return local + static_cast<std::int64_t>(biasMinutes) * 60;
}

bool isDaylight(const TIME_ZONE_INFORMATION& zone, std::int64_t utcSeconds) {
  if (zone.StandardDate.wMonth == 0 || zone.DaylightDate.wMonth == 0) return false;
  // Subtracting one for a negative remainder floors the division, so instants before 1970 land in
  // the right year.
  const std::int64_t year =
      civilFromDays(utcSeconds / kSecondsPerDay - (utcSeconds % kSecondsPerDay < 0)).year;
  // Each rule is read in the wall time in force before it: standard before daylight starts,
  // daylight before it ends.
  const auto start = transitionUtc(year, zone.DaylightDate, zone.Bias + zone.StandardBias);
  const auto end = transitionUtc(year, zone.StandardDate, zone.Bias + zone.DaylightBias);
  if (!start || !end) return false;
  if (*start < *end) return utcSeconds >= *start && utcSeconds < *end;
  return !(utcSeconds >= *end && utcSeconds < *start);  // southern hemisphere
}

struct HostZoneState {
  long offsetSeconds;
  bool daylight;
};

HostZoneState hostState(std::int64_t utcSeconds) {
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::tm local{};
  // If localtime_r fails, the instant is treated as UTC with no daylight time.
  if (::localtime_r(&t, &local) == nullptr) return HostZoneState{0, false};
  return HostZoneState{local.tm_gmtoff, local.tm_isdst > 0};
}

// Seconds to add to UTC to get local time, at `utcSeconds`.
std::int64_t localOffsetAt(std::int64_t utcSeconds) {
  if (auto zone = currentOverride()) {
    // With Bias -60 and DaylightBias -60 in daylight time, the offset is 120 minutes, or 7200
    // seconds.
    const LONG bias = zone->Bias + (isDaylight(*zone, utcSeconds) ? zone->DaylightBias : zone->StandardBias);
    return -static_cast<std::int64_t>(bias) * 60;
  }
  return hostState(utcSeconds).offsetSeconds;
}

// The first second in (from, to] whose daylight state differs from `from`'s.
std::int64_t findTransition(std::int64_t from, std::int64_t to) {
  const bool initial = hostState(from).daylight;
  // The loop keeps `from` in the initial state and `to` past the change. It halves the gap until
  // the two are one second apart, about 17 steps for a day.
  while (to - from > 1) {
    const std::int64_t middle = from + (to - from) / 2;
    (hostState(middle).daylight == initial ? from : to) = middle;
  }
  return to;
}

// A transition expressed the Windows way, in the local wall time in force
// just before it.
SYSTEMTIME ruleOf(std::int64_t transitionUtcSeconds, long offsetBefore) {
  const std::int64_t local = transitionUtcSeconds + offsetBefore;
  SYSTEMTIME rule =
      systemTimeFrom100ns(static_cast<std::uint64_t>((local + kUnixEpochSeconds1601) * k100nsPerSecond));
  const unsigned days = daysInMonth(rule.wYear, rule.wMonth);
  // A date in the month's last seven days becomes week 5, meaning the last: October 27 in a 31-day
  // month gives 5. Otherwise the week number is counted, so March 10 gives 2. wYear 0 marks a
  // recurring rule.
  rule.wDay = static_cast<WORD>(rule.wDay + 7u > days ? 5 : (rule.wDay - 1) / 7 + 1);
  rule.wYear = 0;
  rule.wSecond = 0;
  rule.wMilliseconds = 0;
  return rule;
}

void copyName(WCHAR (&target)[32], const char* name) {
  std::size_t i = 0;
  // Bytes are widened one to one and cut at 31 characters plus the terminator; a null name gives
  // an empty string.
  for (; name && name[i] && i < 31; ++i) target[i] = static_cast<unsigned char>(name[i]);
  target[i] = 0;
}

DWORD hostZone(TIME_ZONE_INFORMATION* zone) {
  ::tzset();
  const std::int64_t now = unixSecondsNow();
  const std::int64_t year = civilFromDays(now / kSecondsPerDay).year;
  const std::int64_t yearStart = daysFromCivil(year, 1, 1) * kSecondsPerDay;
  const std::int64_t yearEnd = daysFromCivil(year + 1, 1, 1) * kSecondsPerDay;

  // Walk the year a day at a time for changes of the daylight state.
  std::optional<std::int64_t> toDaylight, toStandard;
  // Each offset starts at the year-start value, then takes the offset after the last switch into
  // its own state.
  long standardOffset = hostState(yearStart).offsetSeconds;
  long daylightOffset = standardOffset;
  bool state = hostState(yearStart).daylight;
  // One hostState probe per day finds each change, then findTransition pins it to the second.
  for (std::int64_t t = yearStart; t < yearEnd; t += kSecondsPerDay) {
    const std::int64_t next = std::min(t + kSecondsPerDay, yearEnd);
    const HostZoneState after = hostState(next);
    if (after.daylight == state) continue;
    const std::int64_t at = findTransition(t, next);
    if (after.daylight) {
      toDaylight = at;
      daylightOffset = after.offsetSeconds;
    } else {
      toStandard = at;
      standardOffset = after.offsetSeconds;
    }
    state = after.daylight;
  }

  *zone = TIME_ZONE_INFORMATION{};
  zone->Bias = static_cast<LONG>(-standardOffset / 60);
  copyName(zone->StandardName, ::tzname[0]);
  copyName(zone->DaylightName, ::tzname[1]);
  // Without both kinds of change the zone has no daylight rules. The daylight name repeats the
  // standard one, and TIME_ZONE_ID_UNKNOWN is returned.
  if (!toDaylight || !toStandard) {
    copyName(zone->DaylightName, ::tzname[0]);
    return TIME_ZONE_ID_UNKNOWN;
  }
  // A standard offset of 3600 s and a daylight offset of 7200 s give -60 minutes.
  zone->DaylightBias = static_cast<LONG>(-(daylightOffset - standardOffset) / 60);
  zone->DaylightDate = ruleOf(*toDaylight, standardOffset);
  zone->StandardDate = ruleOf(*toStandard, daylightOffset);
  return hostState(now).daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

bool validSystemTime(const SYSTEMTIME& t) {
  // The years are the range a FILETIME can hold.
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

BOOL shiftFileTime(const FILETIME* in, FILETIME* out, bool toLocal) {
  if (in == nullptr || out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The offset in force now is used, not the offset at the given time, so a time in the other
  // daylight season is shifted by today's offset.
  const std::int64_t offset = localOffsetAt(unixSecondsNow()) * k100nsPerSecond;
  const auto value = static_cast<std::int64_t>(FileTimeToUInt64(*in));
  const std::int64_t shifted = toLocal ? value + offset : value - offset;
  if (value < 0 || shifted < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = FileTimeFromUInt64(static_cast<std::uint64_t>(shifted));
  return TRUE;
}

}  // namespace

void GetSystemTime(SYSTEMTIME* time) {
  if (time) *time = systemTimeFrom100ns(GetClock()->systemTime100ns());
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  const std::uint64_t now = GetClock()->systemTime100ns();
  // The clock counts from 1601, while zone lookups take Unix seconds.
  const std::int64_t unixSeconds = static_cast<std::int64_t>(now / k100nsPerSecond) - kUnixEpochSeconds1601;
  *time = systemTimeFrom100ns(now + localOffsetAt(unixSeconds) * k100nsPerSecond);
}

void GetSystemTimeAsFileTime(FILETIME* time) {
  if (time) *time = FileTimeFromUInt64(GetClock()->systemTime100ns());
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  // Values with the top bit set would turn negative once read as signed ticks.
  if (fileTime == nullptr || systemTime == nullptr || (fileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *systemTime = systemTimeFrom100ns(FileTimeToUInt64(*fileTime));
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
  if (systemTime == nullptr || fileTime == nullptr || !validSystemTime(*systemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& t = *systemTime;
  const std::int64_t seconds =
      (daysFromCivil(t.wYear, t.wMonth, t.wDay) * kSecondsPerDay + kUnixEpochSeconds1601) +
      std::int64_t{t.wHour} * 3600 + std::int64_t{t.wMinute} * 60 + t.wSecond;
  *fileTime = FileTimeFromUInt64(
      static_cast<std::uint64_t>(seconds * k100nsPerSecond + std::int64_t{t.wMilliseconds} * 10000));
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  return shiftFileTime(fileTime, localFileTime, true);
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
  return shiftFileTime(localFileTime, fileTime, false);
}

LONG CompareFileTime(const FILETIME* first, const FILETIME* second) {
  const std::uint64_t a = FileTimeToUInt64(*first);
  const std::uint64_t b = FileTimeToUInt64(*second);
  return a < b ? -1 : (a > b ? 1 : 0);
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone) {
  if (zone == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  if (auto installed = currentOverride()) {
    *zone = *installed;
    // An override without a standard date has no daylight rule to report.
    if (installed->StandardDate.wMonth == 0) return TIME_ZONE_ID_UNKNOWN;
    return isDaylight(*installed, unixSecondsNow()) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
  }
  return hostZone(zone);
}

// Passing nullopt returns to the host's zone.
void SetTimeZoneOverride(std::optional<TIME_ZONE_INFORMATION> zone) {
  std::lock_guard guard(zoneMutex());
  zoneOverride() = zone;
}

}  // namespace win
