// TimeDate: the words of a Notes TIMEDATE and the arithmetic on them.
#include "qvnotes/time_date.h"

#include <cstdlib>

#include "notes/timedate.h"
#include "time_caches.h"

namespace qvnotes {

namespace {

// The day number takes the low 22 bits of the date word. The top byte holds the zone: hours in
// bits 24 to 27, quarter hours in bits 28 and 29, the east flag in bit 30 and the daylight-saving
// flag in bit 31. Bits 22 and 23 belong to neither mask.
constexpr std::uint32_t kDayMask = 0x003FFFFF;
constexpr std::uint32_t kZoneMask = 0xFF000000;
constexpr std::uint32_t kEastBit = 0x40000000;
constexpr std::uint32_t kDstBit = 0x80000000;
// A time word of all ones marks a value without a time of day. IsDateOnly also needs the zone byte
// to be clear.
constexpr std::uint32_t kAllDay = 0xFFFFFFFF;
constexpr std::int64_t kSecondsPerDay = 86400;

// The year asked for last, with the range of its days [first, next).
struct YearRange {
  // With first 1 and next 0 the range holds no day, so the first GetYear, and the first after
  // resetYearCache, always computes the year.
  std::uint32_t first = 1;
  std::uint32_t next = 0;
  std::uint16_t year = 0;
};
// The cache is process-wide and is shared by every TimeDate.
YearRange gLastYear;

// The masks cut hours above 15 and quarters above 3 instead of letting them spill into the
// neighbouring bits.
std::uint32_t zoneBits(std::uint32_t hours, std::uint32_t quarters, bool east, bool dst) {
  return ((hours & 0x0F) << 24) | ((quarters & 0x03) << 28) | (east ? kEastBit : 0) | (dst ? kDstBit : 0);
}

}  // namespace

namespace detail {
void resetYearCache() { gLastYear = YearRange{}; }
}  // namespace detail

std::uint32_t TimeDate::GetJulianDay() const { return _date & kDayMask; }
// Only the day bits change, so the zone byte survives. A day outside 22 bits is cut by the mask.
void TimeDate::SetJulianDay(std::uint32_t day) { _date = (_date & ~kDayMask) | (day & kDayMask); }

// For hours 5, quarters 2 and the east flag clear, this gives (5 * 4 + 2) * 15 = 330 minutes,
// returned as -330.
std::int32_t TimeDate::GetZoneOffsetMinutes() const {
  auto hours = static_cast<std::int32_t>((_date >> 24) & 0x0F);
  auto quarters = static_cast<std::int32_t>((_date >> 28) & 0x03);
  std::int32_t minutes = (hours * 4 + quarters) * 15;
  return (_date & kEastBit) != 0 ? minutes : -minutes;
}

// The daylight flag is kept while hours, quarters and the east bit are replaced. For -330: a =
// 330, hours 5, quarters 30 / 15 = 2, east clear. Minutes that are not a multiple of 15 are
// dropped, and zero is stored as east.
void TimeDate::SetZoneOffsetMinutes(std::int32_t minutes) {
  std::int32_t a = std::abs(minutes);
  _date = (_date & ~(kZoneMask & ~kDstBit)) |
          zoneBits(static_cast<std::uint32_t>(a / 60), static_cast<std::uint32_t>((a % 60) / 15),
                   minutes >= 0, false);
}

bool TimeDate::GetDstFlag() const { return (_date & kDstBit) != 0; }
void TimeDate::SetDstFlag(bool observes) { _date = observes ? (_date | kDstBit) : (_date & ~kDstBit); }

void TimeDate::Clear() {
  _ticks = 0;
  _date = 0;
}

bool TimeDate::IsDateOnly() const { return _ticks == kAllDay && _date < 0x01000000; }

// Equals and operator< read only the day bits and the time word, so values that differ only in
// zone compare equal.
bool TimeDate::Equals(const TimeDate& other) const {
  return GetJulianDay() == other.GetJulianDay() && _ticks == other._ticks;
}

bool operator<(const TimeDate& a, const TimeDate& b) {
  if (a.GetJulianDay() != b.GetJulianDay()) return a.GetJulianDay() < b.GetJulianDay();
  return a._ticks < b._ticks;
}

// Worked example with the time word in hundredths: at 00:00:30, AddSeconds(-60) gives sum 3000 -
// 6000 = -3000. Integer division truncates toward zero, so days is 0 and the remainder stays
// negative. The fix-up then adds one day of ticks and makes days -1, giving 23:59:30 of the
// previous day.
void TimeDate::AddSeconds(std::int32_t seconds) {
  // The time word counts as signed; whole days move into the day bits.
  std::int64_t sum =
      static_cast<std::int64_t>(static_cast<std::int32_t>(_ticks)) + std::int64_t{seconds} * 100;
  std::int64_t days = sum / kTicksPerDay;
  sum %= kTicksPerDay;
  if (sum < 0) {
    sum += kTicksPerDay;
    --days;
  }
  SetJulianDay(static_cast<std::uint32_t>(static_cast<std::int64_t>(GetJulianDay()) + days));
  _ticks = static_cast<std::uint32_t>(sum);
}

void TimeDate::AddMinutes(std::int32_t minutes) {
  AddSeconds(static_cast<std::int32_t>(std::int64_t{minutes} * 60));
}

void TimeDate::AddDays(std::int32_t days) {
  SetJulianDay(static_cast<std::uint32_t>(static_cast<std::int64_t>(GetJulianDay()) + days));
}

std::uint16_t TimeDate::GetYear() const {
  std::uint32_t day = GetJulianDay();
  // A cache hit needs the day inside [first, next) of the last year computed. Any other day
  // recomputes all three fields.
  if (day < gLastYear.first || day >= gLastYear.next) {
    int year = 0;
    julianToDate(day, &year, nullptr, nullptr);
    gLastYear.year = static_cast<std::uint16_t>(year);
    gLastYear.first = dateToJulian(year, 1, 1);
    gLastYear.next = dateToJulian(year + 1, 1, 1);
  }
  return gLastYear.year;
}

std::uint8_t TimeDate::GetMonth() const {
  int month = 0;
  julianToDate(GetJulianDay(), nullptr, &month, nullptr);
  return static_cast<std::uint8_t>(month);
}

std::uint8_t TimeDate::GetDay() const {
  int day = 0;
  julianToDate(GetJulianDay(), nullptr, nullptr, &day);
  return static_cast<std::uint8_t>(day);
}

std::uint8_t TimeDate::GetDayOfWeek() const {
  int year = 0;
  int month = 0;
  int day = 0;
  julianToDate(GetJulianDay(), &year, &month, &day);
  return static_cast<std::uint8_t>(dayOfWeek(year, month, day));
}

// Days before the epoch give 0. A date-only value gives midnight of its day; otherwise the
// hundredths are cut to whole seconds.
std::uint32_t TimeDate::ToUnixTime() const {
  std::uint32_t day = GetJulianDay();
  if (day < kJulianUnixEpoch) return 0;
  std::uint32_t seconds = (day - kJulianUnixEpoch) * 86400u;
  return IsDateOnly() ? seconds : seconds + _ticks / 100;
}

// The value is read as a wall clock of the zone in standard time. A zone without rules has no
// transitions and gives false. When the change to daylight comes earlier in the year, daylight is
// [toDaylight, toStandard). Otherwise, as in zones 250 and 255, daylight is everything outside
// [toStandard, toDaylight).
bool TimeDate::IsDaylightTime(std::uint16_t zone) const {
  TimeDate toStandard;
  TimeDate toDaylight;
  if (!GetDstTransitions(GetYear(), zone, &toStandard, &toDaylight)) return false;
  if (toDaylight < toStandard) return toDaylight <= *this && *this < toStandard;
  return *this >= toDaylight || *this < toStandard;
}

// The zone is the one TimeZoneIndexOf picks from the value's own offset and flag.
bool TimeDate::IsInDaylightTime() const {
  return LocalCopy(toTIMEDATE()).IsDaylightTime(TimeZoneIndexOf(*this));
}

// An index without a table row clears the value to zero. Worked example for zone 35 (-300): 13:00
// GMT on 2 April 2006 becomes 08:00 standard time. That is after the 02:00 change that day, so one
// hour is added, giving 09:00.
void TimeDate::ToZoneTime(std::uint16_t zone) {
  ZoneRule row;
  if (!GetZoneRule(zone, &row)) {
    Clear();
    return;
  }
  AddMinutes(row.offsetMinutes);
  if (IsDaylightTime(zone)) AddMinutes(60);
}

void TimeDate::ToLocalTime() { ToZoneTime(TimeZoneIndexOf(*this)); }

// The steps run in the reverse order of ToZoneTime, so the daylight question is asked of the local
// wall clock before the hour is taken off.
void TimeDate::FromLocalTime() {
  std::uint16_t zone = TimeZoneIndexOf(*this);
  ZoneRule row;
  if (!GetZoneRule(zone, &row)) {
    Clear();
    return;
  }
  if (IsDaylightTime(zone)) AddMinutes(-60);
  AddMinutes(-row.offsetMinutes);
}

// The result is other minus this, in whole seconds. Each time word loses its hundredths before the
// subtraction. Two values whose zones are known and differ are compared on their stored words,
// with no conversion.
std::int32_t TimeDate::SecondsBetween(const TimeDate& other) const {
  TimeDate a = *this;
  TimeDate b = other;
  std::uint16_t za = TimeZoneIndexOf(a);
  std::uint16_t zb = TimeZoneIndexOf(b);
  // A value without zone information is read in the other's zone; values of
  // one zone (or without zone) are compared on the wall clock.
  if (zb == kNoZone && za != zb) {
    b.SetZoneByIndex(za);
  } else if (za == kNoZone) {
    a.SetZoneByIndex(zb);
  }
  if (za == kNoZone || zb == kNoZone || za == zb) {
    a.ToLocalTime();
    b.ToLocalTime();
  }
  std::int64_t seconds = (static_cast<std::int64_t>(b.GetJulianDay()) - a.GetJulianDay()) * kSecondsPerDay -
                         a._ticks / 100 + b._ticks / 100;
  return static_cast<std::int32_t>(seconds);
}

// An index without a table row leaves the value unchanged, unlike ToZoneTime, which clears it.
void TimeDate::SetZoneByIndex(std::uint16_t zone) {
  ZoneRule row;
  if (!GetZoneRule(zone, &row)) return;
  SetZoneOffsetMinutes(row.offsetMinutes);
  SetDstFlag(row.observesDaylight());
}

void TimeDate::SetZoneFromNotesClient() {
  int zone = 0;
  int dst = 0;
  notes::OSCurrentTimeZone(&zone, &dst);
  // Client zones count hours west of GMT, a fractional zone's minutes as
  // hundreds: 5:30 east is -3005.
  bool east = zone < 0;
  auto a = static_cast<std::uint32_t>(std::abs(zone));
  std::uint32_t hours = a <= 100 ? a : a % 100;
  std::uint32_t quarters = a <= 100 ? 0 : (a / 100) / 15;
  _date = (_date & ~kZoneMask) | zoneBits(hours, quarters, east, dst != 0);
}

// Negative seconds return the default-constructed value. The day and time are set as GMT; only the
// zone byte comes from the client.
TimeDate TimeDateFromUnixTime(std::int32_t seconds) {
  TimeDate value;
  if (seconds < 0) return value;
  value.SetJulianDay(kJulianUnixEpoch + static_cast<std::uint32_t>(seconds / kSecondsPerDay));
  value.SetTicks(static_cast<std::uint32_t>(seconds % kSecondsPerDay) * 100u);
  value.SetZoneFromNotesClient();
  return value;
}

std::uint32_t ToUnixTime(const notes::TIMEDATE& value) { return TimeDate(value).ToUnixTime(); }

// LocalCopy, GmtCopy and ZoneTimeOf each convert a copy and leave the argument as it was.
TimeDate LocalCopy(const notes::TIMEDATE& value) {
  TimeDate copy(value);
  copy.ToLocalTime();
  return copy;
}

TimeDate GmtCopy(const notes::TIMEDATE& value) {
  TimeDate copy(value);
  copy.FromLocalTime();
  return copy;
}

TimeDate ZoneTimeOf(const notes::TIMEDATE& value, std::uint16_t zone) {
  TimeDate copy(value);
  copy.ToZoneTime(zone);
  return copy;
}

}  // namespace qvnotes
