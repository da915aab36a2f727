// Decoded repeat rules against libical's expansion of the same rule, over
// several years of daylight-saving changes in New York (and the published
// daily example in Los Angeles): every occurrence's UTC start as libical
// computes it must be what our zone rule gives for its local time, the
// series must end on the day its pattern names (with `until` that day's
// local midnight in UTC), and every deleted start must be an occurrence.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qvexch/recurrence_pattern.h"
#include "qvexch/zone_time.h"
#include "recurrence_blob_builder.h"
#include "win/testing/time_zone_keys.h"

namespace qvexch::test {
namespace {

using win::testing::transition;

TimeZoneRule rule(std::int32_t bias, win::SYSTEMTIME standard, win::SYSTEMTIME daylight) {
  TimeZoneRule r;
  r.bias = bias;
  r.daylightBias = -60;
  r.standardDate = standard;
  r.daylightDate = daylight;
  return r;
}

// New York since 2007; Los Angeles before 2007, as the published example's
// structure holds it (April and May agree with today's rules).
const TimeZoneRule kNewYork = rule(300, transition(11, 0, 1, 2), transition(3, 0, 2, 2));
const TimeZoneRule kOldPacific = rule(480, transition(10, 0, 5, 2), transition(4, 0, 1, 2));

struct Series {
  const char* name;
  const char* zone;  // libical's
  const TimeZoneRule* rule;
  int year, month, day, hour, minute;  // the first occurrence, local
  PatternBlob blob;
};

PatternBlob pattern(std::uint16_t frequency, std::uint16_t type, std::uint32_t period,
                    std::vector<std::uint32_t> specific, std::uint32_t count, std::uint32_t endDate,
                    std::vector<std::uint32_t> deleted, std::uint32_t firstDateTime = 0) {
  PatternBlob b;
  b.frequency = frequency;
  b.patternType = type;
  b.period = period;
  b.specific = std::move(specific);
  b.occurrences = count;
  b.endDate = endDate;
  b.deleted = std::move(deleted);
  b.firstDateTime = firstDateTime;
  return b;
}

const Series kSeries[] = {
    {"Monday and Wednesday, two years", "America/New_York", &kNewYork, 2010, 1, 4, 9, 30,
     pattern(0x200B, 1, 1, {0x0A}, 200, dayMinutes(2011, 11, 30),
             {dayMinutes(2010, 3, 15), dayMinutes(2010, 11, 8), dayMinutes(2011, 7, 6)})},
    {"every other Tuesday and Thursday", "America/New_York", &kNewYork, 2010, 2, 2, 14, 0,
     pattern(0x200B, 1, 2, {0x14}, 80, dayMinutes(2011, 8, 4), {})},
    {"last Friday of the month, four years", "America/New_York", &kNewYork, 2010, 1, 29, 8, 0,
     pattern(0x200C, 3, 1, {0x20, 5}, 48, dayMinutes(2013, 12, 27), {dayMinutes(2011, 3, 25)})},
    {"the 15th every two months", "America/New_York", &kNewYork, 2010, 1, 15, 10, 0,
     pattern(0x200C, 2, 2, {15}, 24, dayMinutes(2013, 11, 15), {})},
    {"every three days late in the evening", "America/New_York", &kNewYork, 2010, 10, 1, 23, 30,
     pattern(0x200A, 0, 3 * 1440, {}, 300, dayMinutes(2013, 3, 16),
             {dayMinutes(2011, 3, 12), dayMinutes(2013, 3, 10)})},
    {"the second Sunday of March, the day of the change", "America/New_York", &kNewYork, 2010, 3, 14, 9, 0,
     pattern(0x200D, 3, 12, {0x01, 2}, 5, dayMinutes(2014, 3, 9), {dayMinutes(2012, 3, 11)}, 59 * 1440)},
    {"every weekday", "America/New_York", &kNewYork, 2012, 10, 29, 7, 0,
     pattern(0x200A, 1, 1, {0x3E}, 120, dayMinutes(2013, 4, 12), {})},
    {"the published daily example", "America/Los_Angeles", &kOldPacific, 2011, 4, 7, 8, 0,
     pattern(0x200A, 0, 3 * 1440, {}, 10, dayMinutes(2011, 5, 4),
             {dayMinutes(2011, 4, 19), dayMinutes(2011, 4, 22)})},
};

// The decoded rule as an RRULE.
std::string rruleOf(const RecurrenceRule& r) {
  static const char* kDays[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  auto days = [&r](const std::string& position) {
    std::string out;
    for (int d = 0; d < 7; ++d) {
      if ((r.dayMask & (1u << d)) == 0) continue;
      out += (out.empty() ? "" : ",") + position + kDays[d];
    }
    return out;
  };
  const std::string week = std::to_string(r.weekOfMonth);
  std::string text;
  switch (r.frequency) {
    case 0:
      text = "FREQ=DAILY";
      break;
    case 1:
      text = "FREQ=WEEKLY;WKST=SU;BYDAY=" + days("");
      break;
    case 2:
      text = "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(r.dayOfMonth);
      break;
    case 3:
      text = "FREQ=MONTHLY;BYDAY=" + days(week);
      break;
    case 4:
      text = "FREQ=YEARLY;BYMONTH=" + std::to_string(r.month) + ";BYMONTHDAY=" + std::to_string(r.dayOfMonth);
      break;
    case 5:
      text = "FREQ=YEARLY;BYMONTH=" + std::to_string(r.month) + ";BYDAY=" + days(week);
      break;
    default:
      return "";
  }
  return text + ";INTERVAL=" + std::to_string(r.interval) + ";COUNT=" + std::to_string(r.count);
}

struct Occurrence {
  icaltimetype local;
  std::uint32_t utc;
};

std::vector<Occurrence> icalExpansion(const Series& s, const std::string& rrule) {
  icaltimezone* zone = icaltimezone_get_builtin_timezone(s.zone);
  EXPECT_NE(zone, nullptr);
  icaltimetype start = icaltime_null_time();
  start.year = s.year;
  start.month = s.month;
  start.day = s.day;
  start.hour = s.hour;
  start.minute = s.minute;
  start = icaltime_set_timezone(&start, zone);
  icalrecurrencetype recurrence = icalrecurrencetype_from_string(rrule.c_str());
  icalrecur_iterator* it = icalrecur_iterator_new(recurrence, start);
  EXPECT_NE(it, nullptr);
  std::vector<Occurrence> out;
  for (icaltimetype t = icalrecur_iterator_next(it); it != nullptr && !icaltime_is_null_time(t);
       t = icalrecur_iterator_next(it)) {
    out.push_back({t, static_cast<std::uint32_t>(icaltime_as_timet_with_zone(t, zone))});
  }
  if (it != nullptr) icalrecur_iterator_free(it);
  return out;
}

TEST(RecurrenceAgainstLibical, DecodedRulesExpandAsThePatternSays) {
  for (const Series& s : kSeries) {
    SCOPED_TRACE(s.name);
    win::SYSTEMTIME startOfDay;
    startOfDay.wHour = static_cast<win::WORD>(s.hour);
    startOfDay.wMinute = static_cast<win::WORD>(s.minute);
    RecurrencePattern decoded;
    ASSERT_TRUE(decodeRecurrencePattern(s.blob.bytes(), *s.rule, startOfDay, "test", &decoded));
    const std::string rrule = rruleOf(decoded.rule);
    ASSERT_FALSE(rrule.empty());
    const std::vector<Occurrence> occurrences = icalExpansion(s, rrule);
    ASSERT_EQ(occurrences.size(), s.blob.occurrences);

    // Every start, across the changes of these years, converts as libical's does.
    for (const Occurrence& o : occurrences) {
      win::SYSTEMTIME local;
      local.wYear = static_cast<win::WORD>(o.local.year);
      local.wMonth = static_cast<win::WORD>(o.local.month);
      local.wDay = static_cast<win::WORD>(o.local.day);
      local.wHour = static_cast<win::WORD>(o.local.hour);
      local.wMinute = static_cast<win::WORD>(o.local.minute);
      std::uint32_t utc = 0;
      ASSERT_TRUE(localTimeToUtcSeconds(local, *s.rule, &utc));
      EXPECT_EQ(utc, o.utc) << o.local.year << "-" << o.local.month << "-" << o.local.day;
    }

    // The series ends on the pattern's end date, and until is its local midnight.
    icaltimetype last = occurrences.back().local;
    last.hour = last.minute = last.second = 0;
    EXPECT_EQ(decoded.rule.until, static_cast<std::uint32_t>(icaltime_as_timet_with_zone(
                                      last, icaltimezone_get_builtin_timezone(s.zone))));

    // Each deleted start is one of the occurrences.
    EXPECT_EQ(decoded.deletedStarts.size(), s.blob.deleted.size());
    for (std::uint32_t start : decoded.deletedStarts) {
      EXPECT_TRUE(std::any_of(occurrences.begin(), occurrences.end(), [start](const Occurrence& o) {
        return o.utc == start;
      })) << start;
    }
  }
}

}  // namespace
}  // namespace qvexch::test
