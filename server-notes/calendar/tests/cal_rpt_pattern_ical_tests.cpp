// The repeat rule expansions against libical's RRULE expansion of the
// equivalent rule, in New York time across several years of daylight-saving
// changes. Zone 35 holds New York's rules of 1987 to 2006 (first Sunday of
// April to last Sunday of October), so the series run in those years. The
// expansions are compared in GMT: libical converts with the system's zone
// database, ours with the built-in zone table.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "calendar_fixture.h"
#include "notes/nsfdb.h"
#include "qvnotes/cal_rpt_pattern.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/time_date.h"

namespace qvnotes::test {
namespace {

// One series, with our repeat items written to a new parent document and the equivalent RRULE
// expanded by libical.
struct Series {
  const char* name;
  // Our rule.
  const char* unit;
  const char* interval;
  // The RepeatAdjust list. It is only written when it is not empty.
  std::list<std::string> adjust;
  // When true, RepeatFromEnd is set to "1".
  bool fromEnd;
  // The first day (09:30 local) and the equivalent RRULE.
  int year, month, day;
  const char* rrule;
};

// Our by-date rules move a missing day to the month's last day, so the rows for the 31st and the
// 30th use BYMONTHDAY=-1 and BYSETPOS=-1. The parsed-fields test reads "0" from the end as 31, so
// "1" from the end is the 30th and shares the RRULE of the row before it.
const Series kSeries[] = {
    {"daily", "D", "1", {}, false, 2005, 10, 20, "FREQ=DAILY"},
    {"every third day", "D", "3", {}, false, 2001, 1, 5, "FREQ=DAILY;INTERVAL=3"},
    {"Mon Wed Fri", "W", "1", {"1", "3", "5"}, false, 2001, 1, 3, "FREQ=WEEKLY;BYDAY=MO,WE,FR;WKST=SU"},
    {"every 2 weeks Tue Thu from a Thursday",
     "W",
     "2",
     {"2", "4"},
     false,
     2001,
     1,
     4,
     "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;WKST=SU"},
    {"every 3 weeks Sun Sat",
     "W",
     "3",
     {"0", "6"},
     false,
     2002,
     3,
     2,
     "FREQ=WEEKLY;INTERVAL=3;BYDAY=SU,SA;WKST=SU"},
    {"monthly on the 15th every 2 months",
     "MD",
     "2",
     {"15"},
     false,
     2001,
     1,
     15,
     "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15"},
    {"the 31st: the last day of shorter months",
     "MD",
     "1",
     {"31"},
     false,
     2001,
     1,
     31,
     "FREQ=MONTHLY;BYMONTHDAY=-1"},
    {"the 30th: the end of February",
     "MD",
     "1",
     {"30"},
     false,
     2001,
     1,
     30,
     "FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1"},
    {"second last day from the end",
     "MD",
     "1",
     {"1"},
     true,
     2001,
     1,
     30,
     "FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1"},
    {"second Wednesday", "MP", "1", {"2.3"}, false, 2001, 1, 10, "FREQ=MONTHLY;BYDAY=2WE"},
    {"week 5: the last Friday", "MP", "1", {"5.5"}, false, 2001, 1, 26, "FREQ=MONTHLY;BYDAY=-1FR"},
    {"last Monday from the end, every 3 months",
     "MP",
     "3",
     {"0.1"},
     true,
     2001,
     1,
     29,
     "FREQ=MONTHLY;INTERVAL=3;BYDAY=-1MO"},
    {"yearly on 29 February",
     "YD",
     "1",
     {},
     false,
     2000,
     2,
     29,
     "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1"},
    {"every 2 years on 4 July", "Y", "2", {}, false, 2001, 7, 4, "FREQ=YEARLY;INTERVAL=2"},
    {"fourth Thursday of November",
     "YD",
     "1",
     {"4.4"},
     false,
     2001,
     11,
     22,
     "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH"},
    {"last Sunday of October, the change itself",
     "YD",
     "1",
     {"5.0"},
     false,
     2001,
     10,
     28,
     "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"},
};

// Gives "yyyy-mm-dd hh:mm", the common form both expansions are compared in.
std::string gmtText(int year, int month, int day, int hour, int minute) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
  return text;
}

// The series' GMT times from libical, up to the end of 2006.
std::vector<std::string> icalExpansion(const Series& s) {
  // EXPECT rather than ASSERT, because a gtest ASSERT can only return from a void function.
  icaltimezone* newYork = icaltimezone_get_builtin_timezone("America/New_York");
  EXPECT_NE(newYork, nullptr);
  icaltimetype start = icaltime_null_time();
  start.year = s.year;
  start.month = s.month;
  start.day = s.day;
  start.hour = 9;
  start.minute = 30;
  // The start is 09:30 on New York's wall clock, the same local time our series starts at.
  start = icaltime_set_timezone(&start, newYork);
  icalrecurrencetype rule = icalrecurrencetype_from_string(s.rrule);
  icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
  EXPECT_NE(it, nullptr);
  std::vector<std::string> out;
  // Stops at the first null time or the first occurrence whose New York year is after 2006,
  // matching our end of 31 December 2006.
  for (icaltimetype t = icalrecur_iterator_next(it);
       it != nullptr && !icaltime_is_null_time(t) && t.year <= 2006; t = icalrecur_iterator_next(it)) {
    // Each occurrence is converted to UTC so it can be compared with our GMT values.
    icaltimetype gmt = icaltime_convert_to_zone(t, icaltimezone_get_utc_timezone());
    out.push_back(gmtText(gmt.year, gmt.month, gmt.day, gmt.hour, gmt.minute));
  }
  if (it != nullptr) icalrecur_iterator_free(it);
  return out;
}

class RepeatRuleAgainstLibical : public CalendarFixture {};

TEST_F(RepeatRuleAgainstLibical, ExpansionsMatchInGmt) {
  notes::DBHANDLE mail = 0;
  notes::DBHANDLE stateDb = 0;
  ASSERT_EQ(notes::NSFDbOpen("mail.nsf", &mail), notes::NOERROR);
  ASSERT_EQ(notes::NSFDbOpen("state.nsf", &stateDb), notes::NOERROR);
  for (const Series& s : kSeries) {
    SCOPED_TRACE(s.name);
    // 09:30 in hundredths of a second: (9 * 3600 + 30 * 60) * 100 = 3420000. FromLocalTime then
    // turns zone 35's wall clock into GMT.
    TimeDate start(static_cast<std::uint32_t>(9 * 3600 + 30 * 60) * 100u, 0);
    start.SetJulianDay(dateToJulian(s.year, s.month, s.day));
    start.SetZoneByIndex(35);
    start.FromLocalTime();
    // The end is midnight local time on 31 December 2006. The end counts whole days, so that day's
    // 09:30 occurrence is still included.
    TimeDate end(0, 0);
    end.SetJulianDay(dateToJulian(2006, 12, 31));
    end.SetZoneByIndex(35);
    end.FromLocalTime();

    CalendarDocument parent(mail, stateDb);
    ASSERT_EQ(parent.Create(), notes::NOERROR);
    ASSERT_TRUE(parent.SetStartDateTime(start.toTIMEDATE()));
    ASSERT_EQ(parent.SetTextProperty("RepeatUnit", s.unit), notes::NOERROR);
    ASSERT_EQ(parent.SetTextProperty("RepeatInterval", s.interval), notes::NOERROR);
    if (!s.adjust.empty()) {
      ASSERT_EQ(parent.SetTextListProperty("RepeatAdjust", s.adjust, false), notes::NOERROR);
    }
    if (s.fromEnd) {
      ASSERT_EQ(parent.SetTextProperty("RepeatFromEnd", "1"), notes::NOERROR);
    }
    CalRptPattern pattern;
    // ParseRepeatRule returns 1 for a parsed rule and 0 for a rejected one.
    ASSERT_EQ(ParseRepeatRule(parent, &pattern, end.toTIMEDATE()), 1);
    std::list<notes::TIMEDATE> times;
    ASSERT_TRUE(pattern.ExpandOccurrences(&times));

    std::vector<std::string> ours;
    for (const notes::TIMEDATE& t : times) {
      TimeDate v(t);
      // 6000 hundredths make a minute. v is not converted, so every field is GMT, like libical's
      // side.
      std::uint32_t minutes = v.GetTicks() / 6000u;
      ours.push_back(gmtText(v.GetYear(), v.GetMonth(), v.GetDay(), static_cast<int>(minutes / 60),
                             static_cast<int>(minutes % 60)));
    }
    std::vector<std::string> theirs = icalExpansion(s);
    // This keeps a rule libical expands to almost nothing from passing just because two short
    // lists agree.
    EXPECT_GT(theirs.size(), 2u);
    EXPECT_EQ(ours, theirs);
  }
  notes::NSFDbClose(mail);
  notes::NSFDbClose(stateDb);
}

}  // namespace
}  // namespace qvnotes::test
