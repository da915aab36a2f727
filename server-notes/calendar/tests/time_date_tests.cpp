// Dates, times and zones, judged against fixed dates and against the Notes
// stand-in's own date code where both follow the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "calendar_fixture.h"
#include "notes/timedate.h"
#include "qvnotes/time_date.h"

namespace qvnotes::test {
namespace {

constexpr std::uint32_t kHour = 360000;  // hundredths

// A GMT value with the zone fields of `zone` (from the zone table).
TimeDate gmt(int year, int month, int day, int hour, int minute = 0, std::uint16_t zone = 0) {
  TimeDate v(static_cast<std::uint32_t>(hour * 3600 + minute * 60) * 100u, 0);
  v.SetJulianDay(dateToJulian(year, month, day));
  if (zone != 0) v.SetZoneByIndex(zone);
  return v;
}

struct Wall {
  int year, month, day, hour, minute;
  bool operator==(const Wall&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Wall& w) {
  return os << w.year << "-" << w.month << "-" << w.day << " " << w.hour << ":" << w.minute;
}
Wall wallOf(const TimeDate& v) {
  return {v.GetYear(), v.GetMonth(), v.GetDay(), static_cast<int>(v.GetTicks() / kHour),
          static_cast<int>(v.GetTicks() % kHour / 6000)};
}

TEST(CalendarArithmetic, JulianDaysAndWeekdays) {
  EXPECT_EQ(dateToJulian(1970, 1, 1), kJulianUnixEpoch);
  EXPECT_EQ(dayOfWeek(1970, 1, 1), 4);
  int y = 0, m = 0, d = 0;
  julianToDate(dateToJulian(2000, 2, 29), &y, &m, &d);
  EXPECT_EQ((Wall{y, m, d, 0, 0}), (Wall{2000, 2, 29, 0, 0}));
  // 1900 has no 29 February: the day number is that of 1 March.
  EXPECT_EQ(dateToJulian(1900, 2, 29), dateToJulian(1900, 3, 1));
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_FALSE(isLeapYear(1900));
  EXPECT_TRUE(isLeapYear(2004));
  EXPECT_EQ(daysInMonth(2004, 2), 29);
  EXPECT_EQ(daysInMonth(2006, 2), 28);
  EXPECT_EQ(daysInMonth(2006, 13), 0);
  // The stand-in's conversions agree day by day over four centuries' edges.
  for (std::uint32_t day = dateToJulian(1899, 12, 1); day < dateToJulian(2101, 3, 1); day += 13) {
    int sy = 0, sm = 0, sd = 0;
    notes::julianToDate(day, &sy, &sm, &sd);
    julianToDate(day, &y, &m, &d);
    ASSERT_EQ((Wall{y, m, d, 0, 0}), (Wall{sy, sm, sd, 0, 0})) << day;
    ASSERT_EQ(notes::julianDay(y, m, d), day);
    ASSERT_EQ(dayOfWeek(y, m, d), static_cast<int>((day + 1) % 7)) << day;
  }
}

TEST(CalendarArithmetic, NthWeekdayOfMonth) {
  EXPECT_EQ(nthWeekdayOfMonth(2006, 10, 0, 5), 29);  // last Sunday of October 2006
  EXPECT_EQ(nthWeekdayOfMonth(2006, 4, 0, 1), 2);    // first Sunday of April 2006
  EXPECT_EQ(nthWeekdayOfMonth(2006, 11, 3, 2), 8);   // second Wednesday
  // October 2006 has five Sundays, February 2006 four: week 5 is the last.
  EXPECT_EQ(weekdayOccurrences(0, 31, 0), 5);
  EXPECT_EQ(weekdayOccurrences(3, 28, 3), 4);
  EXPECT_EQ(nthWeekdayOfMonth(2006, 2, 3, 5), 22);
  EXPECT_EQ(nthWeekdayOfMonth(2006, 2, 3, 9), 22);
}

TEST(CalendarArithmetic, ABadDateIsRefusedAndTheProcessGoesOn) {
  // Formerly the assertion handler ended the host program.
  EXPECT_EQ(dayOfWeek(2006, 13, 1), -1);
  EXPECT_EQ(dayOfWeek(2006, 0, 1), -1);
  EXPECT_EQ(dayOfWeek(2006, 1, 32), -1);
  EXPECT_EQ(nthWeekdayOfMonth(2006, 13, 0, 1), 0);
  EXPECT_EQ(nthWeekdayOfMonth(2006, 1, 7, 1), 0);
  EXPECT_TRUE(assertDate(true, "m <= 12", 1, "here"));
  EXPECT_FALSE(assertDate(false, "m <= 12", 1, "here"));
  TimeDate none;
  EXPECT_FALSE(BuildTransition(2006, 0x000D | (1 << 4), &none));  // month 13
}

TEST(TimeDateWords, ZoneFieldsAndComparisons) {
  TimeDate v;
  v.SetZoneOffsetMinutes(-300);
  EXPECT_EQ(v.dateWord() >> 24, 0x05u);
  v.SetDstFlag(true);
  v.SetZoneOffsetMinutes(330);  // 5:30 east keeps the daylight flag
  EXPECT_EQ(v.dateWord() >> 24, 0xE5u);
  EXPECT_EQ(v.GetZoneOffsetMinutes(), 330);
  v.SetJulianDay(0x7FFFFFFF);
  EXPECT_EQ(v.GetJulianDay(), 0x3FFFFFu);
  EXPECT_EQ(v.GetZoneOffsetMinutes(), 330);

  // Zone bits do not take part in comparisons.
  TimeDate a = gmt(2006, 7, 1, 12, 0, 35);
  TimeDate b = gmt(2006, 7, 1, 12, 0, 110);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a < gmt(2006, 7, 1, 12, 1));
  EXPECT_TRUE(gmt(2006, 6, 30, 23) < a);
  EXPECT_TRUE(a >= b && a <= b && !(a > b));

  TimeDate dateOnly(0xFFFFFFFF, dateToJulian(1970, 1, 2));
  EXPECT_TRUE(dateOnly.IsDateOnly());
  EXPECT_EQ(dateOnly.ToUnixTime(), 86400u);
  EXPECT_EQ(gmt(1969, 12, 31, 23).ToUnixTime(), 0u);
  EXPECT_EQ(gmt(2006, 7, 1, 12).ToUnixTime(), 1151755200u);
}

TEST(TimeDateWords, AddingMovesTheDayInsideItsBits) {
  TimeDate midnight = gmt(2006, 3, 1, 0, 0, 35);
  midnight.AddSeconds(-1);
  EXPECT_EQ(wallOf(midnight), (Wall{2006, 2, 28, 23, 59}));
  EXPECT_EQ(midnight.GetTicks(), 8639900u);  // 23:59:59.00
  EXPECT_EQ(midnight.GetZoneOffsetMinutes(), -300);

  TimeDate v = gmt(2006, 12, 31, 23);
  v.AddSeconds(3 * 86400 + 3600);
  EXPECT_EQ(wallOf(v), (Wall{2007, 1, 4, 0, 0}));
  v.AddMinutes(-24 * 60 * 4);
  EXPECT_EQ(wallOf(v), (Wall{2006, 12, 31, 0, 0}));
  // The largest step the argument allows stays exact.
  TimeDate far = gmt(1970, 1, 1, 0);
  far.AddSeconds(0x7FFFFFFF);
  EXPECT_EQ(far.ToUnixTime(), 0x7FFFFFFFu);

  TimeDate top(0, 0x803FFFFF);
  top.AddDays(1);
  EXPECT_EQ(top.dateWord(), 0x80000000u);
}

TEST(TimeZones, Zone35In2006) {
  TimeDate toStandard, toDaylight;
  ASSERT_TRUE(GetDstTransitions(2006, 35, &toStandard, &toDaylight));
  EXPECT_EQ(wallOf(toDaylight), (Wall{2006, 4, 2, 2, 0}));
  EXPECT_EQ(wallOf(toStandard), (Wall{2006, 10, 29, 2, 0}));
  EXPECT_EQ(toDaylight.GetZoneOffsetMinutes(), -300);

  EXPECT_EQ(wallOf(ZoneTimeOf(gmt(2006, 7, 1, 12).toTIMEDATE(), 35)), (Wall{2006, 7, 1, 8, 0}));
  EXPECT_EQ(wallOf(ZoneTimeOf(gmt(2006, 1, 15, 12).toTIMEDATE(), 35)), (Wall{2006, 1, 15, 7, 0}));
  // Around the change: 06:59 GMT on 2 April is 01:59 standard time, 07:00
  // is 03:00 daylight time.
  EXPECT_EQ(wallOf(ZoneTimeOf(gmt(2006, 4, 2, 6, 59).toTIMEDATE(), 35)), (Wall{2006, 4, 2, 1, 59}));
  EXPECT_EQ(wallOf(ZoneTimeOf(gmt(2006, 4, 2, 7, 0).toTIMEDATE(), 35)), (Wall{2006, 4, 2, 3, 0}));
}

TEST(TimeZones, SouthernRulesAndUnknownZones) {
  EXPECT_TRUE(gmt(2006, 12, 10, 12).IsDaylightTime(65));
  EXPECT_FALSE(gmt(2006, 6, 10, 12).IsDaylightTime(65));
  EXPECT_TRUE(gmt(2006, 1, 10, 12).IsDaylightTime(65));
  EXPECT_FALSE(gmt(2006, 7, 1, 12).IsDaylightTime(90));
  EXPECT_FALSE(gmt(2006, 7, 1, 12).IsDaylightTime(999));

  TimeDate lost = gmt(2006, 7, 1, 12);
  lost.ToZoneTime(999);
  EXPECT_EQ(lost.GetTicks(), 0u);
  EXPECT_EQ(lost.dateWord(), 0u);

  ZoneRule row;
  ASSERT_TRUE(GetZoneRule(250, &row));
  EXPECT_EQ(row.offsetMinutes, 570);
  EXPECT_FALSE(GetZoneRule(999, &row));
}

TEST(TimeZones, WallTimesAgreeWithTheStandIn) {
  // The stand-in's US rule differs from the table's 2006 rule in March,
  // April, October and November; the other months must agree to the minute.
  for (int year = 2000; year <= 2010; ++year) {
    for (int month : {1, 2, 5, 6, 7, 8, 9, 12}) {
      TimeDate ours = gmt(year, month, 15, 16, 45, 35);
      notes::TIME theirs;
      theirs.GM = ours.toTIMEDATE();
      theirs.zone = 5;
      theirs.dst = 1;
      ASSERT_FALSE(notes::TimeGMToLocal(&theirs));
      ours.ToLocalTime();
      ASSERT_EQ(wallOf(ours), (Wall{theirs.year, theirs.month, theirs.day, theirs.hour, theirs.minute}))
          << year << "-" << month;
    }
  }
}

// The zone table as the handheld's zones are defined: index: standard
// offset, rule back to standard time, rule to daylight time (each
// month/week/weekday/hour, "-" for none).
constexpr const char* kZoneRows =
    "0: -720, -, -; 1: -660, -, -; 2: -600, -, -; 3: -540, 10/5/0/2, 4/1/0/2; 4: -480, 10/5/0/2, 4/1/0/2; "
    "15: -420, -, -; 10: -420, 10/5/0/2, 4/1/0/2; 13: -420, 10/5/0/2, 4/1/0/2; 33: -360, -, -; "
    "20: -360, 10/5/0/2, 4/1/0/2; 30: -360, 10/5/0/2, 4/1/0/2; 25: -360, -, -; 45: -300, -, -; "
    "35: -300, 10/5/0/2, 4/1/0/2; 40: -300, -, -; 50: -240, 10/5/0/2, 4/1/0/2; 55: -240, -, -; "
    "56: -240, 3/2/6/0, 10/2/6/0; 60: -210, 10/5/0/2, 4/1/0/2; 65: -180, 2/2/0/2, 10/3/0/2; 70: -180, -, -; "
    "73: -180, 10/5/0/2, 4/1/0/2; 75: -120, 9/5/0/2, 3/5/0/2; 80: -60, 10/5/0/3, 3/5/0/2; 83: -60, -, -; "
    "90: 0, -, -; 85: 0, 10/5/0/2, 3/5/0/1; 110: 60, 10/5/0/3, 3/5/0/2; 95: 60, 10/5/0/3, 3/5/0/2; "
    "105: 60, 10/5/0/3, 3/5/0/2; 100: 60, 10/5/0/3, 3/5/0/2; 113: 60, -, -; 130: 120, 10/5/0/3, 3/5/0/2; "
    "115: 120, 10/5/0/1, 3/5/0/0; 120: 120, 9/5/3/2, 5/1/5/2; 140: 120, -, -; 125: 120, 10/5/0/4, 3/5/0/3; "
    "135: 120, -, -; 158: 180, 10/1/0/4, 4/1/0/3; 150: 180, -, -; 145: 180, 10/5/0/3, 3/5/0/2; "
    "155: 180, -, -; 160: 210, 9/4/2/2, 3/1/0/2; 165: 240, -, -; 170: 240, 10/5/0/3, 3/5/0/2; "
    "175: 270, -, -; 180: 300, 10/5/0/3, 3/5/0/2; 185: 300, -, -; 190: 330, -, -; 193: 345, -, -; "
    "201: 360, 10/5/0/3, 3/5/0/2; 195: 360, -, -; 200: 360, -, -; 203: 390, -, -; 205: 420, -, -; "
    "207: 420, 10/5/0/3, 3/5/0/2; 210: 480, -, -; 227: 480, 10/5/0/3, 3/5/0/2; 215: 480, -, -; "
    "225: 480, -, -; 220: 480, -, -; 235: 540, -, -; 230: 540, -, -; 240: 540, 10/5/0/3, 3/5/0/2; "
    "250: 570, 3/5/0/3, 10/5/0/2; 245: 570, -, -; 260: 600, -, -; 255: 600, 3/5/0/3, 10/5/0/2; "
    "275: 600, -, -; 265: 600, 3/5/0/3, 10/1/0/2; 270: 600, 10/5/0/3, 3/5/0/2; 280: 660, -, -; "
    "290: 720, 3/3/0/2, 10/1/0/2; 285: 720, -, -; 300: 780, -, -";

// The zone named by (offset, observes daylight saving), first match first:
// offset, zone, D (observes) or S (does not).
constexpr const char* kPreferenceRows =
    "-720 0 S; -660 1 S; -600 2 S; -570 3 S; -540 3 D; -510 4 S; -480 4 D; -420 15 S; -420 10 D; -360 20 D; "
    "-360 25 S; -300 35 D; -300 40 S; -240 50 D; -240 55 S; -210 60 D; -180 65 D; -180 70 S; -120 75 D; "
    "-60 80 D; -60 83 S; 0 90 S; 0 85 D; 60 110 D; 60 113 S; 120 125 D; 120 135 S; 180 158 D; 180 150 S; "
    "210 160 D; 240 165 S; 240 170 D; 270 175 S; 300 180 D; 300 185 S; 330 190 S; 345 193 S; 360 201 D; "
    "360 195 S; 390 203 S; 420 205 S; 420 207 D; 480 227 D; 480 225 S; 540 235 S; 540 240 D; 570 250 D; "
    "570 245 S; 600 260 S; 600 255 D; 630 255 S; 660 280 S; 690 280 S; 720 290 D; 720 285 S; 765 285 S; "
    "780 300 S; 840 300 S";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

std::uint16_t ruleWord(const std::string& text) {
  unsigned month = 0, week = 0, weekday = 0, hour = 0;
  if (std::sscanf(text.c_str(), " %u/%u/%u/%u", &month, &week, &weekday, &hour) != 4) return 0;
  return static_cast<std::uint16_t>(month | week << 4 | weekday << 7 | hour << 12);
}

TEST(TimeZones, EveryRowOfTheZoneTable) {
  const std::vector<std::string> rows = split(kZoneRows, ';');
  ASSERT_EQ(rows.size(), 75u);
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    const std::vector<std::string> fields = split(text, ',');
    ASSERT_EQ(fields.size(), 3u);
    unsigned index = 0;
    int offset = 0;
    ASSERT_EQ(std::sscanf(fields[0].c_str(), " %u: %d", &index, &offset), 2);
    ZoneRule row;
    ASSERT_TRUE(GetZoneRule(static_cast<std::uint16_t>(index), &row));
    EXPECT_EQ(row.offsetMinutes, offset);
    EXPECT_EQ(row.toStandard, ruleWord(fields[1]));
    EXPECT_EQ(row.toDaylight, ruleWord(fields[2]));

    TimeDate v = gmt(2006, 7, 1, 12);
    v.SetZoneByIndex(static_cast<std::uint16_t>(index));
    EXPECT_EQ(v.GetZoneOffsetMinutes(), offset);
    EXPECT_EQ(v.GetDstFlag(), ruleWord(fields[2]) != 0);
  }
  int zones = 0;
  ZoneRule row;
  for (unsigned index = 0; index <= 0xFFFF; ++index)
    zones += GetZoneRule(static_cast<std::uint16_t>(index), &row);
  EXPECT_EQ(zones, 75) << "no zone beyond the table";
}

// The daylight-saving instants are remembered for one zone and year: asking
// for two zones of one year in turn must not answer one with the other's.
TEST(TimeZones, TwoZonesOfOneYearInTurn) {
  const TimeDate july = gmt(2006, 7, 1, 12);
  const TimeDate december = gmt(2006, 12, 10, 12);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(july.IsDaylightTime(35));
    EXPECT_FALSE(july.IsDaylightTime(65));
    EXPECT_TRUE(december.IsDaylightTime(65));
    EXPECT_FALSE(december.IsDaylightTime(35));
    EXPECT_TRUE(july.IsDaylightTime(110));
    EXPECT_FALSE(july.IsDaylightTime(250));
  }
  TimeDate toStandard, toDaylight;
  ASSERT_TRUE(GetDstTransitions(2006, 35, &toStandard, &toDaylight));
  ASSERT_TRUE(GetDstTransitions(2006, 65, &toStandard, &toDaylight));
  EXPECT_EQ(wallOf(toDaylight), (Wall{2006, 10, 15, 2, 0}));  // third Sunday of October
  EXPECT_EQ(wallOf(toStandard), (Wall{2006, 2, 12, 2, 0}));   // second Sunday of February
  EXPECT_EQ(toStandard.GetZoneOffsetMinutes(), -180);
  ASSERT_TRUE(GetDstTransitions(2007, 65, &toStandard, &toDaylight));
  EXPECT_EQ(wallOf(toDaylight), (Wall{2007, 10, 21, 2, 0}));
}

class DesktopZoneTest : public CalendarFixture {};

TEST_F(DesktopZoneTest, ZoneOfAValue) {
  TimeDate eastern;
  eastern.SetZoneOffsetMinutes(-300);
  eastern.SetDstFlag(true);
  TimeDate bogota;
  bogota.SetZoneOffsetMinutes(-300);

  // No zone in the registry: the preference table decides.
  std::uint16_t desktop = 0;
  EXPECT_FALSE(GetSystemTimeZoneIndex(&desktop));
  EXPECT_EQ(TimeZoneIndexOf(eastern), 35);
  EXPECT_EQ(TimeZoneIndexOf(bogota), 40);
  EXPECT_EQ(TimeZoneIndexOf(TimeDate()), kNoZone);
  TimeDate nowhere;
  nowhere.SetZoneOffsetMinutes(-15);
  EXPECT_EQ(TimeZoneIndexOf(nowhere), kDefaultZone);

  // The failed read is remembered until the memories are forgotten.
  setDesktopZone("SA Pacific Standard Time", 45);
  EXPECT_TRUE(GetSystemTimeZoneIndex(&desktop));
  EXPECT_EQ(desktop, 45);
  EXPECT_EQ(TimeZoneIndexOf(bogota), 45);
  EXPECT_EQ(TimeZoneIndexOf(eastern), 35);

  setDesktopZone("Eastern Standard Time", 35);
  EXPECT_EQ(TimeZoneIndexOf(eastern), 35);
  EXPECT_EQ(TimeZoneIndexOf(bogota), 40);
}

TEST_F(DesktopZoneTest, EveryRowOfThePreferenceTable) {
  std::uint16_t desktop = 0;
  ASSERT_FALSE(GetSystemTimeZoneIndex(&desktop));
  const std::vector<std::string> rows = split(kPreferenceRows, ';');
  ASSERT_EQ(rows.size(), 58u);
  std::vector<std::pair<int, char>> seen;
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    int offset = 0;
    unsigned zone = 0;
    char flag = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), " %d %u %c", &offset, &zone, &flag), 3);
    // A pair already named by an earlier row keeps that row's zone.
    const bool first = std::find(seen.begin(), seen.end(), std::make_pair(offset, flag)) == seen.end();
    seen.emplace_back(offset, flag);
    if (!first) continue;
    TimeDate v;
    v.SetZoneOffsetMinutes(offset);
    v.SetDstFlag(flag == 'D');
    EXPECT_EQ(TimeZoneIndexOf(v), zone);
  }
}

TEST_F(DesktopZoneTest, ARegistryReadFailureIsRemembered) {
  std::uint16_t desktop = 0;
  EXPECT_FALSE(GetSystemTimeZoneIndex(&desktop));
  writeValue("SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", "StandardName",
             "Tokyo Standard Time");
  EXPECT_FALSE(GetSystemTimeZoneIndex(&desktop));
  resetTimeDateCachesForTests();
  // A named zone without its Time Zones key is still no zone.
  EXPECT_FALSE(GetSystemTimeZoneIndex(&desktop));
}

TEST_F(DesktopZoneTest, UnixTimesTakeTheNotesClientZone) {
  // The fixture's client is 5 hours west with daylight saving.
  TimeDate v = TimeDateFromUnixTime(86400 + 3600);
  EXPECT_EQ(v.GetJulianDay(), kJulianUnixEpoch + 1);
  EXPECT_EQ(v.GetTicks(), kHour);
  EXPECT_EQ(v.GetZoneOffsetMinutes(), -300);
  EXPECT_TRUE(v.GetDstFlag());
  EXPECT_EQ(v.dateWord() >> 24, notes::zoneBits(5, 1) >> 24);
  EXPECT_EQ(ToUnixTime(v.toTIMEDATE()), 86400u + 3600u);

  notes::OSSetCurrentTimeZone(-3005, 0);  // 5:30 east
  v = TimeDateFromUnixTime(0);
  EXPECT_EQ(v.GetZoneOffsetMinutes(), 330);
  EXPECT_FALSE(v.GetDstFlag());
  EXPECT_EQ(v.dateWord() >> 24, notes::zoneBits(-3005, 0) >> 24);

  TimeDate before = TimeDateFromUnixTime(-1);
  EXPECT_EQ(before.GetTicks(), 0u);
  EXPECT_EQ(before.dateWord(), 0u);
}

TEST_F(DesktopZoneTest, SecondsBetween) {
  setDesktopZone("Eastern Standard Time", 35);
  // 23:00 to 01:00 the next day lasts two hours.
  EXPECT_EQ(gmt(2006, 7, 1, 23, 0, 35).SecondsBetween(gmt(2006, 7, 2, 1, 0, 35)), 7200);
  // A value without zone is read in the other's zone.
  TimeDate plain = gmt(2006, 7, 1, 14);
  EXPECT_EQ(TimeZoneIndexOf(plain), kNoZone);
  EXPECT_EQ(gmt(2006, 7, 1, 12, 0, 35).SecondsBetween(plain), 7200);
  EXPECT_EQ(plain.SecondsBetween(gmt(2006, 7, 1, 12, 0, 35)), -7200);
  // Two real zones are compared in GMT.
  EXPECT_EQ(gmt(2006, 7, 1, 12, 0, 35).SecondsBetween(gmt(2006, 7, 1, 12, 30, 110)), 1800);
  // Local and back again.
  TimeDate local = LocalCopy(gmt(2006, 7, 1, 12, 0, 35).toTIMEDATE());
  EXPECT_EQ(wallOf(local), (Wall{2006, 7, 1, 8, 0}));
  EXPECT_EQ(wallOf(GmtCopy(local.toTIMEDATE())), (Wall{2006, 7, 1, 12, 0}));
  EXPECT_TRUE(gmt(2006, 7, 1, 12, 0, 35).IsInDaylightTime());
  EXPECT_FALSE(gmt(2006, 1, 1, 12, 0, 35).IsInDaylightTime());
}

}  // namespace
}  // namespace qvnotes::test
