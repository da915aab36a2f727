// The shared pieces of the calendar-entry record, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "encoded_bytes.h"
#include "kvn/calendar_record.h"
#include "kvn/tree_encoder.h"

namespace {

using kvn::TREE_ENCODER;
using kvn::cical::RecurrenceRule;
using kvn::test::Bytes;
using kvn::test::encoded;

// Encodes one rule into a fresh encoder and returns its bytes, expecting the write to succeed.
Bytes ruleBytes(const RecurrenceRule& rule) {
  TREE_ENCODER e;
  EXPECT_TRUE(kvn::cical::writeRecurrenceRule(e, rule));
  return encoded(e);
}

// The five lead-in bytes are written one at a time, then the closing zero.
TEST(CalendarRecord, LeadInAndClosing) {
  TREE_ENCODER e;
  ASSERT_TRUE(kvn::cical::writeLeadIn(e));
  ASSERT_TRUE(kvn::cical::writeClosing(e));
  EXPECT_EQ(encoded(e), (Bytes{0x17, 0x10, 0x01, 0x01, 0x01, 0x00}));
}

// Indexes 0 to 3 read the table, and anything else falls back to entry 0.
TEST(CalendarRecord, AttendeeTagsByStatus) {
  EXPECT_EQ(kvn::cical::attendeeTag(0), 0x0A);
  EXPECT_EQ(kvn::cical::attendeeTag(1), 0x07);
  EXPECT_EQ(kvn::cical::attendeeTag(2), 0x08);
  EXPECT_EQ(kvn::cical::attendeeTag(3), 0x09);
  // Never read past the table: an unknown status is no reply.
  EXPECT_EQ(kvn::cical::attendeeTag(4), 0x0A);
  EXPECT_EQ(kvn::cical::attendeeTag(0xFFFFFFFF), 0x0A);
}

// Each part ends in a zero, so an empty name still leaves two zeros.
TEST(CalendarRecord, PersonTextHasBothTerminators) {
  std::u16string text = kvn::cical::joinPersonText(u"a@x", u"Al");
  EXPECT_EQ(text, std::u16string(u"a@x\0Al\0", 7));
  EXPECT_EQ(kvn::cical::joinPersonText(u"a", u""), std::u16string(u"a\0\0", 3));
}

// The cases differ only in the name and in the flags passed on to addTypedText; writePerson hands
// over the joined text without its last zero, so the value ends right after the name.
TEST(CalendarRecord, PersonValueByEncoding) {
  struct Case {
    const char* what;
    std::u16string name;
    std::uint8_t flags;
    Bytes bytes;
  };
  const Case cases[] = {
      {"ANSI", u"\u00e9", 1, {0x06, 0x05, 'a', '@', 'x', 0x00, 0xE9}},
      {"Windows-1252 fits", u"\u20ac", 7, {0x06, 0x05, 'a', '@', 'x', 0x00, 0x80}},
      {"UTF-8", u"\u4e00", 3, {0x86, 0x08, 0x00, 'a', '@', 'x', 0x00, 0xE4, 0xB8, 0x80}},
      {"UTF-16BE", u"\u4e00", 5, {0x86, 0x0B, 0x01, 0x00, 'a', 0x00, '@', 0x00, 'x', 0x00, 0x00, 0x4E, 0x00}},
  };
  for (const Case& c : cases) {
    TREE_ENCODER e;
    ASSERT_TRUE(kvn::cical::writePerson(e, 0x06, u"a@x", c.name, c.flags)) << c.what;
    EXPECT_EQ(encoded(e), c.bytes) << c.what;
  }
}

// Each rule sets only the fields its kind reads and leaves the rest zero, so no count goes out and
// only the daily rule carries an end.
TEST(CalendarRecord, RuleForms) {
  struct Case {
    const char* what;
    RecurrenceRule rule;
    Bytes bytes;
  };
  RecurrenceRule daily{.end = 0x01020304, .interval = 3, .kind = 1};
  RecurrenceRule weekly{.interval = 1, .kind = 2, .weekdayMask = 0x2A};
  RecurrenceRule monthlyByDate{.interval = 1, .kind = 3, .dayOfMonth = 15};
  RecurrenceRule monthlyByWeekday{.interval = 2, .kind = 3, .weekdayMask = 0x08, .weekOfMonth = 5};
  RecurrenceRule yearlyByDate{.interval = 1, .kind = 4, .dayOfMonth = 29, .month = 2};
  RecurrenceRule yearlyByWeekday{
      .interval = 1, .kind = 4, .weekdayMask = 0x10, .weekOfMonth = 4, .month = 11};
  // The Notes rule keeps the start's day beside the position.
  RecurrenceRule yearlyByWeekdayWithDay = yearlyByWeekday;
  // writeRecurrenceRule treats weekOfMonth 1 to 5 as a rule by position and zeroes the day, so
  // setting dayOfMonth to 23 gives the same bytes as the case before.
  yearlyByWeekdayWithDay.dayOfMonth = 23;
  const Case cases[] = {
      {"daily with end",
       daily,
       {0x20, 0x04, 0x01, 0x02, 0x03, 0x04, 0x15, 0x04, 0x00, 0x00, 0x00, 0x03, 0x10, 0x01, 0x01}},
      {"weekly", weekly, {0x15, 0x04, 0x00, 0x00, 0x00, 0x01, 0x10, 0x01, 0x02, 0x11, 0x01, 0x2A}},
      {"monthly by date",
       monthlyByDate,
       {0x15, 0x04, 0x00, 0x00, 0x00, 0x01, 0x10, 0x01, 0x03, 0x13, 0x04, 0x00, 0x00, 0x00, 0x0F}},
      {"monthly by weekday",
       monthlyByWeekday,
       {0x15, 0x04, 0x00, 0x00, 0x00, 0x02, 0x10, 0x01, 0x03, 0x16, 0x02, 0x00, 0x05, 0x11, 0x01, 0x08}},
      {"yearly by date", yearlyByDate, {0x15, 0x04, 0x00, 0x00, 0x00, 0x01, 0x10, 0x01, 0x04, 0x12, 0x01,
                                        0x02, 0x13, 0x01, 0x1D, 0x13, 0x04, 0x00, 0x00, 0x00, 0x1D}},
      {"yearly by weekday", yearlyByWeekday, {0x15, 0x04, 0x00, 0x00, 0x00, 0x01, 0x10, 0x01,
                                              0x04, 0x12, 0x01, 0x0B, 0x13, 0x01, 0x00, 0x16,
                                              0x02, 0x00, 0x04, 0x11, 0x01, 0x10}},
      {"yearly by weekday with the start's day",
       yearlyByWeekdayWithDay,
       {0x15, 0x04, 0x00, 0x00, 0x00, 0x01, 0x10, 0x01, 0x04, 0x12, 0x01,
        0x0B, 0x13, 0x01, 0x00, 0x16, 0x02, 0x00, 0x04, 0x11, 0x01, 0x10}},
  };
  for (const Case& c : cases) EXPECT_EQ(ruleBytes(c.rule), c.bytes) << c.what;
}

TEST(CalendarRecord, RuleEndCountIntervalAndUnknownKind) {
  // A count goes out only without an end; a negative end is no end.
  EXPECT_EQ(ruleBytes({.end = -5, .count = 10, .interval = 1, .kind = 0}),
            (Bytes{0x14, 0x04, 0x00, 0x00, 0x00, 0x0A, 0x15, 0x04, 0x00, 0x00, 0x00, 0x01}));
  // With an end of 7 the count is left out, and kind 9 lies outside daily to yearly, so the rule
  // stops after the interval.
  EXPECT_EQ(ruleBytes({.end = 7, .count = 10, .interval = 1, .kind = 9}),
            (Bytes{0x20, 0x04, 0x00, 0x00, 0x00, 0x07, 0x15, 0x04, 0x00, 0x00, 0x00, 0x01}));
  // The interval's low 16 bits, sign-extended.
  EXPECT_EQ(ruleBytes({.interval = 0x1FFFF, .kind = 0}), (Bytes{0x15, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
  // 0x10002 keeps the low bits 0x0002, which is 2 as a signed 16-bit value; 0x1FFFF above keeps
  // 0xFFFF, which is -1 and goes out as 0xFFFFFFFF.
  EXPECT_EQ(ruleBytes({.interval = 0x10002, .kind = 0}), (Bytes{0x15, 0x04, 0x00, 0x00, 0x00, 0x02}));
}

}  // namespace
