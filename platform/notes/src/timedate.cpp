// TIMEDATE arithmetic, the client's zone and the daylight-saving rule.
#include "notes/timedate.h"

#include <cstdlib>

#include "state.h"
#include "win/clock.h"

namespace notes {

using namespace detail;

namespace {

// Converts between calendar dates, TIMEDATE values and the client's time zone and daylight-saving
// setting, which are kept under the runtime lock. Each conversion goes through a key: Julian day
// times TICKS_IN_DAY plus hundredth-second ticks. fromKey packs a key and zone bits into a
// TIMEDATE, and keyOf unpacks one. Local and GMT conversions shift that key by the zone's minute
// offset, plus one hour when inDaylightTime says so.
constexpr long long kTicksPerHour = 360000;
constexpr long long kTicksPerMinute = 6000;
constexpr unsigned long long kUnixEpoch100ns = 116444736000000000ull;

// Minutes east of GMT of a zone in the client's form.
int offsetMinutes(int zone) {
  // Up to 100 the absolute zone is whole hours; above it, hundreds hold minutes. For example -3005
  // gives 5 h 30 min, returned as +330 because a negative zone lies east.
  int a = std::abs(zone);
  int hours = a <= 100 ? a : a % 100;
  int minutes = a <= 100 ? 0 : a / 100;
  int total = hours * 60 + minutes;
  return zone < 0 ? total : -total;
}

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Day of month of the n-th (5 = last) given weekday (0 Sunday).
int nthWeekday(int year, int month, int weekday, int n) {
  DWORD first = julianDay(year, month, 1);
  // (first + 1) % 7 is the weekday of the first with 0 as Sunday. If the first is a Wednesday (3),
  // the second Sunday is 1 + 4 + 7 = 12.
  int firstWeekday = static_cast<int>((first + 1) % 7);
  int day = 1 + (weekday - firstWeekday + 7) % 7 + (n - 1) * 7;
  while (day > daysInMonth(year, month)) day -= 7;
  return day;
}

long long keyOf(int year, int month, int day, long long ticks) {
  return static_cast<long long>(julianDay(year, month, day)) * TICKS_IN_DAY + ticks;
}

// Whether the GMT instant `gmt` (key form) lies in daylight time for a zone
// east of GMT by `offset` minutes.
bool inDaylightTime(long long gmt, int offset) {
  int year, month, day;
  julianToDate(static_cast<DWORD>(gmt / TICKS_IN_DAY), &year, &month, &day);
  long long start, end;
  // West zones switch on the second Sunday of March at 02:00 local and back on the first Sunday of
  // November at 01:00 local. Adding the offset as ticks turns those local times into GMT.
  if (offset < 0) {
    long long shift = -static_cast<long long>(offset) * kTicksPerMinute;
    start = keyOf(year, 3, nthWeekday(year, 3, 0, 2), 2 * kTicksPerHour) + shift;
    end = keyOf(year, 11, nthWeekday(year, 11, 0, 1), 1 * kTicksPerHour) + shift;
  } else {
    // Zones at or east of GMT switch between the last Sundays of March and October at 01:00 GMT,
    // so no shift is applied.
    start = keyOf(year, 3, nthWeekday(year, 3, 0, 5), 1 * kTicksPerHour);
    end = keyOf(year, 10, nthWeekday(year, 10, 0, 5), 1 * kTicksPerHour);
  }
  return gmt >= start && gmt < end;
}

TIMEDATE fromKey(long long key, DWORD zone) {
  TIMEDATE t;
  t.Innards[0] = static_cast<DWORD>(key % TICKS_IN_DAY);
  t.Innards[1] = static_cast<DWORD>(key / TICKS_IN_DAY) | zone;
  return t;
}

long long keyOf(const TIMEDATE& t) {
  // The mask drops the zone and daylight bits, so comparisons see only the instant.
  return static_cast<long long>(t.Innards[1] & 0x3FFFFF) * TICKS_IN_DAY + t.Innards[0];
}

}  // namespace

DWORD julianDay(int year, int month, int day) {
  int a = (14 - month) / 12;
  int y = year + 4800 - a;
  int m = month + 12 * a - 3;
  // Gregorian date to Julian day number; 2000-01-01 gives 2451545.
  return static_cast<DWORD>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045);
}

void julianToDate(DWORD julian, int* year, int* month, int* day) {
  long a = static_cast<long>(julian) + 32044;
  long b = (4 * a + 3) / 146097;
  long c = a - 146097 * b / 4;
  long d = (4 * c + 3) / 1461;
  long e = c - 1461 * d / 4;
  long m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

DWORD zoneBits(int zone, int dst) {
  int offset = offsetMinutes(zone);
  DWORD minutes = static_cast<DWORD>(std::abs(offset));
  // Bits 24-27 hold whole hours and bits 28-29 quarter hours, so 330 minutes stores 5 and 2.
  DWORD bits = ((minutes / 60) & 0xF) << 24 | (((minutes % 60) / 15) & 0x3) << 28;
  if (offset >= 0) bits |= 1u << 30;
  if (dst) bits |= 1u << 31;
  return bits;
}

TIMEDATE timeDateFromUnix(long long seconds, int zone, int dst) {
  // Unix seconds become hundredth-second ticks counted from the 1970 Julian day.
  long long key = static_cast<long long>(JULIAN_1970_01_01) * TICKS_IN_DAY + seconds * 100;
  return fromKey(key, zoneBits(zone, dst));
}

void TimeConstant(WORD type, TIMEDATE* out) {
  if (out == nullptr) return;
  switch (type) {
    case TIMEDATE_MAXIMUM:
      out->Innards[0] = TICKS_IN_DAY - 1;
      // The largest day the 22-bit field holds, with no zone bits.
      out->Innards[1] = 0x3FFFFF;
      break;
    case TIMEDATE_WILDCARD:
      out->Innards[0] = ALLDAY;
      out->Innards[1] = ANYDAY;
      break;
    default:
      out->Innards[0] = 0;
      out->Innards[1] = 0;
      break;
  }
}

int TimeDateCompare(const TIMEDATE* a, const TIMEDATE* b) {
  long long x = keyOf(*a), y = keyOf(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

BOOL TimeLocalToGM(TIME* time) {
  if (time == nullptr || time->month < 1 || time->month > 12 || time->day < 1 || time->year < 1 ||
      time->day > daysInMonth(time->year, time->month) || time->hour < 0 || time->hour > 23 ||
      time->minute < 0 || time->minute > 59 || time->second < 0 || time->second > 59 || time->hundredth < 0 ||
      time->hundredth > 99) {
    // TRUE reports a field out of range; GM is then left unchanged.
    return TRUE;
  }
  int offset = offsetMinutes(time->zone);
  long long local = keyOf(
      time->year, time->month, time->day,
      time->hour * kTicksPerHour + time->minute * kTicksPerMinute + time->second * 100LL + time->hundredth);
  long long gmt = local - offset * kTicksPerMinute;
  // GMT is first found with the standard offset. It then loses an hour when the instant one hour
  // earlier falls in daylight time.
  if (time->dst && inDaylightTime(gmt - kTicksPerHour, offset)) gmt -= kTicksPerHour;
  time->GM = fromKey(gmt, zoneBits(time->zone, time->dst));
  return FALSE;
}

BOOL TimeGMToLocal(TIME* time) {
  // A tick count of a full day or more is not a valid time of day.
  if (time == nullptr || time->GM.Innards[0] >= TICKS_IN_DAY) return TRUE;
  int offset = offsetMinutes(time->zone);
  long long gmt = keyOf(time->GM);
  long long local = gmt + offset * kTicksPerMinute;
  if (time->dst && inDaylightTime(gmt, offset)) local += kTicksPerHour;
  DWORD julian = static_cast<DWORD>(local / TICKS_IN_DAY);
  long long ticks = local % TICKS_IN_DAY;
  julianToDate(julian, &time->year, &time->month, &time->day);
  // Weekday runs 1 to 7, with 1 as Sunday.
  time->weekday = static_cast<int>((julian + 1) % 7) + 1;
  time->hour = static_cast<int>(ticks / kTicksPerHour);
  time->minute = static_cast<int>(ticks % kTicksPerHour / kTicksPerMinute);
  time->second = static_cast<int>(ticks % kTicksPerMinute / 100);
  time->hundredth = static_cast<int>(ticks % 100);
  return FALSE;
}

void OSCurrentTimeZone(int* retZone, int* retDst) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  if (retZone) *retZone = rt.zone;
  if (retDst) *retDst = rt.dst;
}

void OSSetCurrentTimeZone(int zone, int dst) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  rt.zone = zone;
  // Stored as 0 or 1 whatever nonzero value is passed.
  rt.dst = dst ? 1 : 0;
}

void OSCurrentTIMEDATE(TIMEDATE* out) {
  if (out) *out = detail::nowTimeDate();
}

namespace detail {

TIMEDATE nowTimeDate() {
  auto& rt = Runtime::get();
  unsigned long long since1601 = win::GetClock()->systemTime100ns();
  // Dividing 100 ns units by 100000 gives hundredths of a second; clock readings before 1970
  // become 0.
  long long hundredths =
      since1601 > kUnixEpoch100ns ? static_cast<long long>((since1601 - kUnixEpoch100ns) / 100000) : 0;
  long long key = static_cast<long long>(JULIAN_1970_01_01) * TICKS_IN_DAY + hundredths;
  int zone, dst;
  {
    // Zone and daylight flag are read together under the lock, so a concurrent
    // OSSetCurrentTimeZone cannot mix an old zone with a new flag.
    std::lock_guard lock(rt.mutex);
    zone = rt.zone;
    dst = rt.dst;
  }
  return fromKey(key, zoneBits(zone, dst));
}

}  // namespace detail
}  // namespace notes
