// The calendar-entry record of a Notes entry, byte for byte.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "kvn/tree_encoder.h"
#include "qvnotes/calendar_entry_record.h"
#include "qvnotes/notes_calendar_services.h"
#include "win/testing/ansi_code_page.h"

namespace qvnotes::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The current entry of a bulk load, field by field. Counts the reads of
// each accessor so a test can see what the writer asked for.
class FakeEntry : public CalendarEntrySource {
 public:
  // The default reference id is the value kId carries in every expected record;
  // MinimalRecordAndNoReferenceId resets it to make the encoder refuse the entry.
  std::optional<std::uint32_t> referenceId = 0x12345678;
  std::optional<CalendarRecurrenceRecord> recurrence;
  std::optional<std::uint32_t> deviceSequence;
  std::optional<std::uint32_t> serverSequence;
  std::optional<std::u16string> subject;
  std::optional<std::u16string> location;
  std::optional<CalendarTextRecord> body;
  std::optional<std::uint16_t> truncation;
  std::optional<std::uint32_t> start;
  std::optional<std::uint32_t> alarm;
  std::optional<std::uint32_t> end;
  // A plain bool, so the source cannot report the all-day flag as missing; only true adds a row.
  bool allDay = false;
  std::optional<std::uint8_t> busy;
  std::optional<CalendarPersonRecord> organizer;
  std::optional<std::vector<CalendarAttendeeRecord>> attendees;
  std::optional<std::uint32_t> related;
  std::optional<std::uint32_t> parent;
  std::optional<std::vector<std::uint32_t>> excluded;
  std::optional<std::vector<std::uint32_t>> included;
  // Counted by getAlarmTime, so a test can show the alarm was never asked for when no start time
  // is set.
  int alarmReads = 0;

  std::optional<std::uint32_t> getReferenceId() override { return referenceId; }
  std::optional<CalendarRecurrenceRecord> getRecurrence() override { return recurrence; }
  std::optional<std::uint32_t> getDeviceSequence() override { return deviceSequence; }
  std::optional<std::uint32_t> getServerSequence() override { return serverSequence; }
  std::optional<std::u16string> getSubject() override { return subject; }
  std::optional<std::u16string> getLocation() override { return location; }
  std::optional<CalendarTextRecord> getBody() override { return body; }
  std::optional<std::uint16_t> getTruncationFlags() override { return truncation; }
  std::optional<std::uint32_t> getStartTime() override { return start; }
  std::optional<std::uint32_t> getAlarmTime() override {
    ++alarmReads;
    return alarm;
  }
  std::optional<std::uint32_t> getEndTime() override { return end; }
  bool getAllDayFlag() override { return allDay; }
  std::optional<std::uint8_t> getBusyFlag() override { return busy; }
  std::optional<CalendarPersonRecord> getOrganizer() override { return organizer; }
  std::optional<std::vector<CalendarAttendeeRecord>> getAttendees() override { return attendees; }
  std::optional<std::uint32_t> getRelatedTime() override { return related; }
  std::optional<std::uint32_t> getParentReferenceId() override { return parent; }
  std::optional<std::vector<std::uint32_t>> getExcludedDates() override { return excluded; }
  std::optional<std::vector<std::uint32_t>> getIncludedDates() override { return included; }
};

// Returns an empty vector when encodeCalendarEntry refuses the entry, and no expected record is
// empty because each begins with kLeadIn. detachBuffer hands the encoder's bytes and their size to
// the caller, and freeBuffer releases them once they are copied into out. The default flags of 1
// give the plain text form, as TextsByEncodingFlags shows.
Bytes record(FakeEntry& entry, std::uint8_t flags = 1) {
  kvn::TREE_ENCODER e;
  if (!encodeCalendarEntry(&e, entry, flags)) return {};
  int size = 0;
  std::uint8_t* data = e.detachBuffer(size);
  Bytes out(data, data + size);
  kvn::TREE_ENCODER::freeBuffer(data);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Fixed pieces that every expected record is built from. kId carries 0x12345678 high byte first.
// The row tagged 0x01 holds 'a' for a single entry and '*' once a recurrence rule is set. The
// sequence rows hold 0 and 1 when the entry gives neither sequence, where EveryTagInWriteOrder
// sets 7 and 9.
const Bytes kLeadIn = {0x17, 0x10, 0x01, 0x01, 0x01};
const Bytes kId = {0x02, 0x04, 0x12, 0x34, 0x56, 0x78};
const Bytes kSingle = {0x01, 0x01, 'a'};
const Bytes kSequences = {0x1A, 0x04, 0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01};
const Bytes kClose = {0x00};

// The record with only the rows between the sequences and the closing byte
// given.
Bytes minimalWith(const Bytes& middle, const Bytes& mark = kSingle) {
  return cat({kLeadIn, kId, mark, kSequences, middle, kClose});
}

TEST(CalendarEntryRecord, MinimalRecordAndNoReferenceId) {
  FakeEntry entry;
  EXPECT_EQ(record(entry), minimalWith({}));

  entry.referenceId.reset();
  kvn::TREE_ENCODER e;
  EXPECT_FALSE(encodeCalendarEntry(&e, entry, 1));
  // Only the lead-in was written; the caller throws the encoder away.
  int size = 0;
  // getBuffer leaves the bytes owned by e. The record helper could not show this partial output,
  // since it returns an empty vector on failure.
  const std::uint8_t* data = e.getBuffer(size);
  EXPECT_EQ(Bytes(data, data + size), kLeadIn);
  EXPECT_FALSE(encodeCalendarEntry(nullptr, entry, 1));
}

TEST(CalendarEntryRecord, EveryTagInWriteOrder) {
  FakeEntry entry;
  entry.recurrence = CalendarRecurrenceRecord{.kind = 1, .interval = 2, .end = 0x44444444};
  entry.deviceSequence = 7;
  entry.serverSequence = 9;
  entry.subject = u"S";
  entry.location = u"L";
  entry.body = CalendarTextRecord{u"B", 1};
  entry.truncation = 1;
  entry.start = 0x11111111;
  entry.alarm = 900;
  entry.end = 0x22222222;
  entry.allDay = true;
  entry.busy = 2;
  entry.organizer = CalendarPersonRecord{u"o@x", u"O"};
  entry.attendees =
      std::vector<CalendarAttendeeRecord>{{u"a", u"A", 1}, {u"b", u"B", 2}, {u"c", u"C", 3}, {u"d", u"D", 0}};
  entry.related = 0x33333333;
  entry.parent = 0x87654321;
  entry.excluded = std::vector<std::uint32_t>{0x55555555, 0x55555556};
  entry.included = std::vector<std::uint32_t>{0x66666666};
  // The expected order is not the order of the setters above. The rule's end, interval and kind
  // rows come last, after both date lists. Each excluded date gets its own 0x17 row, while
  // included dates use 0x30. Alarm 900 is written as 0x00000384, high byte first. The organizer
  // row is the address, a zero byte, then the name: 3 + 1 + 1 = 5 bytes. The attendees with status
  // 1, 2, 3 and 0 take tags 0x07 to 0x0A.
  Bytes expected =
      cat({kLeadIn,
           kId,
           {0x01, 0x01, '*'},
           {0x1A, 0x04, 0x00, 0x00, 0x00, 0x07, 0x03, 0x04, 0x00, 0x00, 0x00, 0x09},
           {0x0D, 0x01, 'S', 0x0E, 0x01, 'L', 0x18, 0x01, 'B', 0x1D, 0x02, 0x01, 0x00},
           {0x0B, 0x04, 0x11, 0x11, 0x11, 0x11, 0x0F, 0x04, 0x00, 0x00, 0x03, 0x84},
           {0x0C, 0x04, 0x22, 0x22, 0x22, 0x22, 0x1B, 0x01, 0x01, 0x1C, 0x01, 0x02},
           {0x06, 0x05, 'o', '@', 'x', 0x00, 'O'},
           {0x07, 0x03, 'a', 0x00, 'A', 0x08, 0x03, 'b', 0x00, 'B'},
           {0x09, 0x03, 'c', 0x00, 'C', 0x0A, 0x03, 'd', 0x00, 'D'},
           {0x19, 0x04, 0x33, 0x33, 0x33, 0x33, 0x05, 0x04, 0x87, 0x65, 0x43, 0x21},
           {0x17, 0x04, 0x55, 0x55, 0x55, 0x55, 0x17, 0x04, 0x55, 0x55, 0x55, 0x56},
           {0x30, 0x04, 0x66, 0x66, 0x66, 0x66},
           {0x20, 0x04, 0x44, 0x44, 0x44, 0x44, 0x15, 0x04, 0x00, 0x00, 0x00, 0x02, 0x10, 0x01, 0x01},
           kClose});
  EXPECT_EQ(record(entry), expected);
}

TEST(CalendarEntryRecord, ValuesLeftOut) {
  struct Case {
    const char* what;
    void (*set)(FakeEntry&);
    Bytes middle;
  };
  // Each case changes one field of a default entry and expects the minimal record with middle
  // added. The captureless lambdas convert to the plain function pointers that Case holds.
  const Case cases[] = {
      {"empty subject and location",
       [](FakeEntry& e) {
         e.subject = u"";
         e.location = u"";
       },
       {}},
      {"body of recorded length 0",
       [](FakeEntry& e) {
         // The comma operator runs both assignments. A body whose recorded length is 0 is dropped,
         // and its truncation row goes with it.
         e.body = CalendarTextRecord{u"text", 0}, e.truncation = 1;
       },
       {}},
      {"empty body text",
       [](FakeEntry& e) {
         // Empty text drops the body even though its recorded length is 4.
         e.body = CalendarTextRecord{u"", 4}, e.truncation = 1;
       },
       {}},
      {"truncation 3 marks nothing",
       [](FakeEntry& e) {
         // With truncation 3 the body row stays, but no truncation row follows it, unlike
         // truncation 1 in EveryTagInWriteOrder.
         e.body = CalendarTextRecord{u"b", 1}, e.truncation = 3;
       },
       {0x18, 0x01, 'b'}},
      {"truncation without body", [](FakeEntry& e) { e.truncation = 1; }, {}},
      {"alarm without start", [](FakeEntry& e) { e.alarm = 10; }, {}},
      {"all-day clear", [](FakeEntry& e) { e.allDay = false; }, {}},
      {"related date 0", [](FakeEntry& e) { e.related = 0; }, {}},
      {"related date negative", [](FakeEntry& e) { e.related = 0x80000000; }, {}},
      {"empty date lists",
       [](FakeEntry& e) {
         e.excluded = std::vector<std::uint32_t>{};
         e.included = std::vector<std::uint32_t>{};
       },
       {}},
  };
  for (const Case& c : cases) {
    FakeEntry entry;
    c.set(entry);
    EXPECT_EQ(record(entry), minimalWith(c.middle)) << c.what;
  }
  // A separate entry, so that alarmReads starts at 0. With no start time the encoder never calls
  // getAlarmTime at all, rather than reading the alarm and then dropping it.
  FakeEntry noStart;
  noStart.alarm = 10;
  (void)record(noStart);
  EXPECT_EQ(noStart.alarmReads, 0);
}

TEST(CalendarEntryRecord, DatesGoOutWithoutARule) {
  FakeEntry entry;
  entry.excluded = std::vector<std::uint32_t>{1, 2, 3};
  // No recurrence is set, so the mark stays 'a', yet each excluded date still goes out as its own
  // four-byte row.
  EXPECT_EQ(record(entry),
            minimalWith({0x17, 0x04, 0, 0, 0, 1, 0x17, 0x04, 0, 0, 0, 2, 0x17, 0x04, 0, 0, 0, 3}));
}

TEST(CalendarEntryRecord, TextsByEncodingFlags) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  struct Case {
    const char* what;
    std::u16string subject;
    std::uint8_t flags;
    Bytes middle;
  };
  // Under flags 1, a character Windows-1252 lacks becomes '?' in the plain 0x0D row. Otherwise a
  // text that does not fit takes tag 0x8D, whose first payload byte names the form (0x00 for
  // UTF-8, 0x01 for UTF-16BE) and counts in the length: U+4E00 is 1 + 3 = 4 bytes as UTF-8 and 1 +
  // 2 = 3 as UTF-16BE. Flags 7 keeps the plain form when it fits, else takes the shorter form, and
  // UTF-8 on a tie, as U+0101 shows with two bytes either way.
  const Case cases[] = {
      {"flags 1: the ANSI form with the plain tag", u"\u4e00x", 1, {0x0D, 0x02, '?', 'x'}},
      {"Windows-1252 holds it", u"caf\u00e9", 7, {0x0D, 0x04, 'c', 'a', 'f', 0xE9}},
      {"flags 3: UTF-8", u"\u4e00", 3, {0x8D, 0x04, 0x00, 0xE4, 0xB8, 0x80}},
      {"flags 5: UTF-16BE", u"\u4e00", 5, {0x8D, 0x03, 0x01, 0x4E, 0x00}},
      {"flags 7: UTF-16BE is shorter than UTF-8", u"\u4e00", 7, {0x8D, 0x03, 0x01, 0x4E, 0x00}},
      {"flags 7: UTF-8 is not longer", u"\u0101", 7, {0x8D, 0x03, 0x00, 0xC4, 0x81}},
  };
  for (const Case& c : cases) {
    FakeEntry entry;
    entry.subject = c.subject;
    EXPECT_EQ(record(entry, c.flags), minimalWith(c.middle)) << c.what;
  }
  // Each text chooses on its own: one record mixes forms.
  FakeEntry entry;
  entry.subject = u"\u4e00";
  entry.location = u"a";
  entry.organizer = CalendarPersonRecord{u"\u4e00@x", u"N"};
  // The organizer row becomes 0x86, the plain 0x06 with the high bit set. Its length of 8 is the
  // form byte, three UTF-8 bytes, "@x", the zero separator and 'N'. The location 'a' keeps the
  // plain 0x0E row under the same flags.
  EXPECT_EQ(record(entry, 3), minimalWith({0x8D, 0x04, 0x00, 0xE4, 0xB8, 0x80, 0x0E, 0x01, 'a', 0x86, 0x08,
                                           0x00, 0xE4, 0xB8, 0x80, '@', 'x', 0x00, 'N'}));
}

TEST(CalendarEntryRecord, ThirtyTwoAttendeesAndTheTruncationMark) {
  FakeEntry entry;
  // Thirty-two ordinary attendees with status 1, then the mark entry with status 0.
  std::vector<CalendarAttendeeRecord> list(32, CalendarAttendeeRecord{u"p", u"P", 1});
  list.push_back({u"[Truncated]", u"[Truncated]", 0});
  entry.attendees = list;
  Bytes middle;
  for (int i = 0; i < 32; ++i) middle.insert(middle.end(), {0x07, 0x03, 'p', 0x00, 'P'});
  const char truncated[] = "[Truncated]";
  // The mark takes tag 0x0A, the tag of status 0. Its length of 23 is the eleven bytes of
  // "[Truncated]" twice, with the zero separator between. Only 11 bytes are copied, so the array's
  // terminating NUL stays out.
  middle.insert(middle.end(), {0x0A, 23});
  middle.insert(middle.end(), truncated, truncated + 11);
  middle.push_back(0x00);
  middle.insert(middle.end(), truncated, truncated + 11);
  EXPECT_EQ(record(entry), minimalWith(middle));
}

TEST(CalendarEntryRecord, RecurrenceForms) {
  struct Case {
    const char* what;
    CalendarRecurrenceRecord rule;
    Bytes tail;
  };
  // No case sets an interval, yet every expected record carries this interval row of 1. The mark
  // turns to '*' because a rule is present.
  const Bytes interval1 = {0x15, 0x04, 0x00, 0x00, 0x00, 0x01};
  // Designated initializers must follow the declaration order of CalendarRecurrenceRecord's
  // members, so weekdayMask has to come before kind. In the first case, dayOfMonth 0x10F goes out
  // as 0x0F, only its low byte, in a four-byte row.
  const Case cases[] = {
      {"monthly by date",
       {.kind = 3, .dayOfMonth = 0x10F},
       {0x10, 0x01, 0x03, 0x13, 0x04, 0x00, 0x00, 0x00, 0x0F}},
      {"monthly by weekday",
       {.weekdayMask = 0x04, .kind = 3, .weekOfMonth = 2},
       {0x10, 0x01, 0x03, 0x16, 0x02, 0x00, 0x02, 0x11, 0x01, 0x04}},
      {"yearly by date",
       {.kind = 4, .month = 7, .dayOfMonth = 4},
       {0x10, 0x01, 0x04, 0x12, 0x01, 0x07, 0x13, 0x01, 0x04, 0x13, 0x04, 0x00, 0x00, 0x00, 0x04}},
      // The Notes rule by position keeps its first day (23 November 2006)
      // beside the position: the position goes out.
      {"yearly by weekday",
       {.weekdayMask = 0x10, .kind = 4, .month = 11, .dayOfMonth = 23, .weekOfMonth = 4},
       {0x10, 0x01, 0x04, 0x12, 0x01, 0x0B, 0x13, 0x01, 0x00, 0x16, 0x02, 0x00, 0x04, 0x11, 0x01, 0x10}},
      {"unknown kind", {.kind = 0, .unit = 9}, {}},
  };
  // The unknown kind writes only the interval row, yet the mark is still '*'. Yearly by date
  // writes the day twice, once in a one-byte 0x13 row and once in a four-byte one. Yearly by
  // weekday writes 0 in the one-byte day row and adds the week and weekday rows.
  for (const Case& c : cases) {
    FakeEntry entry;
    entry.recurrence = c.rule;
    EXPECT_EQ(record(entry), minimalWith(cat({interval1, c.tail}), {0x01, 0x01, '*'})) << c.what;
  }
}

// The record through the services the plug-in installs: a context that
// hands out its entry is written, any other is not.
class EntryContext : public CalendarBulkLoadContext, public FakeEntry {
 public:
  // This context is also a FakeEntry with default fields, so it has an entry to hand out.
  // PlainContext has none, so both of the services' calls fail for it.
  bool isStarted() const override { return true; }
  int getDocumentCount() const override { return 1; }
  bool isLastEntry() const override { return true; }
  void reset() override {}
};
class PlainContext : public CalendarBulkLoadContext {
 public:
  bool isStarted() const override { return true; }
  int getDocumentCount() const override { return 1; }
  bool isLastEntry() const override { return true; }
  void reset() override {}
};

TEST(NotesCalendarServices, WriteTheEntryOfTheirOwnContexts) {
  CalendarServices& services = notesCalendarServices();
  // A freshly made context reports isStarted as false.
  std::unique_ptr<CalendarBulkLoadContext> made = services.createContext();
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->isStarted());
  EntryContext entry;
  kvn::TREE_ENCODER e;
  ASSERT_TRUE(services.encodeCalendarEntry(&e, entry, 1));
  int size = 0;
  const std::uint8_t* data = e.getBuffer(size);
  // Default fields give the same minimal record as encodeCalendarEntry called directly.
  EXPECT_EQ(Bytes(data, data + size), minimalWith({}));
  PlainContext plain;
  kvn::TREE_ENCODER other;
  // Neither writing nor filling works for a context that is not also an entry source.
  EXPECT_FALSE(services.encodeCalendarEntry(&other, plain, 1));
  EXPECT_FALSE(services.fillNextCalendarEntry(plain));
}

}  // namespace
}  // namespace qvnotes::test
