// The content hash behind new reference ids.
#include <gtest/gtest.h>

#include "kvn/crc.h"
#include "qvexch/reference_id.h"

namespace qvexch {
namespace {

// Returns the bytes that CalcApptRecordHash writes for an event with the given summary and
// description, not the hash itself, so tests can check which fields feed the id.
std::vector<std::uint8_t> hashInput(const KVNEvent& e, const std::u16string& summary = u"",
                                    const std::u16string& description = u"") {
  kvn::Buffer buffer;
  kvn::FormattedStream out(&buffer);
  EXPECT_TRUE(CalcApptRecordHash(summary, description, e, out));
  return {buffer.data(), buffer.data() + buffer.size()};
}

// An event with start, end and summary "A". The reader test's appointment with summary "A" names
// the same id, 0xBD930C68, as its content hash.
TEST(ReferenceId, KnownVector) {
  KVNEvent e;
  e.add(KVNEvent::DateTimeStartProperty(1262304000));
  e.add(KVNEvent::DateTimeEndProperty(1262307600));
  e.add(KVNEvent::SummaryProperty(u"A"));
  const std::vector<std::uint8_t> expected = {0x4B, 0x3D, 0x3B, 0x00, 0x4B, 0x3D, 0x49, 0x10, 0x00,
                                              0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(hashInput(e, u"A"), expected);
  // The id is computed from the event plus the name passed second.
  EXPECT_EQ(GenerateReferenceId2(e, "Jane"), 0xBD930C68u);
}

TEST(ReferenceId, AnEmptyEventHashesOneZeroBytePerAbsentItem) {
  // Every item is absent, so the input is 10 zero bytes.
  EXPECT_EQ(hashInput(KVNEvent()), std::vector<std::uint8_t>(10, 0));
}

TEST(ReferenceId, AttendeesAreSortedWithoutCaseAndThePlaceholderIsLeftOut) {
  KVNEvent a;
  a.add(KVNEvent::AttendeeProperty("Bob@X", u"Bob", 2, 0));
  a.add(KVNEvent::AttendeeProperty("ann@x", u"Ann", 1, 0));
  KVNEvent b;
  b.add(KVNEvent::AttendeeProperty("ANN@X", u"Ann", 1, 0));
  b.add(KVNEvent::AttendeeProperty("[Truncated]", u"[Truncated]", 0, 0));
  b.add(KVNEvent::AttendeeProperty("bob@x", u"Bob", 2, 0));
  // Same attendees in another order and case, plus the placeholder: the ids must be equal.
  EXPECT_EQ(GenerateReferenceId2(a, "Jane"), GenerateReferenceId2(b, "Jane"));
  const auto input = hashInput(a);
  // The last 12 bytes are the two sorted, lower-cased addresses, each followed by a byte that
  // differs with the response (1 gives 0x07, 2 gives 0x08). "Bob@X" appears as "bob@x".
  const std::string tail(input.end() - 12, input.end());
  EXPECT_EQ(tail, std::string("ann@x\x07"
                              "bob@x\x08"));
  // The response takes part: declined and accepted differ.
  KVNEvent c;
  c.add(KVNEvent::AttendeeProperty("ann@x", u"Ann", 2, 0));
  c.add(KVNEvent::AttendeeProperty("bob@x", u"Bob", 2, 0));
  EXPECT_NE(GenerateReferenceId2(a, "Jane"), GenerateReferenceId2(c, "Jane"));
}

TEST(ReferenceId, OnlyTheFirst1024UnitsOfTheDescriptionCount) {
  std::u16string body(1500, u'x');
  // Each 'x' becomes one low byte and a zero high byte, so 1500 units make 3000 bytes.
  std::vector<std::uint8_t> bytes;
  for (char16_t c : body) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  KVNEvent longer;
  longer.add(
      KVNEvent::DescriptionProperty(kvn::Buffer(bytes.data(), static_cast<int>(bytes.size())), 3000, 3000));
  KVNEvent exact;
  exact.add(KVNEvent::DescriptionProperty(kvn::Buffer(bytes.data(), 2048), 2048, 2048));
  // 1500 units and exactly 1024 units (2048 bytes) give the same id, because only the first 1024
  // units are hashed.
  EXPECT_EQ(GenerateReferenceId2(longer, "Jane"), GenerateReferenceId2(exact, "Jane"));
  // Of 2057 input bytes, 2048 are the description; the rest come from the other items.
  EXPECT_EQ(hashInput(longer, u"", body).size(), 2u + 1 + 1 + 2048 + 5);
}

TEST(ReferenceId, RepeatRuleFieldsCountOnlyWhereTheirFrequencyUsesThem) {
  struct Case {
    std::uint32_t frequency, type;
    std::int16_t week;
    std::vector<std::uint8_t> expected;  // type, interval, until, day of month, mask, month, week, zone
  };
  // Every case builds the rule with interval 1, mask 0x3E, month 6 and day 15. Frequency 1 keeps
  // the mask only. Frequency 2 keeps the day only. Frequency 3 keeps the mask and writes week -1
  // as 5. Frequency 4 keeps the day and the month. Frequency 5 writes type 9 as 0 and keeps the
  // mask and week 2. Zone 4 ends every input as 0x00 0x04.
  const Case cases[] = {
      {1, 2, 0, {2, 0, 1, 0, 0, 0, 0, 0, 0x3E, 0, 0, 0, 0x00, 0x04}},
      {2, 3, 0, {3, 0, 1, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0x00, 0x04}},
      {3, 3, -1, {3, 0, 1, 0, 0, 0, 0, 0, 0x3E, 0, 0, 5, 0x00, 0x04}},
      {4, 4, 0, {4, 0, 1, 0, 0, 0, 0, 15, 0, 6, 0, 0, 0x00, 0x04}},
      {5, 9, 2, {0, 0, 1, 0, 0, 0, 0, 0, 0x3E, 0, 0, 2, 0x00, 0x04}},
  };
  for (const Case& c : cases) {
    KVNEvent e;
    e.add(KVNEvent::RecurrenceRuleProperty(c.frequency, c.type, 0, 1, 0x3E, 6, 15, c.week, 0));
    e.add(KVNEvent::TimezoneIndexProperty(4));
    kvn::Buffer buffer;
    kvn::FormattedStream out(&buffer);
    ASSERT_TRUE(writeRecurrenceHashInput(e, out));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size()), c.expected)
        << "frequency " << c.frequency;
  }
  KVNEvent noZone;
  noZone.add(KVNEvent::RecurrenceRuleProperty(1, 1, 0, 1, 0, 0, 0, 0, 0));
  kvn::Buffer buffer;
  kvn::FormattedStream out(&buffer);
  ASSERT_TRUE(writeRecurrenceHashInput(noZone, out));
  // Without a zone index the input is 13 bytes instead of 14: a single zero byte replaces the two
  // zone bytes.
  EXPECT_EQ(buffer.size(), 13) << "no zone index: one zero byte";
}

}  // namespace
}  // namespace qvexch
