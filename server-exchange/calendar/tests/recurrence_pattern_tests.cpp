// The recurrence pattern: its mappings to the repeat rule, the ends of a
// series, deleted occurrences in UTC across daylight-saving changes, the
// pattern types that are skipped, short patterns, and the two published
// example patterns read from appointments of the MAPI stand-in.
#include "decode_fixture.h"
#include "qvexch/recurrence_pattern.h"
#include "qvexch/time_convert.h"
#include "qvexch/zone_time.h"
#include "recurrence_blob_builder.h"
#include "win/testing/time_zone_keys.h"

namespace qvexch::test {
namespace {

using win::testing::transition;

// Eastern time under the rules in force since 2007: daylight time from the
// second Sunday of March to the first Sunday of November.
TimeZoneRule usEastern() {
  // Bias counts minutes from local time to UTC: 300 makes standard time UTC-5, and the daylight
  // bias of -60 brings it to UTC-4.
  TimeZoneRule rule;
  rule.bias = 300;
  rule.daylightBias = -60;
  rule.standardDate = transition(11, 0, 1, 2);
  rule.daylightDate = transition(3, 0, 2, 2);
  return rule;
}

// Only hour and minute are set: the series' time of day, which the tests expect to be added to
// each date before it is converted to UTC.
win::SYSTEMTIME at(int hour, int minute) {
  win::SYSTEMTIME t;
  t.wHour = static_cast<win::WORD>(hour);
  t.wMinute = static_cast<win::WORD>(minute);
  return t;
}

// The fourth argument names the caller in any detail line; a failed decode is reported under the
// case's name, and the pattern is still returned so the case's own checks run.
RecurrencePattern decoded(const PatternBlob& blob, const char* what) {
  RecurrencePattern pattern;
  const auto bytes = blob.bytes();
  EXPECT_TRUE(decodeRecurrencePattern(bytes, usEastern(), at(9, 30), "test", &pattern)) << what;
  return pattern;
}

// In the rule's numbering, frequency 0 is daily through 5 yearly by Nth weekday. A daily Period of
// 2880 minutes / 1440 gives interval 2. Mask 0x3E (Monday to Friday, bit 0 being Sunday) turns
// daily into weekly, while 0x7E with Saturday stays daily. Monthly on the last Friday stores week
// 5 and comes out as -1.
TEST(RecurrencePattern, FrequenciesAndPatternTypesMapToTheRule) {
  struct Case {
    const char* what;
    PatternBlob blob;
    RecurrenceRule rule;  // until and count are not compared here
  };
  auto blob = [](std::uint16_t frequency, std::uint16_t type, std::uint32_t period,
                 std::vector<std::uint32_t> specific, std::uint32_t firstDateTime = 0) {
    PatternBlob b;
    b.frequency = frequency;
    b.patternType = type;
    b.period = period;
    b.specific = std::move(specific);
    b.firstDateTime = firstDateTime;
    return b;
  };
  auto rule = [](std::uint32_t frequency, std::uint32_t type, std::uint32_t interval, std::uint32_t dayMask,
                 std::uint32_t month, std::uint32_t dayOfMonth, std::int16_t week) {
    RecurrenceRule r;
    r.frequency = frequency;
    r.type = type;
    r.interval = interval;
    r.dayMask = dayMask;
    r.month = month;
    r.dayOfMonth = dayOfMonth;
    r.weekOfMonth = week;
    return r;
  };
  // Yearly cases take the month from FirstDateTime in minutes: 84960 is 59 days, past January's 31
  // and February's 28, so March; 243 days lands on 1 September; 365 days is twelve whole months
  // on, back to January. Period 12 gives interval 1.
  const Case cases[] = {
      {"daily every 2 days: Period counts minutes", blob(0x200A, 0, 2880, {}), rule(0, 1, 2, 0, 0, 0, 0)},
      {"daily every weekday: a weekly rule", blob(0x200A, 1, 1, {0x3E}), rule(1, 2, 1, 0x3E, 0, 0, 0)},
      {"daily with Saturday in the mask stays daily", blob(0x200A, 1, 1, {0x7E}),
       rule(0, 1, 1, 0x7E, 0, 0, 0)},
      {"weekly Monday, Thursday, Friday every 2 weeks", blob(0x200B, 1, 2, {0x32}),
       rule(1, 2, 2, 0x32, 0, 0, 0)},
      {"monthly on the 15th every 2 months", blob(0x200C, 2, 2, {15}), rule(2, 3, 2, 0, 0, 15, 0)},
      {"monthly on the last Friday", blob(0x200C, 3, 1, {0x20, 5}), rule(3, 3, 1, 0x20, 0, 0, -1)},
      {"monthly on the second Tuesday", blob(0x200C, 3, 1, {0x04, 2}), rule(3, 3, 1, 0x04, 0, 0, 2)},
      {"yearly on 10 March: 59 days into the year", blob(0x200D, 2, 12, {10}, 84960),
       rule(4, 4, 1, 0, 3, 10, 0)},
      {"yearly on the second Monday of September", blob(0x200D, 3, 24, {0x02, 2}, 243 * 1440),
       rule(5, 4, 1, 0x02, 9, 0, 2)},
      {"yearly from the first of January", blob(0x200D, 2, 12, {1}, 0), rule(4, 4, 1, 0, 1, 1, 0)},
      {"yearly, twelve whole months on: January again", blob(0x200D, 2, 12, {1}, 365 * 1440),
       rule(4, 4, 1, 0, 1, 1, 0)},
      {"an unknown frequency", blob(0x2010, 2, 3, {4}),
       rule(RecurrenceRule::kUnknownFrequency, 0, 3, 0, 0, 4, 0)},
  };
  for (const Case& c : cases) {
    const RecurrenceRule got = decoded(c.blob, c.what).rule;
    EXPECT_EQ(got.frequency, c.rule.frequency) << c.what;
    EXPECT_EQ(got.type, c.rule.type) << c.what;
    EXPECT_EQ(got.interval, c.rule.interval) << c.what;
    EXPECT_EQ(got.dayMask, c.rule.dayMask) << c.what;
    EXPECT_EQ(got.month, c.rule.month) << c.what;
    EXPECT_EQ(got.dayOfMonth, c.rule.dayOfMonth) << c.what;
    EXPECT_EQ(got.weekOfMonth, c.rule.weekOfMonth) << c.what;
  }
}

TEST(RecurrencePattern, TheEndOfASeries) {
  // The worked example: ten weekly Mondays ending on 15 March 2010, the day
  // after daylight time began; until is that day's local midnight in UTC.
  PatternBlob ten;
  // The default blob ends after a count (endType 0x2022), repeating on Mondays (mask 0x02);
  // 215218080 minutes is 15 March 2010.
  ten.endDate = 215218080;
  const RecurrencePattern afterTen = decoded(ten, "ten occurrences");
  EXPECT_EQ(afterTen.rule.count, 10u);
  // 15 March 2010 00:00 at UTC-4 is 04:00 UTC: 1268611200 + 14400 = 1268625600.
  EXPECT_EQ(afterTen.rule.until, 1268625600u);
  std::int32_t seriesEnd = 0;
  // seriesEnd is kept as a FILETIME and must convert to the same seconds as until.
  ASSERT_TRUE(fileTimeToTime(&afterTen.seriesEnd, &seriesEnd));
  EXPECT_EQ(seriesEnd, 1268625600);

  // Never ending, by either marker: no count, and an end date past 31 bits.
  for (std::uint32_t endType : {0x2023u, 0xFFFFFFFFu}) {
    PatternBlob endless;
    // Both markers clear count and until even though occurrences and an end date are still set in
    // the blob.
    endless.endType = endType;
    endless.occurrences = 10;
    endless.endDate = 0x5AE980DF;  // 31 December 4500
    const RecurrencePattern never = decoded(endless, "never ends");
    EXPECT_EQ(never.rule.count, 0u) << std::hex << endType;
    EXPECT_EQ(never.rule.until, 0u) << std::hex << endType;
  }

  // The count is the low 16 bits of OccurrenceCount.
  PatternBlob wide;
  // 0x10005 & 0xFFFF = 5.
  wide.occurrences = 0x10005;
  wide.endDate = 215218080;
  EXPECT_EQ(decoded(wide, "wide count").rule.count, 5u);
}

TEST(RecurrencePattern, DeletedOccurrencesStartAtTheSeriesTimeInUtc) {
  // 22 March 2010 is in daylight time (UTC-4), 11 January in standard time (UTC-5).
  PatternBlob blob;
  // 215228160 is 15 March plus 10080 minutes, one week, so 22 March: 09:30 EDT is 13:30 UTC,
  // 1269216000 + 48600 = 1269264600. 11 January at 09:30 EST is 14:30 UTC, 1263168000 + 52200 =
  // 1263220200. The output keeps the blob's order, not date order.
  blob.deleted = {215228160, dayMinutes(2010, 1, 11)};
  blob.endDate = 215218080 + 7 * 1440 * 10;
  const RecurrencePattern pattern = decoded(blob, "two deletions");
  EXPECT_EQ(pattern.deletedStarts, (std::vector<std::uint32_t>{1269264600, 1263220200}));
}

TEST(RecurrencePattern, MonthEndAndLunarPatternsKeepTheFieldsAfterThemInPlace) {
  // Month-end is monthly on its day; the lunar calendar's month,
  // Nth-weekday and month-end patterns are skipped whole. Either way what
  // follows their field is read where it stands.
  const struct {
    std::uint16_t type;
    std::vector<std::uint32_t> field;
    std::uint32_t dayOfMonth;
  } cases[] = {{0x4, {31}, 31}, {0xA, {12}, 0}, {0xB, {0x04, 3}, 0}, {0xC, {30}, 0}};
  for (const auto& c : cases) {
    PatternBlob blob;
    blob.frequency = 0x200C;
    blob.patternType = c.type;
    blob.specific = c.field;
    blob.occurrences = 7;
    blob.deleted = {215228160};
    blob.endDate = 215218080;
    const RecurrencePattern pattern = decoded(blob, "month-end or lunar");
    EXPECT_EQ(pattern.rule.count, 7u) << c.type;
    EXPECT_EQ(pattern.rule.until, 1268625600u) << c.type;
    EXPECT_EQ(pattern.deletedStarts, (std::vector<std::uint32_t>{1269264600})) << c.type;
    EXPECT_EQ(pattern.rule.frequency, 2u) << c.type;
    EXPECT_EQ(pattern.rule.dayMask, 0u) << c.type;
    EXPECT_EQ(pattern.rule.dayOfMonth, c.dayOfMonth) << c.type;
  }
}

TEST(RecurrencePattern, ShortOrInconsistentPatternsFailWithoutReadingPastTheirEnd) {
  PatternBlob whole;
  whole.deleted = {215228160, 215228160 + 7 * 1440};
  whole.modified = {215228160 + 14 * 1440};
  whole.endDate = 215218080;
  // With one mask value, two deleted and one modified date, the blob is 42 + 8 + 8 + 34 = 92
  // bytes; the 34 are the tail of start and end dates, two fixed values, start and end offsets, an
  // exception count and two zero words.
  const std::size_t size = whole.bytes().size();
  // The fixed head is five 16-bit and three 32-bit fields, 22 bytes; the one-value mask makes 26,
  // and four more 32-bit fields make 42, where the first deleted date starts.
  const std::size_t deletedAt = 22 + 4 + 16;  // after the mask, EndType .. DeletedInstanceCount
  // Two 4-byte deleted dates later, at 50, the modified count begins.
  const std::size_t modifiedAt = deletedAt + 8;

  auto cut = [&](std::size_t n) {
    PatternBlob b = whole;
    b.cutTo = n;
    return b;
  };
  PatternBlob tooManyDeleted = whole;
  tooManyDeleted.deletedCount = 1000;
  // Cuts at 21, 24 and 28 bytes fall in the head, the mask (bytes 22 to 25) and EndType (26 to 29)
  // and fail with no line; the others fail with one line naming what could not be read. A count of
  // 1000 deletions would need 4000 bytes, and a cut at size - 20 ends inside the 34-byte tail.
  const struct {
    const char* what;
    PatternBlob blob;
    const char* line;  // the detail line, when there is one
  } cases[] = {
      {"21 bytes", cut(21), nullptr},
      {"cut inside the day mask", cut(24), nullptr},
      {"cut inside EndType", cut(28), nullptr},
      {"more deletions than bytes", tooManyDeleted, "Unable to retrieve deletion times."},
      {"cut inside the deleted dates", cut(deletedAt + 6), "Unable to retrieve deletion times."},
      {"no modified count", cut(modifiedAt + 2), "Unable to retrieve deletion count."},
      {"cut inside the modified dates", cut(modifiedAt + 6), "Unable to retrieve deletion times."},
      {"no room for the end date", cut(size - 20), "Unable to retrieve appointment time information."},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, so each case's lines are counted on their own.
    DiagCapture diag;
    RecurrencePattern pattern;
    const auto bytes = c.blob.bytes();
    EXPECT_FALSE(
        decodeRecurrencePattern(bytes, usEastern(), at(9, 30), "MAPIRecurrenceBlobtoKVNEvent", &pattern))
        << c.what;
    const auto texts = diag.texts();
    if (c.line == nullptr) {
      EXPECT_TRUE(texts.empty()) << c.what;
    } else {
      ASSERT_EQ(texts.size(), 1u) << c.what;
      // A detail line is a class prefix, the caller name passed in, " - " and the detail.
      EXPECT_EQ(texts[0], std::string("CDOCalendar::MAPIRecurrenceBlobtoKVNEvent - ") + c.line) << c.what;
    }
  }

  // Pattern type 5 is not one the decoder maps, so a blob that is otherwise whole still fails; its
  // lines are not checked.
  PatternBlob unknownType = whole;
  unknownType.patternType = 5;
  RecurrencePattern pattern;
  const auto bytes = unknownType.bytes();
  EXPECT_FALSE(decodeRecurrencePattern(bytes, usEastern(), at(9, 30), "test", &pattern));
}

// The two example patterns of the published calendar protocol documentation,
// byte for byte, in appointments with Pacific time's structure (the rules
// before 2007: first Sunday of April to the last Sunday of October).
const char* kExamples = R"([
  {"props": {
     "PR_MESSAGE_CLASS_A": "IPM.Appointment",
     "PR_SUBJECT_W": "Stand-up every three days",
     "PidLidAppointmentStartWhole": "2011-04-07T15:00:00Z",
     "PidLidRecurring": true,
     "PidLidTimeZoneStruct": ["E0010000 00000000 C4FFFFFF",
                              "0000 0000 0A00 0000 0500 0200 0000 0000 0000",
                              "0000 0000 0400 0000 0100 0200 0000 0000 0000"],
     "PidLidAppointmentRecur": [
       "0430 0430 0A20 0000 0000 A0050000 E0100000 00000000",
       "21200000 0A000000 00000000",
       "02000000 A0C1DC0C 80D2DC0C 00000000",
       "207EDC0C 0016DD0C",
       "06300000 09300000 E0010000 FE010000 0000 00000000 00000000"]}},
  {"props": {
     "PR_MESSAGE_CLASS_A": "IPM.Appointment",
     "PR_SUBJECT_W": "Simple Recurrence",
     "PidLidAppointmentStartWhole": "2007-03-26T18:00:00Z",
     "PidLidRecurring": true,
     "PidLidTimeZoneStruct": ["E0010000 00000000 C4FFFFFF",
                              "0000 0000 0A00 0000 0500 0200 0000 0000 0000",
                              "0000 0000 0400 0000 0100 0200 0000 0000 0000"],
     "PidLidAppointmentRecur": [
       "0430 0430 0B20 0100 0000 C0210000 01000000 00000000 32000000",
       "22200000 0C000000 00000000",
       "01000000 A096BC0C 01000000 A096BC0C",
       "8020BC0C 20ADBC0C",
       "06300000 09300000 58020000 76020000",
       "0100 3499BC0C 5299BC0C F898BC0C 1100",
       "2200 2100 53696D706C6520526563757272656E6365207769746820657863657074696F6E73",
       "0800 0700 33342F34313431",
       "00000000",
       "04000000 00000000 00000000 3499BC0C 5299BC0C F898BC0C",
       "2100 530069006D0070006C006500200052006500630075007200720065006E006300650020007700690074006800200065007800630065007000740069006F006E007300",
       "0700 330034002F003400310034003100",
       "00000000 00000000"]}}
])";

class PublishedExamples : public DecodeTest {
 protected:
  // The store assigns the ids of named properties, so the three tags are looked up from this
  // mailbox after seed rather than fixed.
  RecurrenceTags tags() {
    return {appointmentTag(mapi::PidLidAppointmentStartWhole, mapi::PT_SYSTIME),
            appointmentTag(mapi::PidLidAppointmentRecur, mapi::PT_BINARY),
            appointmentTag(mapi::PidLidTimeZoneStruct, mapi::PT_BINARY)};
  }
  // Bias 480 is UTC-8, and UTC-7 with the daylight bias, under the pre-2007 dates given above.
  static TimeZoneRule pacific() {
    TimeZoneRule rule;
    rule.bias = 480;
    rule.daylightBias = -60;
    rule.standardDate = transition(10, 0, 5, 2);
    rule.daylightDate = transition(4, 0, 1, 2);
    return rule;
  }
};

TEST_F(PublishedExamples, TheDailyPatternWithTwoDeletions) {
  seed(kExamples);
  MapiRef<mapi::IMessage> message(appointment(u"Stand-up every three days"));
  ASSERT_TRUE(message);
  RecurrencePattern pattern;
  ASSERT_TRUE(readRecurrencePattern(message.get(), tags(), pacific(), "Jane Doe", &pattern));
  // The series starts 7 April 2011 at 08:00 PDT and repeats every three days: 7, 10, 13, 16, 19,
  // 22, 25 and 28 April, then 1 and 4 May, ten occurrences, the fifth and sixth deleted.
  EXPECT_EQ(pattern.rule.frequency, 0u);
  EXPECT_EQ(pattern.rule.type, 1u);
  EXPECT_EQ(pattern.rule.interval, 3u);
  EXPECT_EQ(pattern.rule.count, 10u);
  // 4 May 2011 is 1304467200 at 00:00 UTC, plus seven hours for PDT.
  EXPECT_EQ(pattern.rule.until, 1304492400u);  // 4 May 2011, 00:00 PDT
  // 19 and 22 April 2011 at 08:00 PDT.
  EXPECT_EQ(pattern.deletedStarts, (std::vector<std::uint32_t>{1303225200, 1303484400}));
}

TEST_F(PublishedExamples, TheWeeklyPatternWithAMovedOccurrence) {
  seed(kExamples);
  MapiRef<mapi::IMessage> message(appointment(u"Simple Recurrence"));
  ASSERT_TRUE(message);
  // Under the pre-2007 rules 26 March 2007 is still standard time, so the 18:00 UTC start is 10:00
  // local. Mask 0x32 is Monday, Thursday and Friday, giving 26, 29 and 30 March through 16, 19 and
  // 20 April, twelve occurrences.
  RecurrencePattern pattern;
  ASSERT_TRUE(readRecurrencePattern(message.get(), tags(), pacific(), "Jane Doe", &pattern));
  EXPECT_EQ(pattern.rule.frequency, 1u);
  EXPECT_EQ(pattern.rule.type, 2u);
  EXPECT_EQ(pattern.rule.interval, 1u);
  EXPECT_EQ(pattern.rule.dayMask, 0x32u);
  EXPECT_EQ(pattern.rule.count, 12u);
  EXPECT_EQ(pattern.rule.until, 1177052400u);  // 20 April 2007, 00:00 PDT
  // The moved occurrence's original date is also a deleted one: 16 April, 10:00 PDT.
  EXPECT_EQ(pattern.deletedStarts, (std::vector<std::uint32_t>{1176742800}));
}

// The appointment has a start but no recurrence blob, so reading fails at the property fetch; the
// line ends with the name passed in, "Jane Doe".
TEST_F(PublishedExamples, AMissingPropertyIsAMapiFailure) {
  seed(R"([{"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": "No pattern",
                      "PidLidAppointmentStartWhole": "2011-04-07T15:00:00Z"}}])");
  MapiRef<mapi::IMessage> message(appointment(u"No pattern"));
  ASSERT_TRUE(message);
  DiagCapture diag;
  RecurrencePattern pattern;
  EXPECT_FALSE(readRecurrencePattern(message.get(), tags(), pacific(), "Jane Doe", &pattern));
  const auto texts = diag.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            "*** MAPI ***  MAPIKVNCalendar::MAPIRecurrenceBlobtoKVNEvent - HrGetOneProp (0x8004010f) failed "
            "for Jane "
            "Doe.");
}

}  // namespace
}  // namespace qvexch::test
