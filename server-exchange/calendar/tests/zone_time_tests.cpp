// Date operations on a zone rule: the daylight test with its rule dates, UTC
// to zone time, the month of a yearly pattern and the handheld's years.
#include <gtest/gtest.h>

#include "qvexch/zone_time.h"
#include "win/testing/time_zone_keys.h"

namespace qvexch::test {
namespace {

using win::testing::transition;

// Builds the calendar time a case needs from its parts, with hour and minute defaulting to
// midnight.
win::SYSTEMTIME when(int year, int month, int day, int hour = 0, int minute = 0) {
  win::SYSTEMTIME t;
  t.wYear = static_cast<win::WORD>(year);
  t.wMonth = static_cast<win::WORD>(month);
  t.wDay = static_cast<win::WORD>(day);
  t.wHour = static_cast<win::WORD>(hour);
  t.wMinute = static_cast<win::WORD>(minute);
  return t;
}

win::FILETIME fileTime(const win::SYSTEMTIME& t) {
  win::FILETIME ft;
  EXPECT_TRUE(win::SystemTimeToFileTime(&t, &ft));
  return ft;
}

// The cases below read the arguments as month, weekday with 0 for Sunday, week of the month and
// hour: 2010-03-14 02:00, the second Sunday of March, is the first daylight minute.
const win::SYSTEMTIME kUsStandard = transition(11, 0, 1, 2);  // first Sunday of November
const win::SYSTEMTIME kUsDaylight = transition(3, 0, 2, 2);   // second Sunday of March

TEST(IsDaylightTime, AroundTheTransitions) {
  // A southern rule: daylight starts in October and standard time in April, so the daylight span
  // crosses the new year and January falls inside it.
  const win::SYSTEMTIME southStandard = transition(4, 0, 1, 3);
  const win::SYSTEMTIME southDaylight = transition(10, 0, 1, 2);
  const struct {
    const char* what;
    win::SYSTEMTIME standard, daylight, time;
    // The expected answer for `time`. A rule date with its year set applies on that date only, an
    // empty daylight date means no daylight time at all, and month 13 names no day, so it answers
    // false.
    bool daylightTime;
  } cases[] = {
      {"the change itself", kUsStandard, kUsDaylight, when(2010, 3, 14, 2, 0), true},
      {"a minute before", kUsStandard, kUsDaylight, when(2010, 3, 14, 1, 59), false},
      {"back to standard time", kUsStandard, kUsDaylight, when(2010, 11, 7, 2, 0), false},
      {"summer", kUsStandard, kUsDaylight, when(2012, 7, 1, 12), true},
      {"south: January is summer", southStandard, southDaylight, when(2010, 1, 15), true},
      {"south: June is winter", southStandard, southDaylight, when(2010, 6, 15), false},
      {"no daylight date", kUsStandard, win::SYSTEMTIME{}, when(2010, 7, 1), false},
      {"dates with a year stand as they are", when(2010, 11, 7, 2), when(2010, 3, 14, 2), when(2010, 7, 1),
       true},
      {"and hold for their year only", when(2010, 11, 7, 2), when(2010, 3, 14, 2), when(2011, 7, 1), false},
      {"dates that are no day", transition(13, 0, 1, 2), kUsDaylight, when(2010, 7, 1), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsDaylightTime(c.standard, c.daylight, c.time), c.daylightTime) << c.what;
}

// Week 5 means the month's last such weekday: in March 2010 the 31st is a Wednesday, so the last
// Friday is the 26th.
TEST(IsDaylightTime, TheLastWeekdayOfAMonth) {
  // Daylight time from the rule date to the end of the year finds the rule's day.
  const struct {
    win::SYSTEMTIME rule;
    win::SYSTEMTIME firstDaylight;
  } cases[] = {
      {transition(3, 5, 5, 0), when(2010, 3, 26)},    // last Friday of March (the 31st is a Wednesday)
      {transition(3, 0, 5, 0), when(2010, 3, 28)},    // last Sunday of March
      {transition(12, 0, 5, 0), when(2010, 12, 26)},  // last Sunday of December
  };
  // Standard time begins the first Sunday of January, so daylight runs from the rule's day to the
  // year's end and only its first day needs testing.
  const win::SYSTEMTIME january = transition(1, 0, 1, 0);
  for (const auto& c : cases) {
    win::SYSTEMTIME before = c.firstDaylight;
    // Every firstDaylight day is 26 or more, so the day before stays in the same month.
    before.wDay = static_cast<win::WORD>(before.wDay - 1);
    // Midnight of the rule's day already counts, as the change itself does in the test above.
    EXPECT_TRUE(IsDaylightTime(january, c.rule, c.firstDaylight)) << c.firstDaylight.wDay;
    EXPECT_FALSE(IsDaylightTime(january, c.rule, before)) << c.firstDaylight.wDay;
  }
}

// A bias of 300 minutes puts the zone five hours behind UTC, and daylightBias -60 makes it four in
// summer: 16:00 UTC on July 1st and 17:00 UTC on January 1st both read 12:00.
TEST(FileTimeToZoneSystemTime, TakesTheBiasOfTheSeason) {
  TimeZoneRule eastern;
  eastern.bias = 300;
  eastern.daylightBias = -60;
  eastern.standardDate = kUsStandard;
  eastern.daylightDate = kUsDaylight;
  win::SYSTEMTIME local;
  ASSERT_TRUE(FileTimeToZoneSystemTime(fileTime(when(2010, 7, 1, 16)), eastern, &local));
  EXPECT_EQ(local.wHour, 12);
  ASSERT_TRUE(FileTimeToZoneSystemTime(fileTime(when(2010, 1, 1, 17)), eastern, &local));
  EXPECT_EQ(local.wHour, 12);
  // Past 2038 the time stays in UTC.
  ASSERT_TRUE(FileTimeToZoneSystemTime(fileTime(when(2040, 7, 1, 16)), eastern, &local));
  EXPECT_EQ(local.wHour, 16);
}

// Minutes count from the start of a non-leap year and months from 0. 84960 is 59 days, March 1st,
// giving 2, and 31 days is February 1st, giving 1. 86400 is March 2nd and leaves the preset 77, as
// minute 0 does. The last minute of December 1st still gives 11.
TEST(MonthFromMinutes, OnlyTheFirstDayOfAMonthSetsIt) {
  const struct {
    std::uint32_t minutes;
    std::uint32_t month;  // preset to 77
  } cases[] = {{84960, 2}, {0, 77}, {86400, 77}, {31 * 1440, 1}, {334 * 1440 + 1439, 11}};
  for (const auto& c : cases) {
    std::uint32_t month = 77;
    EXPECT_TRUE(MonthFromMinutes(c.minutes, &month));
    EXPECT_EQ(month, c.month) << c.minutes;
  }
}

// Only 1970 through 2037 convert. 2010-01-01 is 40 years with 10 leap days, 14610 days of 86400
// seconds, which is 1262304000. Outside that range the failure code comes back and the seconds
// stay 0.
TEST(AppointmentTimeToUnix, OnlyTheYearsTheHandheldTakes) {
  const struct {
    win::SYSTEMTIME time;
    win::HRESULT result;
    std::uint32_t seconds;
  } cases[] = {
      {when(1970, 1, 1), 0, 0},
      {when(2010, 1, 1), 0, 1262304000},
      {when(2037, 12, 31, 23, 59), 0, 2145916740},
      {when(1969, 12, 31, 23, 59), static_cast<win::HRESULT>(0x80004005u), 0},
      {when(2038, 1, 1), static_cast<win::HRESULT>(0x80004005u), 0},
      {when(2200, 1, 1), static_cast<win::HRESULT>(0x80004005u), 0},
  };
  for (const auto& c : cases) {
    std::uint32_t seconds = 0;
    EXPECT_EQ(appointmentTimeToUnix(fileTime(c.time), &seconds), c.result) << c.time.wYear;
    EXPECT_EQ(seconds, c.seconds) << c.time.wYear;
  }
}

}  // namespace
}  // namespace qvexch::test
