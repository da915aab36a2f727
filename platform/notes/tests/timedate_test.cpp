/*
 * Tests the TIMEDATE encoding and the conversions built on it. Innards[0] holds the time of day in
 * hundredths of a second, so 12:00 is 12 × 3600 × 100 = 4320000. Innards[1] keeps the Julian day
 * in its low 22 bits and the zone bits in its top byte. Local TIME fields convert to GMT and back
 * using the zone and DST flag. The client zone comes from notes.ini and can be changed at run
 * time.
 */
#include "notes/timedate.h"

#include <gtest/gtest.h>

#include "notes_fixture.h"

namespace notes::test {
namespace {

TEST(TimeDateTest, JulianDaysMatchTheCalendar) {
  EXPECT_EQ(julianDay(1970, 1, 1), JULIAN_1970_01_01);
  // Covers both leap rules: 2000 is divisible by 400 and has 29 February, while 1900 is a century
  // and has none.
  EXPECT_EQ(julianDay(2000, 3, 1) - julianDay(2000, 2, 28), 2u);  // 2000-02-29 exists
  EXPECT_EQ(julianDay(1900, 3, 1) - julianDay(1900, 2, 28), 1u);
  int y, m, d;
  julianToDate(julianDay(2037, 12, 31), &y, &m, &d);
  EXPECT_EQ((std::tuple{y, m, d}), (std::tuple{2037, 12, 31}));
}

// The whole hours of the offset go in bits 24-27 and quarter hours in bits 28-29, bit 30 marks
// east and bit 31 daylight saving. Zone -3005 is 5:30 east, giving 5 << 24, 2 quarter hours << 28
// and the east bit.
TEST(TimeDateTest, ZoneBitsFollowTheClientZone) {
  struct Case {
    int zone, dst;
    DWORD bits;
  } cases[] = {
      {5, 1, (5u << 24) | (1u << 31)},                   // 5 hours west, daylight saving
      {-3005, 0, (5u << 24) | (2u << 28) | (1u << 30)},  // 5:30 east
      {0, 0, 1u << 30},                                  // GMT: offset 0 counts as east
      {-1, 0, (1u << 24) | (1u << 30)},
  };
  for (const auto& c : cases) EXPECT_EQ(zoneBits(c.zone, c.dst), c.bits) << c.zone;
}

TEST(TimeDateTest, WildcardAndLimits) {
  TIMEDATE t;
  TimeConstant(TIMEDATE_WILDCARD, &t);
  EXPECT_EQ(t.Innards[0], ALLDAY);
  EXPECT_EQ(t.Innards[1], ANYDAY);
  TimeConstant(TIMEDATE_MINIMUM, &t);
  EXPECT_EQ(t.Innards[1], 0u);
}

// Each case sets a local time on 1 July or 1 January 2006, converts it to GMT and checks the hour,
// the day and the zone bits. It then converts back with the same zone and expects the same local
// hour.
TEST(TimeDateTest, LocalAndGmtConvertBothWays) {
  struct Case {
    int zone, dst, month, hour;
    int gmtHour;
  } cases[] = {
      {5, 1, 7, 8, 12},    // summer, west: daylight time, four hours behind
      {5, 1, 1, 7, 12},    // winter: five hours behind
      {5, 0, 7, 7, 12},    // zone without daylight saving
      {-1, 1, 7, 14, 12},  // east of GMT in summer: two hours ahead
      {-3005, 0, 1, 17, 12},
  };
  for (const auto& c : cases) {
    TIME local;
    local.year = 2006;
    local.month = c.month;
    local.day = 1;
    local.hour = c.hour;
    // Only the 5:30 zone needs the half hour so that its GMT time lands exactly on 12:00.
    local.minute = c.zone == -3005 ? 30 : 0;
    local.zone = c.zone;
    local.dst = c.dst;
    ASSERT_FALSE(TimeLocalToGM(&local));
    EXPECT_EQ(local.GM.Innards[0], static_cast<DWORD>(c.gmtHour * 360000)) << c.zone << "/" << c.month;
    EXPECT_EQ(local.GM.Innards[1] & 0x3FFFFF, julianDay(2006, c.month, 1));
    EXPECT_EQ(local.GM.Innards[1] & 0xFF000000, zoneBits(c.zone, c.dst));
    TIME back;
    back.GM = local.GM;
    back.zone = c.zone;
    back.dst = c.dst;
    ASSERT_FALSE(TimeGMToLocal(&back));
    EXPECT_EQ(back.hour, c.hour);
    EXPECT_EQ(back.day, 1);
  }
}

// In zone 5, 01:59 is still standard time and so 06:59 GMT, while 03:00 is daylight time and so
// 07:00 GMT.
TEST(TimeDateTest, DaylightSavingChangesOnTheRuleDays) {
  // West of GMT: from the second Sunday of March (12 March 2006) 02:00.
  TIME before{2006, 3, 12, 0, 1, 59, 0, 0, 1, 5, {}};
  TIME after{2006, 3, 12, 0, 3, 0, 0, 0, 1, 5, {}};
  ASSERT_FALSE(TimeLocalToGM(&before));
  ASSERT_FALSE(TimeLocalToGM(&after));
  EXPECT_EQ(before.GM.Innards[0], 6u * 360000 + 59 * 6000);
  EXPECT_EQ(after.GM.Innards[0], 7u * 360000);
}

TEST(TimeDateTest, InvalidLocalFieldsAreRefused) {
  TIME bad{2006, 2, 30, 0, 0, 0, 0, 0, 0, 0, {}};
  // TimeLocalToGM returns true on failure; 30 February and hour 24 are both out of range.
  EXPECT_TRUE(TimeLocalToGM(&bad));
  TIME badHour{2006, 2, 3, 0, 24, 0, 0, 0, 0, 0, {}};
  EXPECT_TRUE(TimeLocalToGM(&badHour));
}

TEST(TimeDateTest, WeekdayStartsOnSunday) {
  TIME t;
  t.GM = timeDateFromUnix(0);
  ASSERT_FALSE(TimeGMToLocal(&t));
  // Weekdays count from Sunday as 1, so Thursday is 5.
  EXPECT_EQ(t.weekday, 5);  // 1970-01-01 was a Thursday
  EXPECT_EQ(t.year, 1970);
}

class ClientZoneTest : public NotesFixture {};

TEST_F(ClientZoneTest, ZoneComesFromNotesIniAndCanBeChanged) {
  // The runtime is ended first so that NotesInitIni reads the ini written here.
  NotesTerm();
  writeIni("[Notes]\r\nTimeZone=-3005\r\nDST=1\r\n");
  ASSERT_EQ(NotesInitIni(iniPath().c_str()), NOERROR);
  int zone = 0, dst = 0;
  OSCurrentTimeZone(&zone, &dst);
  EXPECT_EQ(zone, -3005);
  EXPECT_EQ(dst, 1);
  OSSetCurrentTimeZone(5, 0);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  EXPECT_EQ(now.Innards[1] & 0xFF000000, zoneBits(5, 0));
  // The manual clock starts at 2024-03-01 00:00 GMT.
  EXPECT_EQ(now.Innards[1] & 0x3FFFFF, julianDay(2024, 3, 1));
  // Midnight leaves no hundredths of a second in the day.
  EXPECT_EQ(now.Innards[0], 0u);
}

}  // namespace
}  // namespace notes::test
