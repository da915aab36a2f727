// The calendar blocks from a scripted calendar: each record byte for byte
// where it matters, the typed values present or absent by the event's
// properties, and the results of the block slot over a load.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calendar_blocks.h"
#include "kvn/server_call_table.h"

namespace qvexch::test {
namespace {

// A scripted attendee or organizer. Without an address getAddress answers false, the name is
// always answered, and type is what the attendee's getType reports.
struct Person {
  std::optional<std::u16string> address;
  std::u16string name;
  std::uint32_t type = 0;
};

// One scripted event. Each absent optional makes its getter answer false, deliverable false makes
// next() fail on it, and bodyFullSize is reported as the body's full size whatever the text's
// length.
struct Event {
  bool deliverable = true;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> revision, sequence, start, end, trigger, recurrenceId, relatedTo;
  std::optional<std::u16string> summary, location;
  std::optional<std::u16string> body;
  std::uint32_t bodyFullSize = 100;
  std::optional<std::uint16_t> bitmask, zone;
  std::optional<std::uint8_t> allDay, freeBusy;
  std::optional<Person> organizer;
  std::vector<Person> attendees;
  std::vector<std::uint32_t> deleted;
  std::optional<RecurrenceRuleImpl::Values> rule;
};

class ScriptedPerson final : public AttendeeImpl {
 public:
  explicit ScriptedPerson(Person p) : _p(std::move(p)) {}
  bool getAddress(std::u16string* out) const override {
    if (!_p.address) return false;
    *out = *_p.address;
    return true;
  }
  bool getName(std::u16string* out) const override {
    *out = _p.name;
    return true;
  }
  [[nodiscard]] std::uint32_t getType() const override { return _p.type; }

 private:
  Person _p;
};

class ScriptedOrganizer final : public OrganizerImpl {
 public:
  explicit ScriptedOrganizer(Person p) : _p(std::move(p)) {}
  bool getAddress(std::u16string* out) const override {
    if (!_p.address) return false;
    *out = *_p.address;
    return true;
  }
  bool getName(std::u16string* out) const override {
    *out = _p.name;
    return true;
  }

 private:
  Person _p;
};

class ScriptedBody final : public DescriptionImpl {
 public:
  ScriptedBody(std::u16string text, std::uint32_t fullSize) : _text(std::move(text)), _full(fullSize) {}
  [[nodiscard]] std::uint32_t getFullSize() const override { return _full; }
  bool getText(std::u16string* out) const override {
    *out = _text;
    return true;
  }

 private:
  std::u16string _text;
  std::uint32_t _full;
};

// A calendar over a fixed list of events whose getters read the event under the cursor. reads
// counts every next() call and is not reset by rewind.
class ScriptedCalendar final : public CalendarImpl {
 public:
  explicit ScriptedCalendar(std::vector<Event> events) : _events(std::move(events)) {}
  [[nodiscard]] int getAppointmentCount() const override { return static_cast<int>(_events.size()); }
  bool next() override {
    ++_reads;
    // The first next() after construction or rewind lands on 0 and each later one moves on, so
    // four events take four calls. A fifth call runs past the end and answers false.
    _at = _started ? _at + 1 : 0;
    _started = true;
    return _at < _events.size() && _events[_at].deliverable;
  }
  void rewind() { _started = false; }
  [[nodiscard]] int reads() const { return _reads; }

  bool getUID(std::uint32_t* out) const override { return take(e().uid, out); }
  bool getRevision(std::uint32_t* out) const override { return take(e().revision, out); }
  bool getSequence(std::uint32_t* out) const override { return take(e().sequence, out); }
  bool getDateTimeStart(std::uint32_t* out) const override { return take(e().start, out); }
  bool getDateTimeEnd(std::uint32_t* out) const override { return take(e().end, out); }
  bool getTrigger(std::uint32_t* out) const override { return take(e().trigger, out); }
  bool getRecurrenceID(std::uint32_t* out) const override { return take(e().recurrenceId, out); }
  bool getRelatedToID(std::uint32_t* out) const override { return take(e().relatedTo, out); }
  bool getSummary(std::u16string* out) const override { return take(e().summary, out); }
  bool getLocation(std::u16string* out) const override { return take(e().location, out); }
  bool getBitmask(std::uint16_t* out) const override { return take(e().bitmask, out); }
  bool getTimezoneIndex(std::uint16_t* out) const override { return take(e().zone, out); }
  bool getFreeBusy(std::uint8_t* out) const override { return take(e().freeBusy, out); }
  // The output is set to 0 first, so an absent allDay leaves 0 there even though the getter
  // answers false.
  bool getAllDay(std::uint8_t* out) const override {
    *out = 0;
    return take(e().allDay, out);
  }
  bool getDescription(std::unique_ptr<MailServer::Description>* out) const override {
    if (!e().body) return false;
    *out = std::make_unique<ScriptedBody>(*e().body, e().bodyFullSize);
    return true;
  }
  bool getOrganizer(std::unique_ptr<MailServer::Organizer>* out) const override {
    if (!e().organizer) return false;
    *out = std::make_unique<ScriptedOrganizer>(*e().organizer);
    return true;
  }
  bool getAttendees(std::unique_ptr<MailServer::AttendeeList>* out) const override {
    // An empty attendee vector is answered as no list at all; deleted dates below work the same
    // way.
    if (e().attendees.empty()) return false;
    auto list = std::make_unique<AttendeeListImpl>();
    for (const Person& p : e().attendees) list->add(std::make_unique<ScriptedPerson>(p));
    *out = std::move(list);
    return true;
  }
  bool getExceptionDates(std::unique_ptr<MailServer::ExceptionDateList>* out) const override {
    if (e().deleted.empty()) return false;
    auto list = std::make_unique<ExceptionDateListImpl>();
    for (std::uint32_t d : e().deleted) list->add(d);
    *out = std::move(list);
    return true;
  }
  bool getRecurrenceRule(std::unique_ptr<MailServer::RecurrenceRule>* out) const override {
    if (!e().rule) return false;
    *out = std::make_unique<RecurrenceRuleImpl>(*e().rule);
    return true;
  }

 private:
  template <class T>
  static bool take(const std::optional<T>& v, T* out) {
    if (!v) return false;
    *out = *v;
    return true;
  }
  // at() throws std::out_of_range if a getter is called with the cursor past the last event.
  [[nodiscard]] const Event& e() const { return _events.at(_at); }

  std::vector<Event> _events;
  std::size_t _at = 0;
  bool _started = false;
  int _reads = 0;
};

using Bytes = std::vector<std::uint8_t>;

// The typed values of a record after its five lead bytes, in order, up to
// its closing byte (the record's own reader on the handheld works alike).
std::vector<std::pair<int, Bytes>> valuesOf(const Bytes& record) {
  // Each value is a tag byte, a length in seven-bit groups (the high bit marking that more
  // follow), then that many bytes: length bytes 0x81 0x05 give (1 << 7) | 5 = 133. The walk stops
  // with one byte left, which must be the closing 0x00.
  std::vector<std::pair<int, Bytes>> values;
  std::size_t i = 5;
  while (i + 1 < record.size()) {
    const int tag = record[i++];
    std::size_t length = 0;
    while (record[i] & 0x80) length = (length << 7) | (record[i++] & 0x7F);
    length = (length << 7) | record[i++];
    values.emplace_back(
        tag, Bytes(record.begin() + static_cast<long>(i), record.begin() + static_cast<long>(i + length)));
    i += length;
  }
  EXPECT_EQ(i + 1, record.size());
  EXPECT_EQ(record.back(), 0x00);
  return values;
}

Bytes recordOf(const Event& event) {
  // A one-event calendar, moved onto its event and encoded with calendarEncodingFlags(nullptr); a
  // null encoder gives an empty record.
  ScriptedCalendar calendar({event});
  EXPECT_TRUE(calendar.next());
  std::unique_ptr<kvn::TREE_ENCODER> encoder = encodeEvent(calendar, calendarEncodingFlags(nullptr));
  if (encoder == nullptr) return {};
  int size = 0;
  const std::uint8_t* bytes = encoder->getBuffer(size);
  return Bytes(bytes, bytes + size);
}

// The tags of the record, in order.
std::vector<int> tagsOf(const Event& event) {
  std::vector<int> tags;
  for (const auto& [tag, value] : valuesOf(recordOf(event))) tags.push_back(tag);
  return tags;
}

// Returns the first value with the tag; a missing tag is a test failure and an empty result.
Bytes valueOf(const Event& event, int tag) {
  for (const auto& [t, value] : valuesOf(recordOf(event))) {
    if (t == tag) return value;
  }
  ADD_FAILURE() << "no tag " << tag;
  return {};
}

Event withId() {
  Event e;
  e.uid = 0xA1B2C3D4;
  return e;
}

// Traced: five lead bytes, then 02 with the uid's four bytes big-endian, 1A with a revision of 0,
// 03 with a sequence of 1, and the closing 00, making 24 bytes in all.
TEST(CalendarBlocks, SmallestRecordHasNoMarkAndDefaultSequences) {
  EXPECT_EQ(recordOf(withId()),
            (Bytes{0x17, 0x10, 0x01, 0x01, 0x01, 0x02, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x1A,
                   0x04, 0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00}));
  Event none;
  EXPECT_TRUE(recordOf(none).empty());  // no reference id: no record
}

// Every carriage return gains a line feed, even one already followed by one, so CR LF becomes CR
// LF LF.
TEST(CalendarBlocks, BodyGainsALineFeedAfterEveryCarriageReturn) {
  Event e = withId();
  e.body = u"a\rb";
  EXPECT_EQ(valueOf(e, 0x18), (Bytes{'a', '\r', '\n', 'b'}));
  e.body = u"a\r\nb";
  EXPECT_EQ(valueOf(e, 0x18), (Bytes{'a', '\r', '\n', '\n', 'b'}));
  EXPECT_EQ(expandLineBreaks(u"\r\r"), u"\r\n\r\n");
}

TEST(CalendarBlocks, ValuesWrittenOnlyWhenTheyMeanSomething) {
  struct Case {
    const char* what;
    Event event;
    std::vector<int> tags;  // after 02 1A 03
  };
  auto make = [](auto change) {
    Event e = withId();
    change(e);
    return e;
  };
  // Each case lists only the tags after the fixed 02 1A 03. A body whose full size is 2 is dropped
  // along with 0x1D, and 0x1D needs both a body and a bitmask of 1. An empty location or body
  // writes nothing, and the trigger needs a start. Ids of 0 or with the top bit set are dropped,
  // each deleted date gets its own 0x17, and an attendee without an address leaves no value.
  const std::vector<Case> cases = {
      {"body and held in part",
       make([](Event& e) {
         e.body = u"x";
         e.bitmask = 1;
       }),
       {0x18, 0x1D}},
      {"body of 2 bytes",
       make([](Event& e) {
         e.body = u"x";
         e.bodyFullSize = 2;
         e.bitmask = 1;
       }),
       {}},
      {"bitmask other than 1",
       make([](Event& e) {
         e.body = u"x";
         e.bitmask = 3;
       }),
       {0x18}},
      {"bitmask without a body", make([](Event& e) { e.bitmask = 1; }), {}},
      {"empty body", make([](Event& e) { e.body = u""; }), {}},
      {"trigger without a start",
       make([](Event& e) {
         e.trigger = 15;
         e.end = 7;
       }),
       {0x0C}},
      {"trigger after its start",
       make([](Event& e) {
         e.trigger = 15;
         e.start = 5;
         e.end = 7;
         e.allDay = 1;
         e.freeBusy = 3;
       }),
       {0x0B, 0x0F, 0x0C, 0x1B, 0x1C}},
      {"texts",
       make([](Event& e) {
         e.summary = u"S";
         e.location = u"";
       }),
       {0x0D}},
      {"people",
       make([](Event& e) {
         e.organizer = Person{u"o@x", u"O"};
         e.attendees = {Person{u"a@x", u"A", 2}, Person{std::nullopt, u"B", 1}, Person{u"c@x", u"C", 3},
                        Person{u"d@x", u"D", 0}, Person{u"e@x", u"E", 1}};
       }),
       {0x06, 0x08, 0x09, 0x0A, 0x07}},
      {"exception ids",
       make([](Event& e) {
         e.recurrenceId = 100;
         e.relatedTo = 9;
         e.zone = 4;
       }),
       {0x1F, 0x19, 0x05}},
      {"ids of 0 and below",
       make([](Event& e) {
         e.recurrenceId = 0x80000000u;
         e.relatedTo = 0;
       }),
       {}},
      {"deleted without a rule",
       make([](Event& e) {
         e.deleted = {1, 2, 3};
       }),
       {0x17, 0x17, 0x17}},
  };
  // SCOPED_TRACE puts the case's name on any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> expected = {0x02, 0x1A, 0x03};
    expected.insert(expected.end(), c.tags.begin(), c.tags.end());
    EXPECT_EQ(tagsOf(c.event), expected);
  }
}

// Numbers go out as four bytes big-endian. The zone 0x0123 keeps only its low byte 0x23, the
// bitmask 1 goes out as 01 00, and the organizer is its address, a zero byte, then its name.
TEST(CalendarBlocks, ValuesCarryTheReadersNumbers) {
  Event e = withId();
  e.revision = 7;
  e.sequence = 3;
  e.zone = 0x0123;  // one byte reaches the handheld
  e.body = u"x";
  e.bitmask = 1;
  e.organizer = Person{u"o@x", u"Olga"};
  EXPECT_EQ(valueOf(e, 0x1A), (Bytes{0, 0, 0, 7}));
  EXPECT_EQ(valueOf(e, 0x03), (Bytes{0, 0, 0, 3}));
  EXPECT_EQ(valueOf(e, 0x1F), (Bytes{0x23}));
  EXPECT_EQ(valueOf(e, 0x1D), (Bytes{0x01, 0x00}));
  EXPECT_EQ(valueOf(e, 0x06), (Bytes{'o', '@', 'x', 0, 'O', 'l', 'g', 'a'}));
}

// With a count set, the rule writes 0x14, and the deleted date's 0x17 comes before the rule
// values. Once until is set, 0x20 takes 0x14's place and the other rule tags keep their order.
TEST(CalendarBlocks, RepeatRules) {
  Event e = withId();
  RecurrenceRuleImpl::Values rule;
  rule.type = 3;
  rule.count = 10;
  rule.interval = 2;
  rule.dayMask = 0x02;
  rule.weekOfMonth = -1;  // the reader's last week
  e.rule = rule;
  e.deleted = {1000};
  EXPECT_EQ(tagsOf(e), (std::vector<int>{0x02, 0x1A, 0x03, 0x17, 0x14, 0x15, 0x10, 0x16, 0x11}));
  EXPECT_EQ(valueOf(e, 0x14), (Bytes{0, 0, 0, 10}));
  EXPECT_EQ(valueOf(e, 0x16), (Bytes{0x00, 0x05}));

  rule.until = 1268625600;  // an end wins over the count
  e.rule = rule;
  e.deleted.clear();
  EXPECT_EQ(tagsOf(e), (std::vector<int>{0x02, 0x1A, 0x03, 0x20, 0x15, 0x10, 0x16, 0x11}));
}

// Records each listener call in order so that tests can compare the whole sequence.
struct Listener final : kvn::CalendarUploadListener {
  std::vector<std::string> calls;
  void showUploadStatus() override { calls.emplace_back("status"); }
  void showUploadCount(int n) override { calls.push_back("count " + std::to_string(n)); }
  void fillProgress() override { calls.emplace_back("fill"); }
  void setProgressRange(int n) override { calls.push_back("range " + std::to_string(n)); }
  void resetProgress() override { calls.emplace_back("reset"); }
  void stepProgress() override { calls.emplace_back("step"); }
};

// Four events, of which only the first and the last become blocks.
TEST(CalendarBlocks, SlotResultsOverALoad) {
  Event broken = withId();
  broken.deliverable = false;
  Event second = withId();
  second.uid = 2;
  ScriptedCalendar calendar({withId(), broken, Event{}, second});
  CalendarBlockList list;
  Listener listener;
  bool rebuild = true;
  // Non-null and non-zero starting values show whether the slot really writes both outputs.
  std::uint8_t* block = reinterpret_cast<std::uint8_t*>(1);
  int length = 9;

  EXPECT_EQ(list.getNextCicalBlock(&calendar, &rebuild, &block, &length, nullptr, &listener), 0);
  EXPECT_FALSE(rebuild);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 24);
  // The unreadable event and the one without an id leave no block; the walk still counts them.
  EXPECT_EQ(calendar.reads(), 4);
  EXPECT_EQ(listener.calls,
            (std::vector<std::string>{"status", "step", "count 1", "step", "count 2", "reset", "range 2"}));
  // The second call hands out the second record, whose byte 10 is the low byte of its uid 2: five
  // lead bytes, the tag, the length, then 00 00 00 02.
  EXPECT_EQ(list.getNextCicalBlock(&calendar, &rebuild, &block, &length, nullptr, &listener), 1);
  EXPECT_EQ(block[10], 0x02);
  // Past the last block: nothing.
  EXPECT_EQ(list.getNextCicalBlock(&calendar, &rebuild, &block, &length, nullptr, &listener), 2);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 0);

  // The next load re-reads and re-encodes.
  calendar.rewind();
  rebuild = true;
  EXPECT_EQ(list.getNextCicalBlock(&calendar, &rebuild, &block, &length, nullptr, nullptr), 0);
  // reads reaches 8, not 4, because rewind leaves the counter alone and the rebuild reads all four
  // events again.
  EXPECT_EQ(calendar.reads(), 8);
}

TEST(CalendarBlocks, AHostThatAsksTheWalkToStopGetsNoBlockAndTheNextLoadReadsAnew) {
  // stopRequested answers false once and true from then on: entriesLeft goes from 1 to 0, and 0 is
  // not above 0.
  struct StoppingListener final : kvn::SilentUploadListener {
    int entriesLeft = 1;  // entries prepared before the host asks
    bool stopRequested() override { return entriesLeft-- <= 0; }
  } stopping;
  Event second = withId();
  second.uid = 2;
  ScriptedCalendar calendar({withId(), second, withId()});
  CalendarBlockList list;
  bool rebuild = true;
  std::uint8_t* block = reinterpret_cast<std::uint8_t*>(1);
  int length = 9;
  EXPECT_EQ(list.getNextCicalBlock(&calendar, &rebuild, &block, &length, nullptr, &stopping),
            kCalendarStopped);
  EXPECT_EQ(calendar.reads(), 1);  // not one entry more once asked
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 0);
  // The stopped walk leaves no blocks and rebuild still set, so the next call that brings a
  // calendar starts over.
  EXPECT_EQ(list.blockCount(), 0);
  EXPECT_TRUE(rebuild);
  // Nothing of the stopped walk is handed out later.
  EXPECT_EQ(list.getNextCicalBlock(nullptr, &rebuild, &block, &length, nullptr, nullptr),
            kvn::kCalendarNoMoreEntries);

  calendar.rewind();
  EXPECT_EQ(list.getNextCicalBlock(&calendar, &rebuild, &block, &length, nullptr, nullptr),
            kvn::kCalendarMoreBlocks);
  EXPECT_FALSE(rebuild);
  // Three blocks, although the first and last events share a uid: a repeated uid still gets its
  // own block.
  EXPECT_EQ(list.blockCount(), 3);
}

TEST(CalendarBlocks, NoBlocksWithoutACalendarOrEvents) {
  CalendarBlockList list;
  bool rebuild = true;
  std::uint8_t* block = reinterpret_cast<std::uint8_t*>(1);
  int length = 9;
  // Before any calendar: nothing, and the rebuild waits for the calendar.
  EXPECT_EQ(list.getNextCicalBlock(nullptr, &rebuild, &block, &length, nullptr, nullptr), 2);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(rebuild);

  ScriptedCalendar empty({});
  Listener listener;
  EXPECT_EQ(list.getNextCicalBlock(&empty, &rebuild, &block, &length, nullptr, &listener), 2);
  EXPECT_EQ(block, nullptr);
  // An empty calendar still reports its status and a progress range of 0.
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"status", "reset", "range 0"}));

  ScriptedCalendar one({withId()});
  rebuild = true;
  // With one event, its only block is also the last, so the first call answers 1.
  EXPECT_EQ(list.getNextCicalBlock(&one, &rebuild, &block, &length, nullptr, nullptr), 1);
}

}  // namespace
}  // namespace qvexch::test
