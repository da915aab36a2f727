// The calendar's date and time value and its arithmetic.
//
// TimeDate has the layout of a Notes TIMEDATE: the first word counts
// hundredths of a second since midnight GMT (all ones: a date without a time
// of day), the second holds the Julian day in bits 0-21 and the zone of the
// value in the top byte (bits 24-27 hours, 28-29 quarter hours, 30 east of
// GMT, 31 observes daylight saving). Zones are named by their Windows
// time-zone index; the built-in zone table gives each its standard offset
// and daylight-saving rule, so every conversion gives the same answer on
// every machine. Weekdays count 0 Sunday .. 6 Saturday.
#pragma once

#include <cstdint>

#include "notes/global.h"

namespace qvnotes {

inline constexpr std::uint32_t kJulianUnixEpoch = 2440588;  // 1970-01-01
inline constexpr std::uint32_t kTicksPerDay = 8640000;
inline constexpr std::uint16_t kDefaultZone = 35;
inline constexpr std::uint16_t kNoZone = 90;  // offset 0, no daylight saving

class TimeDate {
 public:
  TimeDate() = default;
  explicit TimeDate(const notes::TIMEDATE& value) : _ticks(value.Innards[0]), _date(value.Innards[1]) {}
  TimeDate(std::uint32_t ticks, std::uint32_t date) : _ticks(ticks), _date(date) {}
  [[nodiscard]] notes::TIMEDATE toTIMEDATE() const { return notes::TIMEDATE{{_ticks, _date}}; }
  [[nodiscard]] std::uint32_t dateWord() const { return _date; }

  [[nodiscard]] std::uint32_t GetTicks() const { return _ticks; }
  void SetTicks(std::uint32_t ticks) { _ticks = ticks; }
  [[nodiscard]] std::uint32_t GetJulianDay() const;
  void SetJulianDay(std::uint32_t day);
  [[nodiscard]] std::int32_t GetZoneOffsetMinutes() const;
  void SetZoneOffsetMinutes(std::int32_t minutes);
  [[nodiscard]] bool GetDstFlag() const;
  void SetDstFlag(bool observes);
  void Clear();
  [[nodiscard]] bool IsDateOnly() const;

  // By Julian day, then time word; the zone bits do not count.
  [[nodiscard]] bool Equals(const TimeDate& other) const;
  friend bool operator==(const TimeDate& a, const TimeDate& b) { return a.Equals(b); }
  friend bool operator<(const TimeDate& a, const TimeDate& b);
  friend bool operator>(const TimeDate& a, const TimeDate& b) { return b < a; }
  friend bool operator<=(const TimeDate& a, const TimeDate& b) { return !(b < a); }
  friend bool operator>=(const TimeDate& a, const TimeDate& b) { return !(a < b); }

  // The day follows the time across midnight, inside its 22 bits.
  void AddSeconds(std::int32_t seconds);
  void AddMinutes(std::int32_t minutes);
  void AddDays(std::int32_t days);

  [[nodiscard]] std::uint16_t GetYear() const;
  [[nodiscard]] std::uint8_t GetMonth() const;
  [[nodiscard]] std::uint8_t GetDay() const;
  [[nodiscard]] std::uint8_t GetDayOfWeek() const;

  // Seconds since 1970 (the time of day left out of a date-only value); 0
  // before 1970.
  [[nodiscard]] std::uint32_t ToUnixTime() const;

  // GMT to the wall time of the zone; an unknown zone clears the value.
  void ToZoneTime(std::uint16_t zone);
  // GMT to the wall time of the value's own zone, and back.
  void ToLocalTime();
  void FromLocalTime();
  // Whether the value lies in the zone's daylight period of its year.
  [[nodiscard]] bool IsDaylightTime(std::uint16_t zone) const;
  [[nodiscard]] bool IsInDaylightTime() const;
  // other minus this, in seconds; values of different zones are measured
  // as the Notes client measures them (see the source).
  [[nodiscard]] std::int32_t SecondsBetween(const TimeDate& other) const;

  void SetZoneByIndex(std::uint16_t zone);
  // The zone fields from the Notes client's current setting (the runtime
  // must be started on this thread).
  void SetZoneFromNotesClient();

 private:
  std::uint32_t _ticks = 0;
  std::uint32_t _date = 0;
};
static_assert(sizeof(TimeDate) == sizeof(notes::TIMEDATE));

// Negative seconds give all zeros; the zone is the Notes client's.
[[nodiscard]] TimeDate TimeDateFromUnixTime(std::int32_t seconds);
[[nodiscard]] std::uint32_t ToUnixTime(const notes::TIMEDATE& value);
[[nodiscard]] TimeDate LocalCopy(const notes::TIMEDATE& value);
[[nodiscard]] TimeDate GmtCopy(const notes::TIMEDATE& value);
[[nodiscard]] TimeDate ZoneTimeOf(const notes::TIMEDATE& value, std::uint16_t zone);

// One row of the zone table. Transition words: month bits 0-3 (0: no
// rule), week of month bits 4-6 (5: last), weekday bits 7-11, hour of local
// standard time bits 12-15.
struct ZoneRule {
  std::uint16_t index = 0;
  std::int16_t offsetMinutes = 0;  // standard offset, east of GMT positive
  std::uint16_t toStandard = 0;
  std::uint16_t toDaylight = 0;
  [[nodiscard]] bool observesDaylight() const { return (toDaylight & 0x0F) != 0; }
};

[[nodiscard]] bool GetZoneRule(std::uint16_t zone, ZoneRule* out);
// The zone that stands for a value's offset and daylight-saving flag: the
// desktop's own zone when it fits, else the first zone that does, else 35.
[[nodiscard]] std::uint16_t TimeZoneIndexOf(const TimeDate& value);
// The desktop's zone from the registry, read once per process.
[[nodiscard]] bool GetSystemTimeZoneIndex(std::uint16_t* out);
[[nodiscard]] bool GetDstTransitions(int year, std::uint16_t zone, TimeDate* toStandard,
                                     TimeDate* toDaylight);
[[nodiscard]] bool BuildTransition(int year, std::uint16_t word, TimeDate* out);

// Gregorian calendar arithmetic on Julian day numbers.
void julianToDate(std::uint32_t julian, int* year, int* month, int* day);
[[nodiscard]] std::uint32_t dateToJulian(int year, int month, int day);
[[nodiscard]] bool isLeapYear(int year);
// 0 for a month outside 1..12.
[[nodiscard]] int daysInMonth(int year, int month);
// -1 (and a diagnostic line) for a month or day out of range.
[[nodiscard]] int dayOfWeek(int year, int month, int day);
[[nodiscard]] int weekdayOccurrences(int weekday, int monthLength, int firstWeekday);
// The n-th such weekday (n above the month's count: the last); 0 for a
// month or weekday out of range.
[[nodiscard]] int nthWeekdayOfMonth(int year, int month, int weekday, int n);

// Reports a failed date check on the diagnostic log channel and returns
// `failed`: the caller refuses the date. The host process goes on.
bool assertDate(bool failed, const char* expression, int line, const char* file);

// The desktop zone, the last daylight-saving pair and the last year are
// remembered for the process; tests that change the desktop zone forget
// them here.
void resetTimeDateCachesForTests();

}  // namespace qvnotes
