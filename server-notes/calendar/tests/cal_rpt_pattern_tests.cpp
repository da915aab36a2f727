// Repeat rules read from a repeat parent's items: the parsed fields, the
// days they name, and the expansion across daylight-saving changes.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "calendar_fixture.h"
#include "notes/nsfdb.h"
#include "qvnotes/cal_rpt_pattern.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/time_date.h"

namespace qvnotes::test {

// Wall time in zone 35 (GMT-5, daylight saving first Sunday of April to
// last Sunday of October) to the stored GMT form.
notes::TIMEDATE eastern(int year, int month, int day, int hour, int minute = 0) {
  // The time word is hundredths of a second. SetZoneByIndex stamps zone 35's offset and daylight
  // flag, and FromLocalTime then removes them. For example, 09:00 on 1 April 2006 gives 14:00 GMT,
  // and 09:00 on 2 April gives 13:00.
  TimeDate v(static_cast<std::uint32_t>(hour * 3600 + minute * 60) * 100u, 0);
  v.SetJulianDay(dateToJulian(year, month, day));
  v.SetZoneByIndex(35);
  v.FromLocalTime();
  return v.toTIMEDATE();
}

// An empty unit or interval leaves that item unwritten. AppointmentType is always written, "0"
// unless a test sets it.
struct Rule {
  std::string unit;
  std::string interval;
  std::list<std::string> adjust;
  bool fromEnd = false;
  std::string appointmentType = "0";
};

class RepeatRuleTest : public CalendarFixture {
 protected:
  void SetUp() override {
    CalendarFixture::SetUp();
    // Every parse creates a new parent in mail.nsf, with state.nsf as the second database.
    ASSERT_EQ(notes::NSFDbOpen("mail.nsf", &_mail), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("state.nsf", &_stateDb), notes::NOERROR);
  }
  void TearDown() override {
    notes::NSFDbClose(_mail);
    notes::NSFDbClose(_stateDb);
    CalendarFixture::TearDown();
  }

  // Parses a rule from a fresh parent that starts at start.
  int parse(const Rule& rule, const notes::TIMEDATE& start, const notes::TIMEDATE& end,
            CalRptPattern* pattern) {
    // The document is local to the call, so each parse reads only the items written here.
    CalendarDocument parent(_mail, _stateDb);
    EXPECT_EQ(parent.Create(), notes::NOERROR);
    EXPECT_TRUE(parent.SetStartDateTime(start));
    EXPECT_EQ(parent.SetTextProperty("AppointmentType", rule.appointmentType), notes::NOERROR);
    if (!rule.unit.empty()) {
      EXPECT_EQ(parent.SetTextProperty("RepeatUnit", rule.unit), notes::NOERROR);
    }
    if (!rule.interval.empty()) {
      EXPECT_EQ(parent.SetTextProperty("RepeatInterval", rule.interval), notes::NOERROR);
    }
    if (!rule.adjust.empty()) {
      EXPECT_EQ(parent.SetTextListProperty("RepeatAdjust", rule.adjust, false), notes::NOERROR);
    }
    if (rule.fromEnd) {
      EXPECT_EQ(parent.SetTextProperty("RepeatFromEnd", "1"), notes::NOERROR);
    }
    return ParseRepeatRule(parent, pattern, end);
  }

  // The local dates of the expansion, as "yyyy-mm-dd".
  std::vector<std::string> expand(const Rule& rule, const notes::TIMEDATE& start,
                                  const notes::TIMEDATE& end) {
    CalRptPattern pattern;
    // The result of ExpandOccurrences is ignored, so a failed expansion shows as an empty list of
    // dates.
    EXPECT_EQ(parse(rule, start, end, &pattern), 1);
    std::list<notes::TIMEDATE> times;
    pattern.ExpandOccurrences(&times);
    std::vector<std::string> dates;
    for (const notes::TIMEDATE& t : times) {
      // Dates are read on zone 35's wall clock, so a 09:00 occurrence stays on its local day.
      TimeDate local = ZoneTimeOf(t, 35);
      char text[16];
      (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.GetYear(), local.GetMonth(),
                          local.GetDay());
      dates.emplace_back(text);
    }
    return dates;
  }

  notes::DBHANDLE _mail = 0;
  notes::DBHANDLE _stateDb = 0;
};

TEST_F(RepeatRuleTest, ParsedFields) {
  struct Case {
    const char* name;
    Rule rule;
    int unit, interval;
    std::uint32_t weekdays;
    int weekOfMonth, dayOfMonth;
    bool single;
  };
  // D reads as unit 1, W as 2, and MD and MP as 3. Weekday digit n sets bit n, so 1, 3 and 5 give
  // 0x2A, and a repeated digit sets its bit once. A rule left without weekdays or dates falls back
  // to unit 1 with the end equal to the start. Interval 65539 keeps its low 16 bits, 3. From the
  // end, a date of 0 reads as 31, and week w reads as 5 - w, so 0 gives 5 and 4 gives 1. A missing
  // week digit reads as 1.
  const Case cases[] = {
      {"weekly Mon Wed Fri, a repeated entry once",
       {"W", "1", {"1", "3", "5", "3"}},
       2,
       1,
       0x2A,
       0,
       0,
       false},
      {"weekly digit 7 names no weekday", {"W", "1", {"7", "2"}}, 2, 1, 0x04, 0, 0, false},
      {"weekly without digits", {"W", "1", {"x", "-"}}, 1, 1, 0, 0, 0, true},
      {"daily every 3", {"D", "3", {}}, 1, 3, 0, 0, 0, false},
      {"interval 0 and text read as 1", {"D", "abc", {}}, 1, 1, 0, 0, 0, false},
      {"interval cut to 16 bits", {"D", "65539", {}}, 1, 3, 0, 0, 0, false},
      {"by date", {"MD", "1", {"31"}}, 3, 1, 0, 0, 31, false},
      {"by date from the end", {"MD", "1", {"0"}, true}, 3, 1, 0, 0, 31, false},
      {"by date without entries", {"MD", "1", {}}, 1, 1, 0, 0, 0, true},
      {"second Wednesday", {"MP", "1", {"2.3"}}, 3, 1, 0x08, 2, 0, false},
      {"last Monday from the end", {"MP", "1", {"0.1"}, true}, 3, 1, 0x02, 5, 0, false},
      {"week digit 4 from the end", {"MP", "1", {"4.1"}, true}, 3, 1, 0x02, 1, 0, false},
      {"no week digit", {"MP", "1", {"x.2"}}, 3, 1, 0x04, 1, 0, false},
      {"custom", {"C", "1", {"1"}}, 1, 1, 0, 0, 0, true},
      {"no unit", {"", "", {}}, 1, 1, 0, 0, 0, true},
  };
  const notes::TIMEDATE start = eastern(2006, 1, 12, 9);
  const notes::TIMEDATE end = eastern(2007, 1, 12, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalRptPattern p;
    ASSERT_EQ(parse(c.rule, start, end, &p), 1);
    EXPECT_EQ(p._unit, c.unit);
    EXPECT_EQ(p._interval, c.interval);
    EXPECT_EQ(p._weekdays, c.weekdays);
    EXPECT_EQ(p._weekOfMonth, c.weekOfMonth);
    EXPECT_EQ(p._dayOfMonth, c.dayOfMonth);
    // For a single-day rule the parsed end is the start itself; otherwise it is the end passed in.
    EXPECT_EQ(TimeDate(p._end) == TimeDate(c.single ? start : end), true);
  }
  CalRptPattern yearly;
  ASSERT_EQ(parse({"YD", "1", {"3.4"}}, eastern(2006, 2, 28, 22), end, &yearly), 1);
  // 22:00 local is already 1 March in GMT: day and month are local.
  EXPECT_EQ(yearly._month, 2);
  EXPECT_EQ(yearly._dayOfMonth, 28);
  EXPECT_EQ(yearly._weekOfMonth, 3);
  // Weekday digit 4 sets bit 4, 0x10.
  EXPECT_EQ(yearly._weekdays, 0x10u);

  // The units are matched exactly, so lowercase "d" and the longer forms are rejected along with
  // unknown ones.
  for (const char* unit : {"Q", "d", "WEEKLY", "M"}) {
    CalRptPattern p;
    EXPECT_EQ(parse({unit, "1", {"1"}}, start, end, &p), 0) << unit;
  }
  // This parent has no start date, so the rule cannot be parsed even though its unit is valid.
  CalendarDocument noStart(_mail, _stateDb);
  ASSERT_EQ(noStart.Create(), notes::NOERROR);
  ASSERT_EQ(noStart.SetTextProperty("RepeatUnit", "D"), notes::NOERROR);
  CalRptPattern p;
  EXPECT_EQ(ParseRepeatRule(noStart, &p, end), 0);
}

TEST_F(RepeatRuleTest, NextOccurrence) {
  CalRptPattern daily;
  ASSERT_EQ(parse({"D", "3", {}}, eastern(2006, 1, 12, 9), eastern(2007, 1, 1, 0), &daily), 1);
  // s is reused below because the weekly rule starts on the same day.
  const std::uint32_t s = daily.startDay();
  EXPECT_EQ(s, dateToJulian(2006, 1, 12));
  // From s + 1, the next day on the three-day step is s + 3. A day before the start gives the
  // start itself.
  EXPECT_EQ(daily.NextOccurrence(s + 1), s + 3);
  EXPECT_EQ(daily.NextOccurrence(1), s);
  EXPECT_FALSE(daily.IsOccurrence(s - 3));

  // Every two weeks, Tuesday and Thursday, from Thursday 12 January 2006.
  CalRptPattern weekly;
  ASSERT_EQ(parse({"W", "2", {"2", "4"}}, eastern(2006, 1, 12, 9), eastern(2007, 1, 1, 0), &weekly), 1);
  // s + 12 is Tuesday 24 January. Tuesday 17 January (s + 5) falls in the skipped week.
  EXPECT_EQ(weekly.NextOccurrence(s + 1), s + 12);
  EXPECT_TRUE(weekly.IsOccurrence(s + 14));
  EXPECT_FALSE(weekly.IsOccurrence(s + 5));
  EXPECT_EQ(weekly.NextOccurrence(s + 13), s + 14);
}

TEST_F(RepeatRuleTest, Expansions) {
  using Dates = std::vector<std::string>;
  // The 31st falls on the last day of shorter months.
  EXPECT_EQ(expand({"MD", "1", {"31"}}, eastern(2007, 12, 31, 9), eastern(2008, 5, 31, 0)),
            (Dates{"2007-12-31", "2008-01-31", "2008-02-29", "2008-03-31", "2008-04-30", "2008-05-31"}));
  EXPECT_EQ(expand({"MD", "1", {"31"}}, eastern(2006, 1, 31, 9), eastern(2006, 3, 31, 0)),
            (Dates{"2006-01-31", "2006-02-28", "2006-03-31"}));
  // Week 5: the fifth Monday where the month has one, else the fourth.
  EXPECT_EQ(expand({"MP", "1", {"5.1"}}, eastern(2006, 1, 30, 9), eastern(2006, 5, 31, 0)),
            (Dates{"2006-01-30", "2006-02-27", "2006-03-27", "2006-04-24", "2006-05-29"}));
  // 29 February: 28 February in the other years.
  EXPECT_EQ(expand({"YD", "1", {}}, eastern(2004, 2, 29, 9), eastern(2008, 12, 31, 0)),
            (Dates{"2004-02-29", "2005-02-28", "2006-02-28", "2007-02-28", "2008-02-29"}));
  // Rules without a usable rule: the start day alone.
  for (const Rule& single :
       {Rule{"C", "1", {}}, Rule{"", "", {}}, Rule{"MD", "1", {}}, Rule{"W", "1", {"z"}}}) {
    EXPECT_EQ(expand(single, eastern(2006, 1, 12, 9), eastern(2006, 12, 31, 0)), Dates{"2006-01-12"})
        << single.unit;
  }
  // The end counts whole days; an end before the start gives nothing.
  EXPECT_EQ(expand({"D", "1", {}}, eastern(2006, 1, 12, 9), eastern(2006, 1, 14, 0, 1)).size(), 3u);
  // The end's day is before the start's day.
  EXPECT_TRUE(expand({"D", "1", {}}, eastern(2006, 1, 12, 9), eastern(2006, 1, 11, 23)).empty());
  // An end on the start day: nothing when the start is not an occurrence.
  EXPECT_TRUE(expand({"W", "1", {"1"}}, eastern(2006, 1, 12, 9), eastern(2006, 1, 12, 23)).empty());
}

TEST_F(RepeatRuleTest, RulesThatNameNoDayHaveNoOccurrences) {
  const notes::TIMEDATE start = eastern(2006, 1, 12, 9);
  const notes::TIMEDATE end = eastern(2006, 12, 31, 0);
  // Each rule parses with 1 but names no day: week 0 without from-the-end, no weekday part,
  // weekday 8, date 0 without from-the-end, and weekday 7. This differs from a date rule with no
  // entries, which falls back to the start day alone.
  for (const Rule& rule : {Rule{"MP", "1", {"0.2"}}, Rule{"MP", "1", {"2"}}, Rule{"MP", "1", {"2.8"}},
                           Rule{"MD", "1", {"0"}}, Rule{"YD", "1", {"2.7"}}}) {
    SCOPED_TRACE(rule.unit + " " + rule.adjust.front());
    CalRptPattern p;
    ASSERT_EQ(parse(rule, start, end, &p), 1);
    // NextOccurrence returns 0 when there is no occurrence, and ExpandOccurrences returns false.
    EXPECT_EQ(p.NextOccurrence(p.startDay()), 0u);
    EXPECT_FALSE(p.IsOccurrence(p.startDay() + 30));
    std::list<notes::TIMEDATE> times;
    EXPECT_FALSE(p.ExpandOccurrences(&times));
  }
}

TEST_F(RepeatRuleTest, AllDayStartsAtLocalMidnightAndTimesKeepTheirWallClock) {
  // All-day events ("2") and anniversaries ("1") alike.
  for (const char* type : {"2", "1"}) {
    SCOPED_TRACE(type);
    CalRptPattern allDay;
    ASSERT_EQ(parse({"D", "1", {}, false, type}, eastern(2006, 3, 30, 15), eastern(2006, 4, 3, 0), &allDay),
              1);
    // The 15:00 start is moved to 00:00 of the same local day.
    TimeDate start = LocalCopy(allDay._start);
    EXPECT_EQ(start.GetTicks(), 0u);
    EXPECT_EQ(start.GetDay(), 30);
  }

  // Across the change on Sunday 2 April 2006: 09:00 local, 14:00 then 13:00 GMT.
  CalRptPattern daily;
  ASSERT_EQ(parse({"D", "1", {}}, eastern(2006, 4, 1, 9), eastern(2006, 4, 3, 0), &daily), 1);
  std::list<notes::TIMEDATE> times;
  ASSERT_TRUE(daily.ExpandOccurrences(&times));
  ASSERT_EQ(times.size(), 3u);
  std::vector<std::uint32_t> gmtHours;
  for (const notes::TIMEDATE& t : times) {
    // 360000 hundredths make an hour. Every occurrence keeps 09:00 local, so the GMT hour drops by
    // one after the change.
    gmtHours.push_back(TimeDate(t).GetTicks() / 360000u);
    EXPECT_EQ(LocalCopy(t).GetTicks(), 9u * 360000u);
  }
  EXPECT_EQ(gmtHours, (std::vector<std::uint32_t>{14, 13, 13}));
}

TEST(RepeatRuleArithmetic, NormalizeMonthAndLowestWeekday) {
  struct Case {
    int month, year, wantMonth, wantYear;
  };
  // The month is brought into 1 to 12 and the years are carried: 25 of 2006 is 1 of 2008, 0 is 12
  // of 2005, and -12 is 12 of 2004.
  for (const Case& c : {Case{13, 2006, 1, 2007}, Case{0, 2006, 12, 2005}, Case{12, 2006, 12, 2006},
                        Case{25, 2006, 1, 2008}, Case{-11, 2006, 1, 2005}, Case{-12, 2006, 12, 2004}}) {
    int month = c.month;
    int year = c.year;
    NormalizeMonth(&month, &year);
    EXPECT_EQ(month, c.wantMonth) << c.month;
    EXPECT_EQ(year, c.wantYear) << c.month;
  }
  // Gives the position of the lowest set bit: 0x2A gives 1, 0x180 gives 7, and an empty mask gives
  // 8.
  EXPECT_EQ(LowestWeekday(0), 8);
  EXPECT_EQ(LowestWeekday(0x2A), 1);
  EXPECT_EQ(LowestWeekday(0x180), 7);
}

}  // namespace qvnotes::test
