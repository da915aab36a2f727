// Fixtures dated relative to the day they are loaded, and recurrence
// patterns written field by field: loaded, dumped back, and the blobs read
// with the tests' own reader of the published layout.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "mapi/fixture.h"
#include "recurrence_blob.h"
#include "win/testing/temp_folder.h"

namespace mapi::test {
namespace {

using nlohmann::json;

// Minutes since 1601 of a "YYYY-MM-DD" day's midnight.
std::uint32_t dayMinutes(const std::string& day) {
  // The zeroed tm leaves the clock fields at midnight and tm_isdst at 0, and timegm reads the
  // fields as UTC, so the local zone plays no part. The text must hold the year, month and day at
  // offsets 0, 5 and 8; std::stoi throws on a field that does not start with a digit. Only those
  // ten characters are read, so a dumped "YYYY-MM-DDT..." time works too.
  std::tm t{};
  t.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  t.tm_mday = std::stoi(day.substr(8, 2));
  // 11644473600 seconds separate 1601-01-01 from 1970-01-01, so "1970-01-01" gives 0 + 194074560
  // minutes. Days before 1970, such as "1601-05-01", have a negative timegm result that still
  // divides into whole minutes. The uint32 cast holds minute counts up to about the year 9767.
  return static_cast<std::uint32_t>((timegm(&t) / 60) + 11644473600LL / 60);
}

// Days since 1970 of a "YYYY-MM-DD" day, and of the UTC day now.
std::int64_t unixDay(const std::string& day) { return dayMinutes(day) / 1440 - 134774; }
// Integer division of the UTC seconds counts whole days since 1970, so every reading within one
// UTC day gives the same number.
std::int64_t unixDayNow() { return static_cast<std::int64_t>(std::time(nullptr)) / 86400; }

// Each pair of characters is read as one hexadecimal byte; a trailing odd character is dropped and
// an empty string gives no bytes. Spaces are not skipped, so the text must be plain hex digits.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Wraps the messages as the only folder, "Calendar", of the only mailbox "a", which belongs to
// user "A". That layout is why error paths in these tests start with
// "mailboxes[0].folders[0].messages[0]".
json calendarWith(const json& messages) {
  return {{"users", {{{"dn", "/o=x/cn=a"}, {"name", "A"}, {"mailbox", "a"}}}},
          {"mailboxes", {{{"name", "a"}, {"folders", {{{"path", "Calendar"}, {"messages", messages}}}}}}}};
}

// Each load or refusal gets its own numbered subfolder of one temporary folder, so cases never see
// each other's files. dayText reads _loadDay, which loadAndDump sets, so it is only meaningful
// after a load.
class RelativeFixture : public ::testing::Test {
 protected:
  // The messages of the calendar after a load and a dump. The day the load
  // counted from (a day between the clock's readings before and after it,
  // which differ only when the load runs over midnight) is read back from a
  // message of another folder dated "today".
  json loadAndDump(const json& messages) {
    std::string error;
    // The counter is shared with refusal, and the "data" and "bad" prefixes differ, so every
    // folder made in one test is new.
    const auto folder = _temp.path() / ("data" + std::to_string(_loads++));
    json loaded = calendarWith(messages);
    // The extra folder is appended after "Calendar", so the calendar stays folders[0] and its
    // error paths are unchanged.
    loaded["mailboxes"][0]["folders"].push_back(
        {{"path", "Load day"}, {"messages", {{{"created", "todayT00:00:00Z"}}}}});
    // The clock is read before and after the load because the load counts "today" from its own
    // reading; the true load day lies between first and last.
    const std::int64_t first = unixDayNow();
    EXPECT_TRUE(fixture::loadFixture(loaded.dump(), folder, &error)) << error;
    const std::int64_t last = unixDayNow();
    std::string dumped;
    EXPECT_TRUE(fixture::dumpDataFolder(folder, &dumped, &error)) << error;
    const json all = json::parse(dumped);
    json calendar = json::array();
    bool found = false;
    // Folders are found by path, not by position, so any order in the dump works.
    for (const json& f : all["mailboxes"][0]["folders"]) {
      if (f["path"] == "Calendar") {
        calendar = f["messages"];
        found = true;
      }
      if (f["path"] == "Load day") {
        // unixDay reads only the date part of the dumped "YYYY-MM-DDT00:00:00Z".
        _loadDay = unixDay(f["messages"][0]["created"].get<std::string>());
        EXPECT_TRUE(first <= _loadDay && _loadDay <= last) << dumped;
      }
    }
    // With no calendar in the dump, the empty array starts the caller's size checks at zero, so
    // they fail there and not on a missing key.
    if (!found) ADD_FAILURE() << "no calendar in " << dumped;
    return calendar;
  }
  // The UTC day `days` from the last load's day ("YYYY-MM-DD"); from that
  // week's Monday with `monday`.
  [[nodiscard]] std::string dayText(int days, bool monday = false) const {
    // Before any load _loadDay is -1, which would give 1969-12-31.
    auto at = static_cast<std::time_t>(_loadDay * 86400);
    std::tm t{};
    gmtime_r(&at, &t);
    // (tm_wday + 6) % 7 counts days since Monday: Sunday 0 gives 6, Monday 1 gives 0, Wednesday 3
    // gives 2. With a Wednesday load, dayText(1, true) steps back 2 days to Monday and forward 1
    // day to Tuesday.
    if (monday) days -= (t.tm_wday + 6) % 7;
    // The weekday is taken again after the shift because the new day may fall in another month or
    // year.
    at += static_cast<std::time_t>(days) * 86400;
    gmtime_r(&at, &t);
    // "YYYY-MM-DD" needs 11 bytes with its terminator, so 16 is enough.
    char text[16];
    (void)std::strftime(text, sizeof text, "%Y-%m-%d", &t);
    return text;
  }
  // Besides the failure, the load must leave no mailbox file behind, so a refused fixture writes
  // nothing. The error text is returned for the caller to search.
  std::string refusal(const json& messages) {
    std::string error;
    const auto folder = _temp.path() / ("bad" + std::to_string(_loads++));
    EXPECT_FALSE(fixture::loadFixture(calendarWith(messages).dump(), folder, &error)) << messages.dump();
    EXPECT_FALSE(std::filesystem::exists(folder / "mailboxes" / "a.db")) << messages.dump();
    return error;
  }

  // TempFolder comes from the shared win::testing helpers. All numbered load folders sit under it,
  // made fresh for each test.
  win::testing::TempFolder _temp{"qv-mapi-relative"};
  int _loads = 0;
  // -1 marks that no load has run yet.
  std::int64_t _loadDay = -1;
};

// Tokyo: nine hours ahead of UTC (a bias of -540 minutes), no daylight saving.
const std::string kTokyoZone =
    "E4FDFFFF 00000000 C4FFFFFF 0000 00000000000000000000000000000000 0000 00000000000000000000000000000000";

// Three relative forms are covered: "today-1", "today+3" and "today" count from the load day, and
// "monday+8" counts from that week's Monday (next week's Tuesday). The time of day is kept as
// written.
TEST_F(RelativeFixture, TimesNamedFromTodayOrMondayBecomeThatDay) {
  const json messages = loadAndDump({{{"created", "today-1T08:00:00Z"},
                                      {"props",
                                       {{"PidLidAppointmentStartWhole", "today+3T15:00:00Z"},
                                        {"PidLidAppointmentEndWhole", "monday+8T09:30:00Z"},
                                        {"PidLidClipStart", "todayT00:00:00Z"}}}}});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["created"], dayText(-1) + "T08:00:00Z");
  EXPECT_EQ(messages[0]["props"]["PidLidAppointmentStartWhole"], dayText(3) + "T15:00:00Z");
  EXPECT_EQ(messages[0]["props"]["PidLidAppointmentEndWhole"], dayText(8, true) + "T09:30:00Z");
  EXPECT_EQ(messages[0]["props"]["PidLidClipStart"], dayText(0) + "T00:00:00Z");

  // Every refused time below is looked for in two places. In a property, the error must name the
  // property's path. In "created", the error must give the reason.
  const std::string at = "mailboxes[0].folders[0].messages[0].";
  // Covered here: a sign with no digits, digits with no sign, an offset too long, an offset beyond
  // the 100000-day limit, an hour of 25, and a date with no time.
  for (const auto& [time, reason] : std::vector<std::pair<std::string, std::string>>{
           {"today+T10:00:00Z", "bad relative date"},
           {"today3T10:00:00Z", "bad relative date"},
           {"monday-1234567T10:00:00Z", "bad relative date"},
           {"today+100001T10:00:00Z", "more than 100000 days away"},
           {"today+3T25:00:00Z", "no such time"},
           {"today+3", "time is not YYYY-MM-DDTHH:MM:SSZ"},
       }) {
    EXPECT_NE(refusal({{{"props", {{"PidLidAppointmentStartWhole", time}}}}})
                  .find(at + "props.PidLidAppointmentStartWhole: "),
              std::string::npos)
        << time;
    EXPECT_NE(refusal({{{"created", time}}}).find(reason), std::string::npos) << time;
  }
}

// The weekly pattern is given as named fields in Tokyo time. The load must write the pattern blob
// and also the appointment's start and end, derived from the first occurrence.
TEST_F(RelativeFixture, AWeeklySeriesWrittenFieldByFieldHasItsDeletionsAndItsException) {
  const json messages = loadAndDump({{{"props",
                                       {{"PidLidTimeZoneStruct", kTokyoZone},
                                        {"PidLidAppointmentRecur",
                                         {{"frequency", "weekly"},
                                          {"days", {"tuesday", "thursday"}},
                                          {"start", "monday"},
                                          {"startTime", "10:00"},
                                          {"endTime", "11:30"},
                                          {"deleted", {"monday+10"}},
                                          {"exceptions",
                                           {{{"date", "monday+8"},
                                             {"start", "monday+8T14:00"},
                                             {"end", "monday+8T15:00"},
                                             {"subject", "Team meeting (moved)"},
                                             {"location", "Room 2"},
                                             {"busyStatus", 1}}}}}}}}}});
  ASSERT_EQ(messages.size(), 1u);
  const json& props = messages[0]["props"];
  // The first occurrence is this week's Tuesday, 10:00 in Tokyo: 01:00 UTC.
  EXPECT_EQ(props["PidLidAppointmentStartWhole"], dayText(1, true) + "T01:00:00Z");
  // The end is 11:30 in Tokyo, nine hours ahead: 02:30 UTC on the same Tuesday.
  EXPECT_EQ(props["PidLidAppointmentEndWhole"], dayText(1, true) + "T02:30:00Z");

  auto blob = readRecurrenceBlob(fromHex(props["PidLidAppointmentRecur"].get<std::string>()));
  ASSERT_TRUE(blob.has_value()) << props["PidLidAppointmentRecur"];
  // The cases of the next test show 0x200A for daily, 0x200B for weekly, 0x200C for monthly and
  // 0x200D for yearly.
  EXPECT_EQ(blob->recurFrequency, 0x200B);
  EXPECT_EQ(blob->patternType, 1);
  // A weekly period counts weeks: every week gives 1.
  EXPECT_EQ(blob->period, 1u);
  ASSERT_EQ(blob->patternSpecific.size(), 1u);
  EXPECT_EQ(blob->patternSpecific[0], 0x14u);  // Tuesday | Thursday
  EXPECT_EQ(blob->endType, 0x2023u);           // never ends
  // startDate is the first occurrence's day at 00:00, compared as minutes since 1601 rendered as
  // text.
  EXPECT_EQ(minutesText(blob->startDate), dayText(1, true) + " 00:00");
  // The series never ends, so the end date is this fixed value, whatever day the test runs.
  EXPECT_EQ(blob->endDate, 0x5AE980DFu);
  // The week's Sunday, as the first day of the week.
  EXPECT_EQ(blob->firstDateTime, (dayMinutes(dayText(-1, true))) % 10080);
  // The offsets are minutes after local midnight, Tokyo time: 10:00 gives 600, 11:30 gives 690.
  // They are not UTC.
  EXPECT_EQ(blob->startTimeOffset, 600u);
  EXPECT_EQ(blob->endTimeOffset, 690u);
  // The changed occurrence counts as deleted too; both lists ascend.
  ASSERT_EQ(blob->deletedInstanceDates.size(), 2u);
  // "monday+8" is next week's Tuesday, the moved occurrence.
  EXPECT_EQ(minutesText(blob->deletedInstanceDates[0]), dayText(8, true) + " 00:00");
  // "monday+10" is next week's Thursday, the deleted one.
  EXPECT_EQ(minutesText(blob->deletedInstanceDates[1]), dayText(10, true) + " 00:00");
  ASSERT_EQ(blob->modifiedInstanceDates.size(), 1u);
  EXPECT_EQ(minutesText(blob->modifiedInstanceDates[0]), dayText(8, true) + " 00:00");
  ASSERT_EQ(blob->exceptions.size(), 1u);
  const RecurrenceException& moved = blob->exceptions[0];
  EXPECT_EQ(moved.overrideFlags, 0x0031);
  // The exception's start and end are local Tokyo times, as written in its fields, not UTC.
  EXPECT_EQ(minutesText(moved.startDateTime), dayText(8, true) + " 14:00");
  EXPECT_EQ(minutesText(moved.endDateTime), dayText(8, true) + " 15:00");
  // The original start is where the occurrence would have been: its day at the series' 10:00.
  EXPECT_EQ(minutesText(moved.originalStartDate), dayText(8, true) + " 10:00");
  EXPECT_EQ(moved.subject, "Team meeting (moved)");
  // The subject and location are each stored twice, narrow and wide, and both must match.
  EXPECT_EQ(moved.wideSubject, u"Team meeting (moved)");
  EXPECT_EQ(moved.location, "Room 2");
  EXPECT_EQ(moved.wideLocation, u"Room 2");
}

TEST_F(RelativeFixture, MonthlyDailyAndYearlyPatternsFindTheirOccurrences) {
  struct Case {
    json fields;
    std::uint16_t frequency;
    std::uint16_t type;
    std::vector<std::uint32_t> specific;
    std::uint32_t endType;
    std::uint32_t count;
  };
  // Every case needs a start and end time, so `with` merges them in; update would overwrite a
  // case's own keys of the same name.
  const json times = {{"startTime", "09:00"}, {"endTime", "09:30"}};
  auto with = [&times](json fields) {
    fields.update(times);
    return fields;
  };
  const std::vector<Case> cases = {
      // The last Friday of every month, from today on.
      {with({{"frequency", "monthly"},
             {"type", "monthNth"},
             {"days", {"friday"}},
             {"week", "last"},
             {"start", "today"}}),
       0x200C,
       3,
       {0x20, 5},
       0x2023,
       10},
      // Every other day, five times.
      {with({{"frequency", "daily"}, {"every", 2}, {"start", "today+1"}, {"count", 5}}),
       0x200A,
       0,
       {},
       0x2022,
       5},
      // The 31st, or the month's last day, every month until some 100 days on.
      {with({{"frequency", "monthly"}, {"dayOfMonth", 31}, {"start", "today"}, {"end", "today+100"}}),
       0x200C,
       2,
       {31},
       0x2021,
       0},
      {with({{"frequency", "yearly"}, {"type", "monthEnd"}, {"start", "today"}, {"count", 2}}),
       0x200D,
       4,
       {31},
       0x2022,
       2},
  };
  for (const Case& c : cases) {
    json message = {{"props", {{"PidLidTimeZoneStruct", kTokyoZone}, {"PidLidAppointmentRecur", c.fields}}}};
    const json loaded = loadAndDump(json::array({message}));
    ASSERT_EQ(loaded.size(), 1u);
    auto blob = readRecurrenceBlob(fromHex(loaded[0]["props"]["PidLidAppointmentRecur"].get<std::string>()));
    ASSERT_TRUE(blob.has_value()) << c.fields;
    EXPECT_EQ(blob->recurFrequency, c.frequency) << c.fields;
    EXPECT_EQ(blob->patternType, c.type) << c.fields;
    EXPECT_EQ(blob->patternSpecific, c.specific) << c.fields;
    EXPECT_EQ(blob->endType, c.endType) << c.fields;
    // A count of 0 means the case gives none; the series that runs to an end date is not checked
    // for one.
    if (c.count != 0) {
      EXPECT_EQ(blob->occurrenceCount, c.count) << c.fields;
    }
    // The series starts on its first occurrence, the day the appointment starts (Tokyo is ahead of UTC).
    const std::string start = loaded[0]["props"]["PidLidAppointmentStartWhole"].get<std::string>();
    // 09:00 in Tokyo is 00:00 UTC on the same date, so the start's date part is the local day of
    // the first occurrence.
    EXPECT_EQ(start.substr(11), "00:00:00Z") << c.fields;
    EXPECT_EQ(minutesText(blob->startDate), start.substr(0, 10) + " 00:00") << c.fields;
  }
  // Every other day five times: the fifth is eight days after the first.
  const json daily = loadAndDump(
      {{{"props", {{"PidLidTimeZoneStruct", kTokyoZone}, {"PidLidAppointmentRecur", cases[1].fields}}}}});
  auto blob = readRecurrenceBlob(fromHex(daily[0]["props"]["PidLidAppointmentRecur"].get<std::string>()));
  ASSERT_TRUE(blob.has_value());
  // A daily period is in minutes: every 2 days is 2 × 1440 = 2880.
  EXPECT_EQ(blob->period, 2880u);
  // Occurrences fall on days 0, 2, 4, 6 and 8 after the first, so the fifth is 8 × 1440 minutes
  // on.
  EXPECT_EQ(blob->endDate - blob->startDate, 8u * 1440u);
  // firstDateTime is the start's place within one period.
  EXPECT_EQ(blob->firstDateTime, blob->startDate % 2880u);
  // The last Friday: a Friday with no Friday a week later in its month.
  const json monthly = loadAndDump(
      {{{"props", {{"PidLidTimeZoneStruct", kTokyoZone}, {"PidLidAppointmentRecur", cases[0].fields}}}}});
  blob = readRecurrenceBlob(fromHex(monthly[0]["props"]["PidLidAppointmentRecur"].get<std::string>()));
  ASSERT_TRUE(blob.has_value());
  const std::string first = minutesText(blob->startDate);
  const std::string weekLater = minutesText(blob->startDate + 7 * 1440);
  // timegm fills tm_wday from the date, so the weekday of the first occurrence can be checked; 5
  // is Friday.
  std::tm t{};
  t.tm_year = std::stoi(first.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(first.substr(5, 2)) - 1;
  t.tm_mday = std::stoi(first.substr(8, 2));
  (void)timegm(&t);
  EXPECT_EQ(t.tm_wday, 5) << first;
  // If a week later lands in another month, no later Friday exists in the first one's month.
  EXPECT_NE(first.substr(5, 2), weekLater.substr(5, 2)) << first;
}

// Patterns as the published protocol's examples lay them out: a yearly
// period in months, the 31st falling on the last day of shorter months,
// and times of day from 00:00 to 23:59 (an end at 00:00 is the next day's).
TEST_F(RelativeFixture, PatternsLaidOutAsThePublishedExamples) {
  // period, firstDateTime and the offsets are raw blob numbers; the two dates are "YYYY-MM-DD"
  // text.
  struct Case {
    const char* name;
    json fields;
    std::uint32_t period;
    std::uint32_t firstDateTime;
    std::string startDate;
    std::string endDate;
    std::uint32_t startTime;
    std::uint32_t endTime;
  };
  // For yearly and monthly patterns, firstDateTime is the minutes from 1601-01-01 to the first of
  // a month in 1601 or 1602. For the daily case it is the start modulo 1440. Months without a 31st
  // fall back to their last day: 2009-02-28 and 2009-04-30.
  const std::vector<Case> cases = {
      {"yearly on 9 May, three times",
       {{"frequency", "yearly"}, {"dayOfMonth", 9}, {"start", "2008-05-09"}, {"count", 3}},
       12,
       dayMinutes("1601-05-01"),
       "2008-05-09",
       "2010-05-09",
       9 * 60,
       9 * 60 + 30},
      {"every second year",
       {{"frequency", "yearly"}, {"every", 2}, {"dayOfMonth", 9}, {"start", "2008-05-09"}, {"count", 2}},
       24,
       dayMinutes("1602-05-01"),
       "2008-05-09",
       "2010-05-09",
       9 * 60,
       9 * 60 + 30},
      {"the 31st of every month, four times",
       {{"frequency", "monthly"}, {"dayOfMonth", 31}, {"start", "2009-01-31"}, {"count", 4}},
       1,
       dayMinutes("1601-01-01"),
       "2009-01-31",
       "2009-04-30",
       9 * 60,
       9 * 60 + 30},
      {"the 31st every second month",
       {{"frequency", "monthly"}, {"every", 2}, {"dayOfMonth", 31}, {"start", "2009-02-01"}, {"count", 2}},
       2,
       dayMinutes("1601-02-01"),
       "2009-02-28",
       "2009-04-30",
       9 * 60,
       9 * 60 + 30},
      {"the last minute of the day to midnight",
       {{"frequency", "daily"},
        {"start", "2009-03-02"},
        {"count", 1},
        {"startTime", "23:59"},
        {"endTime", "00:00"}},
       1440,
       dayMinutes("2009-03-02") % 1440,
       "2009-03-02",
       "2009-03-02",
       23 * 60 + 59,
       24 * 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's own fields override these defaults, as the last case does with 23:59 to 00:00.
    json fields = {{"startTime", "09:00"}, {"endTime", "09:30"}};
    fields.update(c.fields);
    const json loaded = loadAndDump(
        {{{"props", {{"PidLidTimeZoneStruct", kTokyoZone}, {"PidLidAppointmentRecur", fields}}}}});
    ASSERT_EQ(loaded.size(), 1u);
    auto blob = readRecurrenceBlob(fromHex(loaded[0]["props"]["PidLidAppointmentRecur"].get<std::string>()));
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->period, c.period);
    EXPECT_EQ(blob->firstDateTime, c.firstDateTime);
    EXPECT_EQ(minutesText(blob->startDate), c.startDate + " 00:00");
    EXPECT_EQ(minutesText(blob->endDate), c.endDate + " 00:00");
    EXPECT_EQ(blob->startTimeOffset, c.startTime);
    EXPECT_EQ(blob->endTimeOffset, c.endTime);
  }
  // No hour 24.
  for (const char* time : {"24:00", "23:60"}) {
    // With an end time of 09:00, only the start time can be at fault.
    const json fields = {
        {"frequency", "daily"}, {"start", "2009-03-02"}, {"startTime", time}, {"endTime", "09:00"}};
    EXPECT_NE(
        refusal({{{"props", {{"PidLidTimeZoneStruct", kTokyoZone}, {"PidLidAppointmentRecur", fields}}}}})
            .find(".startTime: needs HH:MM"),
        std::string::npos)
        << time;
  }
}

TEST_F(RelativeFixture, APatternsFieldsAreCheckedWithTheirPathsBeforeAnythingIsWritten) {
  // Every reason is looked for under the pattern's own field path.
  const std::string at = "mailboxes[0].folders[0].messages[0].props.PidLidAppointmentRecur";
  const json weekly = {{"frequency", "weekly"},
                       {"days", {"tuesday"}},
                       {"start", "monday"},
                       {"startTime", "10:00"},
                       {"endTime", "11:00"}};
  // In the patch, a null value removes the field and any other value replaces it, so each case
  // changes one thing in an otherwise valid weekly pattern.
  auto changed = [&weekly](const json& patch) {
    json fields = weekly;
    for (const auto& [key, value] : patch.items()) {
      if (value.is_null())
        fields.erase(key);
      else
        fields[key] = value;
    }
    return fields;
  };
  // Every case is refused, and refusal checks that no mailbox file was written, so fields are
  // checked before anything is stored. Exceptions and deletions must fall on a real occurrence
  // within the count or end date, and must not name the same day twice.
  const std::vector<std::pair<json, std::string>> cases = {
      {changed({{"frequency", "hourly"}}), at + ".frequency: needs daily, weekly, monthly or yearly"},
      {changed({{"frequency", nullptr}}), at + ".frequency: missing"},
      {changed({{"colour", "red"}}), at + ".colour: unknown field"},
      {changed({{"days", {"tuesday", "someday"}}}), at + ".days[1]: needs a weekday name"},
      {changed({{"type", "monthNth"}}), at + ".type: monthNth does not go with weekly"},
      {changed({{"start", "2026-02-30"}}), at + ".start: no such date"},
      {changed({{"start", "tomorrow"}}), at + ".start: needs YYYY-MM-DD"},
      {changed({{"startTime", "25:00"}}), at + ".startTime: needs HH:MM"},
      {changed({{"every", 0}}), at + ".every: needs a whole number from 1 to 999"},
      {changed({{"end", "monday-7"}}), at + ".start: the series has no occurrence before its end"},
      {changed({{"end", "monday+30"}, {"count", 3}}), at + ".count: give end or count, not both"},
      {changed({{"deleted", {"monday+2"}}}), at + ".deleted[0]: the series has no occurrence that day"},
      {changed({{"exceptions",
                 {{{"date", "monday+9"}, {"start", "monday+9T14:00"}, {"end", "monday+9T15:00"}}}}}),
       at + ".exceptions[0].date: the series has no occurrence that day"},
      {changed({{"exceptions",
                 {{{"date", "monday+1"}, {"start", "monday+1T14:00"}, {"end", "monday+1T13:00"}}}}}),
       at + ".exceptions[0].end: before the start"},
      {changed({{"count", 2},
                {"exceptions",
                 {{{"date", "monday+15"}, {"start", "monday+15T14:00"}, {"end", "monday+15T15:00"}}}}}),
       at + ".exceptions[0].date: the series has no occurrence that day"},
      {changed({{"end", "monday+10"},
                {"exceptions",
                 {{{"date", "monday+15"}, {"start", "monday+15T14:00"}, {"end", "monday+15T15:00"}}}}}),
       at + ".exceptions[0].date: the series has no occurrence that day"},
      {changed({{"exceptions",
                 {{{"date", "monday+8"},
                   {"start", "monday+8T14:00"},
                   {"end", "monday+8T15:00"},
                   {"location", std::string(70000, 'x')}}}}}),
       at + ".exceptions[0].location: longer than the pattern holds (65534 characters)"},
      {changed({{"deleted", {"monday+8"}},
                {"exceptions",
                 {{{"date", "monday+8"}, {"start", "monday+8T14:00"}, {"end", "monday+8T15:00"}}}}}),
       at + ".exceptions[0].date: that occurrence is already deleted or changed"},
      {{{"frequency", "monthly"},
        {"type", "monthNth"},
        {"days", {"friday"}},
        {"week", 5},
        {"start", "today"},
        {"startTime", "10:00"},
        {"endTime", "11:00"}},
       at + ".week (or \"last\"): needs a whole number from 1 to 4"},
  };
  // On a mismatch the output shows both the fields and the full error.
  for (const auto& [fields, reason] : cases) {
    const std::string error =
        refusal({{{"props", {{"PidLidTimeZoneStruct", kTokyoZone}, {"PidLidAppointmentRecur", fields}}}}});
    EXPECT_NE(error.find(reason), std::string::npos) << fields << "\ngave: " << error;
  }
  // The start and end follow from the pattern only in a zone without daylight saving.
  const std::string start = "mailboxes[0].folders[0].messages[0].props.PidLidAppointmentStartWhole: missing";
  // Without any time zone, the start is reported missing. Only the start of the explanation is
  // matched.
  EXPECT_NE(refusal({{{"props", {{"PidLidAppointmentRecur", weekly}}}}})
                .find(start + " (it follows from the "
                              "pattern only with the "),
            std::string::npos);
  // This zone has daylight saving, as the refusal below expects.
  const std::string pacific =
      "E0010000 00000000 C4FFFFFF 0000 0000 0A00 0000 0500 0200 0000 0000 0000 0000 0000 0400 0000 0100 0200 "
      "0000 "
      "0000 0000";
  // With a daylight-saving zone, the explanation names the zone as the reason.
  EXPECT_NE(refusal({{{"props", {{"PidLidTimeZoneStruct", pacific}, {"PidLidAppointmentRecur", weekly}}}}})
                .find(start + " (it follows from the pattern only in a zone without daylight saving)"),
            std::string::npos);
  // Given, they are kept.
  const json kept = loadAndDump({{{"props",
                                   {{"PidLidTimeZoneStruct", pacific},
                                    {"PidLidAppointmentStartWhole", "monday+1T18:00:00Z"},
                                    {"PidLidAppointmentEndWhole", "monday+1T19:00:00Z"},
                                    {"PidLidAppointmentRecur", weekly}}}}});
  // When the times are given, they are kept as written; "monday+1" becomes this week's Tuesday.
  EXPECT_EQ(kept[0]["props"]["PidLidAppointmentStartWhole"], dayText(1, true) + "T18:00:00Z");
  // The raw form stays: hex of another type than a pattern is refused as before.
  EXPECT_NE(refusal({{{"props", {{"PidLidAppointmentRecur", 5}}}}}).find(at + ": needs hex text"),
            std::string::npos);
}

}  // namespace
}  // namespace mapi::test
