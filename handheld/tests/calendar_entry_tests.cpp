// Calendar-entry records written byte by byte, as each desktop writer sends
// them, and what the handheld reads from them.
#include <gtest/gtest.h>

#include "CalendarEntry.h"
#include "ShowState.h"
#include "device_fixtures.h"
#include "kvn/calendar_record.h"
#include "kvn/tree_encoder.h"

namespace qvhandheld {
namespace {

using namespace fixtures;

// The value bytes go to item most significant first. For example, u32(t, 0x80001234) passes {0x80,
// 0x00, 0x12, 0x34}.
Bytes u32(std::uint8_t tag, std::uint32_t v) {
  return item(tag, {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                    static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}
// Two value bytes, most significant first: u16(t, 5) passes {0x00, 0x05}.
Bytes u16(std::uint8_t tag, std::uint16_t v) {
  return item(tag, {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}
Bytes u8(std::uint8_t tag, std::uint8_t v) { return item(tag, {v}); }
// Address, one NUL byte and name form a single item. The "person without NUL" case shows a missing
// NUL is refused.
Bytes person(std::uint8_t tag, const std::string& address, const std::string& name) {
  return item(tag, join({text(address), Bytes{0}, text(name)}));
}

// Every record opens with these bytes. The "no lead-in" case, which changes only its last byte, is
// refused.
const Bytes kLeadIn{0x17, 0x10, 0x01, 0x01, 0x01};
// Reference id, mark, revision and sequence, as the smallest Notes record has them.
Bytes head(std::uint8_t mark = 'a') {
  return join({kLeadIn, u32(0x02, 0x80001234), u8(0x01, mark), u32(0x1A, 0), u32(0x03, 1)});
}
// One 0x00 after all parts closes the record. The "no closing byte" case omits it and is refused.
Bytes record(std::initializer_list<Bytes> parts) { return join({join(parts), Bytes{0x00}}); }

// A failed decode is recorded as a non-fatal failure, with the error and the bytes in hex. It then
// returns null json, so the test runs on and its field checks fail against null.
json decode(const Bytes& bytes) {
  std::string error;
  auto entry = decodeCalendarEntry(bytes, error);
  EXPECT_TRUE(entry) << error << " in " << toHex(bytes);
  return entry.value_or(json());
}

constexpr std::uint32_t kStart = 0x65E72560;  // 2024-03-05 14:00 UTC
// kEnd - kStart is 0x0E10, which is 3600 seconds.
constexpr std::uint32_t kEnd = 0x65E73370;    // an hour later

// Both writers' smallest records must read the same. A record without the mark counts as not
// recurring unless repeat-rule tags are present, as the end of RepeatRulesOfEveryKind checks.
TEST(CalendarEntry, SmallestRecordsOfBothWriters) {
  // The smallest Notes record, and the Exchange one, which has no repeat mark.
  const Bytes notes =
      Bytes{0x17, 0x10, 0x01, 0x01, 0x01, 0x02, 0x04, 0x80, 0x00, 0x12, 0x34, 0x01, 0x01, 0x61,
            0x1A, 0x04, 0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00};
  const Bytes exchange = Bytes{0x17, 0x10, 0x01, 0x01, 0x01, 0x02, 0x04, 0x80, 0x00, 0x12, 0x34, 0x1A,
                               0x04, 0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00};
  // Fields the record lacks still appear here with defaults: an empty subject and location, allDay
  // false, and empty arrays. start, end and body do not appear at all.
  const json expected{{"referenceId", 0x80001234u},
                      {"recurring", false},
                      {"revision", 0},
                      {"sequence", 1},
                      {"subject", ""},
                      {"location", ""},
                      {"allDay", false},
                      {"attendees", json::array()},
                      {"excludedDates", json::array()},
                      {"includedDates", json::array()}};
  EXPECT_EQ(decode(notes), expected);
  EXPECT_EQ(decode(exchange), expected);
}

TEST(CalendarEntry, EveryFieldOfAnException) {
  // UTF-16BE subject, Windows-1252 location, a body cut short, an alarm of
  // 15 minutes, an organizer and one attendee of each status, the series it
  // belongs to, and the dates of the series the record also carries.
  const Bytes bytes = record({
      kLeadIn,
      u32(0x02, 0x80005678),
      u8(0x01, 'a'),
      u32(0x1A, 3),
      u32(0x03, 7),
      item(0x8D, {0x01, 0x00, 0x52, 0x00, 0xE9, 0x00, 0x75}),  // "Réu" as UTF-16BE
      item(0x0E, {'C', 'a', 'f', 0xE9}),                       // "Café" in Windows-1252
      item(0x18, text("Agenda\r\nfollows")),
      item(0x1D, {0x01, 0x00}),
      u32(0x0B, kStart),
      u32(0x0F, 15),
      u32(0x0C, kEnd),
      u8(0x1B, 1),
      u8(0x1C, 2),
      person(0x06, "ann@example.com", "Ann Lee"),
      person(0x0A, "a@x", "A"),
      person(0x07, "b@x", "B"),
      person(0x08, "c@x", "C"),
      item(0x89, join({Bytes{0x00}, text("d@x"), Bytes{0}, text("D\xC3\xBC")})),  // UTF-8 name
      u8(0x1F, 0x23),
      u32(0x19, 0x65F05FE0),
      u32(0x05, 0x80001234),
      u32(0x17, 0x65F99A60),
      u32(0x30, 0x65F16B10),
  });
  // A tag with 0x80 set carries a leading encoding byte: 0x01 is UTF-16BE, and 0x00 (as in tag
  // 0x89 here) is UTF-8. The unmarked 0x0E is read as Windows-1252.
  json entry = decode(bytes);
  EXPECT_EQ(entry["referenceId"], 0x80005678u);
  EXPECT_EQ(entry["revision"], 3);
  EXPECT_EQ(entry["sequence"], 7);
  // Every text comes out as UTF-8 whatever its form on the wire. Here U+00E9 becomes C3 A9.
  EXPECT_EQ(entry["subject"], "R\xC3\xA9u");
  EXPECT_EQ(entry["location"], "Caf\xC3\xA9");
  EXPECT_EQ(entry["body"], "Agenda\r\nfollows");
  // Tag 0x1D, with value 01 00, marks the body as cut short. It must follow the body directly and
  // hold exactly 01 00, as the refusal cases check.
  EXPECT_EQ(entry["bodyTruncated"], true);
  EXPECT_EQ(entry["start"], kStart);
  EXPECT_EQ(entry["alarm"], 15);
  EXPECT_EQ(entry["end"], kEnd);
  // Tag 0x1B must hold exactly 1. A value of 0 is refused, not read as false.
  EXPECT_EQ(entry["allDay"], true);
  EXPECT_EQ(entry["busy"], 2);
  EXPECT_EQ(entry["organizer"], (json{{"address", "ann@example.com"}, {"name", "Ann Lee"}}));
  // Attendees keep record order, and each status follows from its tag: 0x0A gives no reply, 0x07
  // accepted, 0x08 declined, and the marked 0x89 tentative.
  EXPECT_EQ(entry["attendees"], (json{{{"address", "a@x"}, {"name", "A"}, {"status", "no reply"}},
                                      {{"address", "b@x"}, {"name", "B"}, {"status", "accepted"}},
                                      {{"address", "c@x"}, {"name", "C"}, {"status", "declined"}},
                                      {{"address", "d@x"}, {"name", "D\xC3\xBC"}, {"status", "tentative"}}}));
  // 0x23 is 35, shown below as "time zone 35".
  EXPECT_EQ(entry["timeZone"], 0x23);
  EXPECT_EQ(entry["relatedDate"], 0x65F05FE0u);
  // 0x80001234 is 2147483648 + 4660 = 2147488308, the number in the "exception of" line. The
  // referenceId 0x80005678 likewise shows as #2147505784.
  EXPECT_EQ(entry["parentReferenceId"], 0x80001234u);
  EXPECT_EQ(entry["excludedDates"], json::array({0x65F99A60u}));
  EXPECT_EQ(entry["includedDates"], json::array({0x65F16B10u}));
  // The 'a' mark with no rule tags gives a single entry, so no "rule" key appears.
  EXPECT_EQ(entry["recurring"], false);
  EXPECT_FALSE(entry.contains("rule"));

  // `show` lists it for a person.
  json state = freshState(Profile{});
  state["calendar"].push_back(entry);
  std::string shown = describeState(state);
  // Each expected line is looked for as a substring, so other lines of the description do not
  // affect the test.
  for (const char* expected : {
           "#2147505784 \"R\xC3\xA9u\" at \"Caf\xC3\xA9\"\n",
           "    2024-03-05 14:00 UTC to 2024-03-05 15:00 UTC, all day, alarm 15 minute(s) before, busy\n",
           "    sequence 7, revision 3, time zone 35\n",
           "    body \"Agenda\\x0d\\x0afollows\" (cut short)\n",
           "    organizer \"Ann Lee\" address \"ann@example.com\"\n",
           "    attendee \"D\xC3\xBC\" address \"d@x\": tentative\n",
           "    excluded 2024-03-19 14:00 UTC\n",
           "    included 2024-03-13 09:00 UTC\n",
           "    exception of #2147488308, replacing 2024-03-12 14:00 UTC\n",
       }) {
    EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\nin:\n" << shown;
  }
}

// Tag 0x10 gives the kind (1 daily, 2 weekly, 3 monthly, 4 yearly) and 0x15 the interval. Tag 0x14
// is a count and 0x20 an until date. Tag 0x11 is a weekday mask, 0x13 a day of the month, 0x16 a
// week of the month and 0x12 a month.
TEST(CalendarEntry, RepeatRulesOfEveryKind) {
  struct Case {
    const char* name;
    Bytes rule;  // the tags after the excluded and included dates
    json expected;
    const char* shown;
  };
  // The weekday mask has one bit per day. 0x14 shows as Tue Thu, 0x20 as Fri and 0x10 as Thu, so
  // bit 2 is Tuesday. A week of the month of 5 shows as "the last".
  const Case cases[] = {
      {"daily with a count",
       join({u32(0x14, 10), u32(0x15, 1), u8(0x10, 1)}),
       {{"kind", "daily"}, {"interval", 1}, {"count", 10}},
       "repeats daily every 1, 10 time(s)"},
      {"weekly until a date",
       join({u32(0x20, 0x6680A000), u32(0x15, 2), u8(0x10, 2), u8(0x11, 0x14)}),
       {{"kind", "weekly"}, {"interval", 2}, {"until", 0x6680A000u}, {"weekdays", 0x14}},
       "repeats weekly every 2, on Tue Thu, until 2024-06-30 00:00 UTC"},
      {"monthly by date",
       join({u32(0x15, 1), u8(0x10, 3), u32(0x13, 31)}),
       {{"kind", "monthly"}, {"interval", 1}, {"dayOfMonth", 31}},
       "repeats monthly every 1, on day 31"},
      {"monthly by position",
       join({u32(0x15, 1), u8(0x10, 3), u16(0x16, 5), u8(0x11, 0x20)}),
       {{"kind", "monthly"}, {"interval", 1}, {"weekOfMonth", 5}, {"weekdays", 0x20}},
       "repeats monthly every 1, on the last Fri"},
      {"yearly by date: the day twice",
       join({u32(0x15, 1), u8(0x10, 4), u8(0x12, 2), u8(0x13, 29), u32(0x13, 29)}),
       {{"kind", "yearly"}, {"interval", 1}, {"month", 2}, {"dayOfMonth", 29}},
       "repeats yearly every 1, on day 29 of month 2"},
      {"yearly by position",
       join({u32(0x15, 1), u8(0x10, 4), u8(0x12, 11), u8(0x13, 0), u16(0x16, 4), u8(0x11, 0x10)}),
       {{"kind", "yearly"}, {"interval", 1}, {"month", 11}, {"weekOfMonth", 4}, {"weekdays", 0x10}},
       "repeats yearly every 1, on the 4th Thu of month 11"},
      {"a kind the writer does not name: interval alone, sign-extended",
       u32(0x15, 0xFFFF8000),
       {{"kind", nullptr}, {"interval", -32768}},
       "repeats no kind every -32768"},
  };
  // Every case carries the '*' mark, a start, and kEnd under tag 0x17. So each case also checks
  // that 0x17 reads as an excluded date.
  for (const Case& c : cases) {
    json entry = decode(record({head('*'), u32(0x0B, kStart), u32(0x17, kEnd), c.rule}));
    EXPECT_EQ(entry["rule"], c.expected) << c.name;
    EXPECT_EQ(entry["recurring"], true) << c.name;
    EXPECT_EQ(entry["excludedDates"], json::array({kEnd})) << c.name;
    json state = freshState(Profile{});
    state["calendar"].push_back(entry);
    std::string shown = describeState(state);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << c.name << "\n" << shown;
  }
  // An Exchange series: no mark, the rule alone says it repeats.
  Bytes exchange = record({kLeadIn, u32(0x02, 9), u32(0x1A, 0), u32(0x03, 1), u32(0x15, 1), u8(0x10, 1)});
  // Without a mark, the rule tags alone make the entry recurring.
  EXPECT_EQ(decode(exchange)["recurring"], true);
}

// What the desktop's own record pieces write, read back by the handheld's
// separate reading: texts in each form, persons, and every kind of rule.
TEST(CalendarEntry, RecordsOfTheDesktopWriterReadBackWhole) {
  namespace cical = kvn::cical;
  struct Case {
    const char* name;
    // Going by the case names, 1 allows Windows-1252 alone, 3 adds UTF-8, 5 adds UTF-16BE, and 7
    // allows both.
    std::uint8_t flags;  // encodings the record may use
    cical::RecurrenceRule rule;
    json expected;
  };
  // count and end keep the RecurrenceRule defaults unless a case sets them afterwards.
  auto rule = [](std::uint32_t kind, std::int32_t interval, std::uint8_t mask, std::uint16_t week,
                 std::uint8_t day, std::uint8_t month) {
    cical::RecurrenceRule r;
    r.kind = kind;
    r.interval = interval;
    r.weekdayMask = mask;
    r.weekOfMonth = week;
    r.dayOfMonth = day;
    r.month = month;
    return r;
  };
  cical::RecurrenceRule counted = rule(cical::kDaily, 2, 0, 0, 0, 0);
  counted.count = 6;
  // The mask 0x3E sets bits 1 to 5, Monday to Friday by the weekday bits above.
  cical::RecurrenceRule until = rule(cical::kWeekly, 1, 0x3E, 0, 0, 0);
  until.end = 0x6680A000;
  // The yearly-by-position case also writes day 23, but the read rule has no dayOfMonth: the
  // position form leaves the day out. Interval 70000 comes back as 4464, its low 16 bits (70000 −
  // 65536).
  const Case cases[] = {
      {"daily, counted, Windows-1252 only", 1, counted, {{"kind", "daily"}, {"interval", 2}, {"count", 6}}},
      {"weekly until, UTF-8",
       3,
       until,
       {{"kind", "weekly"}, {"interval", 1}, {"until", 0x6680A000u}, {"weekdays", 0x3E}}},
      {"monthly by date, UTF-16BE",
       5,
       rule(cical::kMonthly, 1, 0, 0, 15, 0),
       {{"kind", "monthly"}, {"interval", 1}, {"dayOfMonth", 15}}},
      {"monthly by position, both",
       7,
       rule(cical::kMonthly, 3, 0x02, 1, 0, 0),
       {{"kind", "monthly"}, {"interval", 3}, {"weekOfMonth", 1}, {"weekdays", 0x02}}},
      {"yearly by date",
       7,
       rule(cical::kYearly, 1, 0, 0, 29, 2),
       {{"kind", "yearly"}, {"interval", 1}, {"month", 2}, {"dayOfMonth", 29}}},
      {"yearly by position, a day as well",
       7,
       rule(cical::kYearly, 1, 0x10, 4, 23, 11),
       {{"kind", "yearly"}, {"interval", 1}, {"month", 11}, {"weekOfMonth", 4}, {"weekdays", 0x10}}},
      {"a kind it does not name", 7, rule(0, 70000, 0, 0, 0, 0), {{"kind", nullptr}, {"interval", 4464}}},
  };
  // U+00E9 fits Windows-1252 and the two CJK characters do not. Only with flags 1 does the subject
  // lose something.
  const std::u16string subject = u"Caf\u00E9 \u4F1A\u8B70";  // not all of it fits Windows-1252
  for (const Case& c : cases) {
    kvn::TREE_ENCODER e;
    // The chain stops at the first failing write. ASSERT then ends the test, since no complete
    // record exists to decode.
    ASSERT_TRUE(cical::writeLeadIn(e) && e.addTypedU32(cical::kTagReferenceId, 0x80000008) &&
                e.addTypedU8(cical::kTagRecurrenceMark, cical::kMarkRepeating) &&
                e.addTypedText(cical::kTagSubject, subject.c_str(), static_cast<int>(subject.size()), c.flags,
                               false) &&
                cical::writePerson(e, cical::kTagOrganizer, u"ann@example.com", u"Ann \u00D8", c.flags) &&
                cical::writePerson(e, cical::attendeeTag(2), u"bob@example.com", u"Bob", c.flags) &&
                cical::writeRecurrenceRule(e, c.rule) && cical::writeClosing(e))
        << c.name;
    int size = 0;
    const std::uint8_t* bytes = e.getBuffer(size);
    json entry = decode(Bytes(bytes, bytes + size));
    EXPECT_EQ(entry["rule"], c.expected) << c.name;
    EXPECT_EQ(entry["organizer"]["address"], "ann@example.com") << c.name;
    // Ø is in Windows-1252, so the name reads back as UTF-8 C3 98 under every flags value.
    EXPECT_EQ(entry["organizer"]["name"], "Ann \xC3\x98") << c.name;
    // attendeeTag(2) produces the tag that reads as declined.
    EXPECT_EQ(entry["attendees"][0]["status"], "declined") << c.name;
    // Windows-1252 alone loses what it cannot hold; any other allowed form keeps it all.
    if (c.flags != 1) {
      EXPECT_EQ(entry["subject"], "Caf\xC3\xA9 \xE4\xBC\x9A\xE8\xAD\xB0") << c.name;
    }
  }
}

TEST(CalendarEntry, RefusesRecordsTheHandheldCannotTrust) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // A complete weekly rule, which is refused when paired with the single mark.
  const Bytes weekly = join({u32(0x15, 1), u8(0x10, 2), u8(0x11, 0x04)});
  // Each expected text is a substring of the decoder's error. The wording around it may change
  // without breaking the test.
  const Case cases[] = {
      {"no lead-in", record({Bytes{0x17, 0x10, 0x01, 0x01, 0x02}, u32(0x02, 1)}), "lead-in"},
      {"no closing byte", join({head(), u32(0x0B, kStart)}), "closing byte"},
      {"value past the end", record({head(), Bytes{0x0D, 0x05, 'a'}}), "runs past the record"},
      {"no reference id", record({kLeadIn, u8(0x01, 'a')}), "without a reference id"},
      {"unknown tag", record({head(), u8(0x04, 1)}), "unknown tag 0x04"},
      {"unknown marked tag", record({head(), u8(0xFF, 1)}), "unknown tag 0xFF"},
      {"short time", record({head(), item(0x0B, {0x65, 0xE7, 0x25})}), "start (tag 0x0B) of 3 bytes"},
      {"wide all-day flag", record({head(), u32(0x1B, 1)}), "all-day flag (tag 0x1B) of 4 bytes"},
      {"marked number", record({head(), u32(0x8B, kStart)}), "start (tag 0x0B) with an encoding marker"},
      {"two subjects", record({head(), item(0x0D, text("a")), item(0x0D, text("b"))}),
       "subject (tag 0x0D) appears twice"},
      {"alarm without start", record({head(), u32(0x0F, 5), u32(0x0C, kEnd)}), "not right after the start"},
      {"truncation without body", record({head(), item(0x1D, {1, 0})}), "not right after the body"},
      {"truncation other than 1", record({head(), item(0x18, text("b")), item(0x1D, {3, 0})}),
       "is not 01 00"},
      {"all-day 0", record({head(), u8(0x1B, 0)}), "is not 1"},
      {"busy 4", record({head(), u8(0x1C, 4)}), "not 0 to 3"},
      {"bad mark", record({head('x')}), "neither '*' nor 'a'"},
      {"person without NUL", record({head(), item(0x06, text("ann@example.com"))}), "without the NUL"},
      {"odd UTF-16", record({head(), item(0x8D, {0x01, 0x00, 0x52, 0x00})}), "does not decode"},
      {"unknown text marker", record({head(), item(0x8D, {0x02, 'a'})}), "does not decode"},
      {"repeating mark without rule", record({head('*')}), "marked repeating without a repeat rule"},
      {"single mark with rule", record({head('a'), weekly}), "marked single with a repeat rule"},
      {"rule without interval", record({head('*'), u8(0x10, 1)}), "without its interval"},
      {"end and count", record({head('*'), u32(0x20, kEnd), u32(0x14, 3), u32(0x15, 1), u8(0x10, 1)}),
       "both an end and a count"},
      {"kind 7", record({head('*'), u32(0x15, 1), u8(0x10, 7)}), "unknown repeat kind 7"},
      {"weekly without weekdays", record({head('*'), u32(0x15, 1), u8(0x10, 2)}), "weekly repeat rule"},
      {"daily with a month", record({head('*'), u32(0x15, 1), u8(0x10, 1), u8(0x12, 3)}),
       "daily repeat rule"},
      {"monthly by date and position",
       record({head('*'), u32(0x15, 1), u8(0x10, 3), u32(0x13, 4), u16(0x16, 1), u8(0x11, 2)}),
       "monthly repeat rule"},
      {"yearly days differ",
       record({head('*'), u32(0x15, 1), u8(0x10, 4), u8(0x12, 2), u8(0x13, 3), u32(0x13, 4)}),
       "the same day twice"},
      {"yearly without month", record({head('*'), u32(0x15, 1), u8(0x10, 4), u8(0x13, 3), u32(0x13, 3)}),
       "without its month and day"},
      {"yearly by position without weekdays",
       record({head('*'), u32(0x15, 1), u8(0x10, 4), u8(0x12, 2), u8(0x13, 0), u16(0x16, 2)}), "by position"},
      {"rule fields without kind", record({head('*'), u32(0x15, 1), u8(0x11, 2)}), "without a repeat kind"},
  };
  // Both the refusal and the named cause are checked, so a record refused for a different reason
  // still fails the case.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(decodeCalendarEntry(c.bytes, error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

// The start 0x8473A760 is above 0x7FFFFFFF, so a signed 32-bit reading would make it negative.
// This test shows it is kept as an unsigned count of seconds.
TEST(CalendarEntry, TimesAfter2037ReadAsTheyAre) {
  // Unsigned seconds: 2040 is not a negative number to the handheld.
  json entry = decode(record({head(), u32(0x0B, 0x8473A760), u32(0x0C, 0x8473B570)}));
  EXPECT_EQ(entry["start"], 0x8473A760u);
  json state = freshState(Profile{});
  state["calendar"].push_back(entry);
  EXPECT_NE(describeState(state).find("2040-06-01 14:00 UTC to 2040-06-01 15:00 UTC"), std::string::npos);
}

}  // namespace
}  // namespace qvhandheld
