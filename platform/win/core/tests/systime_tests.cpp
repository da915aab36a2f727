// FILETIME / SYSTEMTIME conversions, local time and time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "win/clock.h"
#include "win/systime.h"

namespace {

using namespace win;

// Builds a SYSTEMTIME from calendar fields; the defaults give midnight with zero milliseconds.
SYSTEMTIME makeTime(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME t;
  t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s, t.wMilliseconds = ms;
  return t;
}

// File times count 100 ns units from 1601-01-01, so 1970 is 11644473600 s × 10^7 =
// 116444736000000000; the day of week comes only from the reverse conversion.
TEST(SystemTimes, KnownInstantsBothWays) {
  struct Case {
    SYSTEMTIME time;
    std::uint64_t fileTime;
    WORD dayOfWeek;
  } cases[] = {
      {makeTime(1601, 1, 1), 0, 1},                                          // the epoch, a Monday
      {makeTime(1970, 1, 1), 116444736000000000ull, 4},                      // Thursday
      {makeTime(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ull, 2},    // leap day
      {makeTime(2038, 1, 19, 3, 14, 8), 137919572480000000ull, 2},           // past 32-bit time_t
      {makeTime(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ull, 5},  // the last SYSTEMTIME
  };
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft)) << c.time.wYear;
    EXPECT_EQ(FileTimeToUInt64(ft), c.fileTime) << c.time.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wSecond, c.time.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.time.wYear;
  }
}

TEST(SystemTimes, OutOfRangeValuesAreRefused) {
  // Each row breaks one field: a year before 1601, Feb 29 of the non-leap 2023, month 13, April
  // 31, hour 24, minute 60, 1000 ms.
  const SYSTEMTIME bad[] = {
      makeTime(1600, 12, 31),
      makeTime(2023, 2, 29),
      makeTime(2024, 13, 1),
      makeTime(2024, 4, 31),
      makeTime(2024, 1, 1, 24),
      makeTime(2024, 1, 1, 0, 60),
      makeTime(2024, 1, 1, 0, 0, 0, 1000),
  };
  for (const SYSTEMTIME& t : bad) {
    FILETIME ft{1, 1};
    EXPECT_FALSE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  const FILETIME tooLarge = FileTimeFromUInt64(0x8000000000000000ull);
  SYSTEMTIME out;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &out));
  // FILETIME lists the low part first: a has high part 1 and b has 0, so a is later although its
  // low part, 5, is below b's 6.
  const FILETIME a{5, 1}, b{6, 0};
  EXPECT_EQ(CompareFileTime(&a, &b), 1);  // the high part decides
  EXPECT_EQ(CompareFileTime(&b, &a), -1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

// Eastern time with the rule in force since 2007: second Sunday of March at
// 2:00 to the first Sunday of November at 2:00.
TIME_ZONE_INFORMATION easternZone() {
  TIME_ZONE_INFORMATION zone;
  // Bias is minutes added to local time to get UTC: 300 is UTC-5 in standard time, and
  // DaylightBias -60 makes it UTC-4 in summer.
  zone.Bias = 300;
  zone.DaylightBias = -60;
  // Year 0 marks a yearly rule: wDay is the occurrence of wDayOfWeek in the month, here the second
  // Sunday of March at 2:00.
  zone.DaylightDate = makeTime(0, 3, 2, 2);
  zone.DaylightDate.wDayOfWeek = 0;
  zone.StandardDate = makeTime(0, 11, 1, 2);
  zone.StandardDate.wDayOfWeek = 0;
  return zone;
}

class ClockedTime : public ::testing::Test {
 protected:
  // A failed ASSERT here ends only this helper, not the test that called it.
  void at(const SYSTEMTIME& utc) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
    _clock->setSystemTime(FileTimeToUInt64(ft));
  }
  std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>();
  ScopedClock _installed{_clock};
};

TEST_F(ClockedTime, InstalledZoneGivesLocalTimeAndShifts) {
  ScopedTimeZone zone(easternZone());
  struct Case {
    SYSTEMTIME utc;
    WORD localHour;
    DWORD zoneId;
  } cases[] = {
      {makeTime(2010, 7, 1, 16), 12, TIME_ZONE_ID_DAYLIGHT},
      {makeTime(2010, 1, 1, 17), 12, TIME_ZONE_ID_STANDARD},
      {makeTime(2010, 3, 14, 6, 59), 1, TIME_ZONE_ID_STANDARD},  // a minute before the change
      {makeTime(2010, 3, 14, 7, 0), 3, TIME_ZONE_ID_DAYLIGHT},   // 2:00 standard becomes 3:00
      {makeTime(2010, 11, 7, 6, 0), 1, TIME_ZONE_ID_STANDARD},   // 2:00 daylight becomes 1:00
  };
  // July 16:00 UTC minus 4 h is 12, January 17:00 minus 5 h is 12, and 7:00 UTC on 2010-03-14 is
  // 2:00 standard, shown as 3:00 daylight. Bias stays 300 in both periods; only the return value
  // tells them apart.
  for (const Case& c : cases) {
    at(c.utc);
    SYSTEMTIME local;
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, c.localHour) << c.utc.wMonth << "/" << c.utc.wDay << " " << c.utc.wHour;
    TIME_ZONE_INFORMATION info;
    EXPECT_EQ(GetTimeZoneInformation(&info), c.zoneId);
    EXPECT_EQ(info.Bias, 300);
  }

  // File times shift by the bias in force now, both ways.
  at(makeTime(2010, 7, 1, 16));
  // In July the bias in force is 300 - 60 = 240 min, which is 4 × 3600 × 10^7 units of 100 ns.
  const FILETIME utc = FileTimeFromUInt64(130000000000000000ull);
  FILETIME local, back;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(FileTimeToUInt64(utc) - FileTimeToUInt64(local), 4ull * 3600 * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(FileTimeToUInt64(back), FileTimeToUInt64(utc));
}

TEST_F(ClockedTime, HostZoneIsDescribedTheWindowsWay) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv can invalidate the pointer getenv returned.
  const std::string savedTz = saved ? saved : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // CET-1 puts local time an hour ahead of UTC (Bias -60); M3.5.0 is the last Sunday of March at
  // the default 2:00, and M10.5.0/3 the last Sunday of October at 3:00. 12:00 UTC in summer is
  // 14:00.
  at(makeTime(2024, 7, 1, 12));
  TIME_ZONE_INFORMATION zone;
  EXPECT_EQ(GetTimeZoneInformation(&zone), TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(zone.Bias, -60);
  EXPECT_EQ(zone.DaylightBias, -60);
  EXPECT_EQ(std::u16string(zone.StandardName), u"CET");
  EXPECT_EQ(std::u16string(zone.DaylightName), u"CEST");
  // Last Sunday of March at 2:00, last Sunday of October at 3:00.
  EXPECT_EQ(zone.DaylightDate.wMonth, 3);
  EXPECT_EQ(zone.DaylightDate.wDay, 5);
  EXPECT_EQ(zone.DaylightDate.wDayOfWeek, 0);
  EXPECT_EQ(zone.DaylightDate.wHour, 2);
  EXPECT_EQ(zone.StandardDate.wMonth, 10);
  EXPECT_EQ(zone.StandardDate.wDay, 5);
  EXPECT_EQ(zone.StandardDate.wHour, 3);
  SYSTEMTIME local;
  GetLocalTime(&local);
  EXPECT_EQ(local.wHour, 14);

  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // UTC0 has no daylight rule, so no period applies.
  EXPECT_EQ(GetTimeZoneInformation(&zone), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(zone.Bias, 0);
  if (saved)
    ::setenv("TZ", savedTz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(ClockedTime, SystemTimeFollowsTheClock) {
  // 2024 is a leap year, so 23:59:59.500 on Feb 29 plus 600 ms is 00:00:00.100 on Mar 1, a Friday
  // (5).
  at(makeTime(2024, 2, 29, 23, 59, 59, 500));
  _clock->advance(600);
  SYSTEMTIME now;
  GetSystemTime(&now);
  EXPECT_EQ(now.wMonth, 3);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wMilliseconds, 100);
  EXPECT_EQ(now.wDayOfWeek, 5);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  EXPECT_EQ(FileTimeToUInt64(ft), _clock->systemTime100ns());
}

}  // namespace
