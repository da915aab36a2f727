// The change checksum: stored values, so fixed vectors and the changes that
// must and must not move it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "calendar_fixture.h"
#include "kvn/byte_order.h"
#include "kvn/crc.h"
#include "qvnotes/calendar_hash.h"
#include "qvnotes/reference_ids.h"

namespace qvnotes::test {
namespace {

// Tests set the fields directly. Copying a FakeView gives an independent entry on which to change
// one field.
class FakeView : public CalendarHashView {
 public:
  std::optional<std::uint32_t> referenceId;
  std::optional<std::uint32_t> start, end;
  std::optional<std::u16string> subject, location, body;
  bool recurBase = false, recurInstance = false, allDay = false, isPrivate = false;
  std::optional<std::uint8_t> busy;
  std::optional<std::uint16_t> zone;
  std::optional<std::uint32_t> alarm;
  std::optional<HashRecurrence> recurrence;
  std::vector<std::uint32_t> excluded, included;
  std::optional<std::vector<HashAttendee>> attendees;

  std::optional<std::uint32_t> GetReferenceID() override { return referenceId; }
  std::optional<std::uint32_t> GetStartTime() override { return start; }
  std::optional<std::uint32_t> GetEndTime() override { return end; }
  std::optional<std::u16string> GetSubject() override { return subject; }
  bool IsCalRecurBase() override { return recurBase; }
  bool IsCalRecurInstance() override { return recurInstance; }
  std::optional<std::u16string> GetLocation() override { return location; }
  std::optional<std::u16string> GetBody() override { return body; }
  bool IsAllDay() override { return allDay; }
  std::optional<std::uint8_t> GetBusyPriority() override { return busy; }
  std::optional<std::uint16_t> GetStartTimeZone() override { return zone; }
  std::optional<std::uint32_t> GetAlarm() override { return alarm; }
  bool IsPrivate() override { return isPrivate; }
  std::optional<HashRecurrence> GetRecurrence() override { return recurrence; }
  std::vector<std::uint32_t> GetExcludedDates() override { return excluded; }
  std::vector<std::uint32_t> GetIncludedDates() override { return included; }
  std::optional<std::vector<HashAttendee>> GetAttendees() override { return attendees; }
};

// A failing computeRecordHash is reported as a test failure, but the record is still returned to
// the caller.
CalendarHashRecord hashOf(FakeView& view) {
  CalendarHashRecord record;
  EXPECT_TRUE(computeRecordHash(view, &record));
  return record;
}
// Reads the four record-hash bytes high byte first, so the value compares directly with a
// crc32Update result.
std::uint32_t recordHashOf(const CalendarHashRecord& r) {
  return static_cast<std::uint32_t>(r.recordHash[0]) << 24 |
         static_cast<std::uint32_t>(r.recordHash[1]) << 16 |
         static_cast<std::uint32_t>(r.recordHash[2]) << 8 | r.recordHash[3];
}
std::uint32_t checksum(FakeView& view) { return checksumOf(hashOf(view)); }

TEST(CalendarHash, EmptyPrivateBusyEntry) {
  FakeView view;
  view.busy = 2;
  view.isPrivate = true;
  CalendarHashRecord record = hashOf(view);
  // No start, no end, no subject: CRC-16 of four zero bytes twice, then of
  // one zero byte, all 0.
  for (std::uint8_t b : record.keyHash) EXPECT_EQ(b, 0);
  // Fixed values check the stored form byte for byte, so any change in which fields the hash takes
  // in, or how, shows up here.
  EXPECT_EQ(recordHashOf(record), 0x4407A9A7u);
  EXPECT_EQ(checksumOf(record), 0x264EE804u);
}

TEST(CalendarHash, WhatMovesTheChecksumAndWhatDoesNot) {
  FakeView base;
  base.start = 1000;
  base.end = 2000;
  base.subject = u"Review";
  base.location = u"Room 1";
  base.body = u"line one\r\nline two";
  const CalendarHashRecord original = hashOf(base);
  const std::uint32_t sum = checksumOf(original);

  // Neither the reference id nor the recurrence-base flag moves the checksum. The flags byte
  // records base as 0x01 and instance as 0x02.
  FakeView same = base;
  same.referenceId = 77;
  same.recurBase = true;
  EXPECT_EQ(checksum(same), sum);
  EXPECT_EQ(hashOf(same).flags, 0x01);
  same.recurBase = false;
  same.recurInstance = true;
  EXPECT_EQ(hashOf(same).flags, 0x02);
  same.body = u"line one\nline two";  // carriage returns do not count
  EXPECT_EQ(checksum(same), sum);

  FakeView subject = base;
  subject.subject = u"Review!";
  // The subject feeds the six-byte key hash and not the record hash, and the location (below) does
  // the reverse; each still moves the combined checksum.
  CalendarHashRecord s = hashOf(subject);
  EXPECT_NE(std::vector<std::uint8_t>(s.keyHash, s.keyHash + 6),
            std::vector<std::uint8_t>(original.keyHash, original.keyHash + 6));
  EXPECT_EQ(recordHashOf(s), recordHashOf(original));
  EXPECT_NE(checksumOf(s), sum);

  FakeView location = base;
  location.location = u"Room 2";
  CalendarHashRecord l = hashOf(location);
  EXPECT_EQ(std::vector<std::uint8_t>(l.keyHash, l.keyHash + 6),
            std::vector<std::uint8_t>(original.keyHash, original.keyHash + 6));
  EXPECT_NE(recordHashOf(l), recordHashOf(original));
  EXPECT_NE(checksumOf(l), sum);
}

// One field changed at a time on a series that shows every field:
// what the handheld shows moves the checksum, the reference id and the
// parent/instance flags do not.
TEST(CalendarHash, EachCoveredFieldMovesTheChecksumAlone) {
  FakeView base;
  base.referenceId = 5;
  base.start = 1000;
  base.end = 2000;
  base.subject = u"Review";
  base.location = u"Room 1";
  base.body = u"Agenda";
  base.busy = 2;
  base.zone = 35;
  base.alarm = 15;
  base.recurrence = HashRecurrence{.unit = 3,
                                   .interval = 2,
                                   .end = 9000,
                                   .dayOfMonth = 4,
                                   .weekdayMask = 0x02,
                                   .month = 6,
                                   .weekOfMonth = 1};
  base.excluded = {3000};
  base.included = {4000};
  // Every covered field has a set value, so each case changes a shown value rather than filling in
  // a missing one.
  const std::uint32_t sum = checksum(base);

  struct Case {
    const char* field;
    void (*change)(FakeView&);
    bool moves;
  };
  const Case cases[] = {
      {"start", [](FakeView& v) { v.start = 1001; }, true},
      {"end", [](FakeView& v) { v.end = 2001; }, true},
      {"subject", [](FakeView& v) { v.subject = u"Review2"; }, true},
      {"location", [](FakeView& v) { v.location = u"Room 2"; }, true},
      {"body", [](FakeView& v) { v.body = u"Agenda2"; }, true},
      {"all-day", [](FakeView& v) { v.allDay = true; }, true},
      {"busy", [](FakeView& v) { v.busy = 0; }, true},
      {"zone", [](FakeView& v) { v.zone = 36; }, true},
      {"alarm", [](FakeView& v) { v.alarm = 30; }, true},
      {"private", [](FakeView& v) { v.isPrivate = true; }, true},
      {"repeat unit", [](FakeView& v) { v.recurrence->unit = 4; }, true},
      {"repeat interval", [](FakeView& v) { v.recurrence->interval = 3; }, true},
      {"repeat end", [](FakeView& v) { v.recurrence->end = 9001; }, true},
      {"day of month", [](FakeView& v) { v.recurrence->dayOfMonth = 5; }, true},
      {"weekday mask", [](FakeView& v) { v.recurrence->weekdayMask = 0x04; }, true},
      {"month", [](FakeView& v) { v.recurrence->month = 7; }, true},
      {"week of month", [](FakeView& v) { v.recurrence->weekOfMonth = 2; }, true},
      {"excluded date", [](FakeView& v) { v.excluded = {3001}; }, true},
      {"included date", [](FakeView& v) { v.included = {4001}; }, true},
      {"no rule", [](FakeView& v) { v.recurrence.reset(); }, true},
      {"reference id", [](FakeView& v) { v.referenceId = 6; }, false},
      {"repeat parent", [](FakeView& v) { v.recurBase = true; }, false},
      {"repeat instance", [](FakeView& v) { v.recurInstance = true; }, false},
      {"carriage returns in the body", [](FakeView& v) { v.body = u"Agen\r\rda"; }, false},
  };
  // SCOPED_TRACE names the field in any failure. The check fails both when a covered field leaves
  // the sum alone and when an ignored one moves it. "Agen\r\rda" equals "Agenda" once carriage
  // returns are dropped, so it must not move the sum.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    FakeView changed = base;
    c.change(changed);
    EXPECT_EQ(checksum(changed) != sum, c.moves);
  }
}

TEST(CalendarHash, RepeatRuleAndDates) {
  FakeView single;
  FakeView series;
  series.recurrence = HashRecurrence{.unit = 2, .interval = 1, .end = 5000, .weekdayMask = 0x02};
  // A rule alone moves the checksum, compared with a single entry whose fields are otherwise the
  // same.
  EXPECT_NE(checksum(single), checksum(series));
  // Dates count only with a rule.
  single.excluded = {100};
  FakeView plain;
  EXPECT_EQ(checksum(single), checksum(plain));
  FakeView withDate = series;
  withDate.excluded = {100};
  EXPECT_NE(checksum(withDate), checksum(series));
}

TEST(CalendarHash, Texts) {
  // Strict Windows-1252; a letter and its combining mark compose.
  EXPECT_EQ(hashText(u"caf\u00e9"), "caf\xE9");
  // 'e' followed by U+0301 composes to é before the code page is tried, giving the same 0xE9 as
  // the precomposed form.
  EXPECT_EQ(hashText(u"cafe\u0301"), "caf\xE9");
  EXPECT_EQ(hashText(u"a\r\nb"), "a\nb");
  EXPECT_EQ(hashText(u""), "");
  // Dropping carriage returns can empty a text: "\r" hashes to the empty string.
  EXPECT_EQ(hashText(u"\r"), "");
  // No best fit: a character outside the code page sends the text to UTF-8.
  EXPECT_EQ(hashText(u"\u0100x"), "\xC4\x80x");
  EXPECT_EQ(hashText(u"\u4e00"), "\xE4\xB8\x80");
  // At most 1024 bytes.
  EXPECT_EQ(hashText(std::u16string(2000, u'a')).size(), 1024u);
  FakeView longSubject;
  longSubject.subject = std::u16string(1500, u'x');
  FakeView changedBeyond = longSubject;
  changedBeyond.subject->back() = u'y';
  EXPECT_EQ(checksum(longSubject), checksum(changedBeyond));

  EXPECT_EQ(hashName(u"Jane\u00e9"), "Jane\xE9");
  // Unlike hashText, a name with a character outside the code page yields an empty string, not
  // UTF-8.
  EXPECT_EQ(hashName(u"\u0100nn"), "");
}

TEST(ReferenceIds, Vectors) {
  notes::UNID unid;
  unsigned char bytes[16];
  // The UNID holds bytes 0 to 15 in order; unidToText then prints each eight-byte half from its
  // last byte to its first.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
  std::memcpy(&unid, bytes, 16);
  EXPECT_EQ(generateReferenceId(unid, nullptr, nullptr), 0x89D6A774u);
  notes::TIMEDATE date{{0, 2440588}};
  // A parent plus an instance date gives a different id. A parent without a date gives the same id
  // as the note alone, as checked below.
  EXPECT_EQ(generateReferenceId(unid, &unid, &date), 0xB02AEB04u);
  // The parent and the instance's date decide, not the instance's own note.
  notes::UNID other{};
  EXPECT_EQ(generateReferenceId(other, &unid, &date), 0xB02AEB04u);
  notes::TIMEDATE nextDay{{0, 2440589}};
  EXPECT_NE(generateReferenceId(other, &unid, &nextDay), 0xB02AEB04u);
  EXPECT_EQ(generateReferenceId(unid, &unid, nullptr), 0x89D6A774u);
  for (std::uint32_t day = 2440000; day < 2440100; ++day) {
    notes::TIMEDATE t{{12345, day}};
    std::uint32_t id = generateReferenceId(other, &unid, &t);
    // Across 100 instance days, every id has the top bit set and both low bits clear.
    ASSERT_EQ(id & 0x80000003u, 0x80000000u);
  }
  EXPECT_EQ(unidToText(unid), "07060504030201000F0E0D0C0B0A0908");
}

TEST(ReferenceIds, AttendeeStatusFromNoticeType) {
  // Only upper-case letters map. "a" and "" both fall to 10, while D and R share 8.
  EXPECT_EQ(attendeeStatusFromNoticeType("A"), 7);
  EXPECT_EQ(attendeeStatusFromNoticeType("D"), 8);
  EXPECT_EQ(attendeeStatusFromNoticeType("R"), 8);
  EXPECT_EQ(attendeeStatusFromNoticeType("P"), 9);
  EXPECT_EQ(attendeeStatusFromNoticeType("a"), 10);
  EXPECT_EQ(attendeeStatusFromNoticeType(""), 10);
}

class CalendarHashAttendeesTest : public CalendarFixture {};

TEST_F(CalendarHashAttendeesTest, AttendeesBySortedAddress) {
  FakeView meeting;
  meeting.attendees = std::vector<HashAttendee>{{u"Jane Doe/Sales/Acme", 7}, {u"Guest@Other.org", 10}};
  FakeView reordered;
  reordered.attendees = std::vector<HashAttendee>{{u"Guest@Other.org", 10}, {u"Jane Doe/Sales/Acme", 7}};
  // The pairs are sorted by address, so the order of the list does not change the checksum.
  EXPECT_EQ(checksum(meeting), checksum(reordered));

  // The record data ends with the pairs: address (directory's, else the
  // cleaned text), lower-cased, then the status code.
  CalendarHashRecord r = hashOf(meeting);
  std::string data(7, '\0');
  data += std::string("guest@other.org") + '\x0A' + "jane.doe@acme.com" + '\x07';
  EXPECT_EQ(recordHashOf(r), kvn::crc32Update(0, data.data(), data.size()));

  FakeView response = meeting;
  (*response.attendees)[0].statusCode = 8;
  // A single status change, 7 to 8, is enough to move the checksum.
  EXPECT_NE(checksum(response), checksum(meeting));

  // The truncation mark is left out; a name outside the code page gives
  // only its status code.
  FakeView marked = meeting;
  marked.attendees->push_back({u"[Truncated]", 10});
  EXPECT_EQ(checksum(marked), checksum(meeting));
  FakeView foreign;
  foreign.attendees = std::vector<HashAttendee>{{u"\u4e00@x.org", 9}};
  // The same seven-byte prefix, with only 0x09 after it.
  data = std::string(7, '\0') + '\x09';
  EXPECT_EQ(recordHashOf(hashOf(foreign)), kvn::crc32Update(0, data.data(), data.size()));
}

}  // namespace
}  // namespace qvnotes::test
