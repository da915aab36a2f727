// The typed item accessors against notes of a real stand-in database.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "qvnotes/notes_document.h"
#include "win/testing/ansi_code_page.h"
#include "wrapper_fixture.h"

namespace qvnotes {
namespace {

using notes::NOERROR;

class ItemTest : public testing::WrapperFixture {
 protected:
  // The base fixture is set up before createAndOpen runs, and the note is created before any test
  // touches items. The ASSERT ends the test if Create fails, so no test runs against a document
  // without a note.
  void SetUp() override {
    WrapperFixture::SetUp();
    _db = createAndOpen("mail.nsf");
    _doc = std::make_unique<NotesDocument>(_db);
    ASSERT_EQ(_doc->Create(), NOERROR);
  }
  // The document is released before NSFDbClose, so the note goes away while the database handle
  // passed to it at construction is still open.
  void TearDown() override {
    _doc.reset();
    notes::NSFDbClose(_db);
    WrapperFixture::TearDown();
  }
  // Stores a raw value (after its type word) as the only item of that name.
  void putRaw(const char* name, notes::WORD type, const std::string& bytes) {
    // The name's byte count without its terminator, narrowed to a WORD, as both NSFItemDelete and
    // NSFItemAppend take the name together with its length.
    const auto length = static_cast<notes::WORD>(std::strlen(name));
    // Its result is ignored, since a missing item is the usual case. Without this delete,
    // NSFItemAppend would add a second item of the same name beside the old one.
    notes::NSFItemDelete(doc().noteHandle(), name, length);
    // The bytes go in unchanged with the given type, bypassing the wrapper's setters. This lets
    // tests plant values those setters would never write, such as NUL line breaks or counts longer
    // than the data.
    ASSERT_EQ(notes::NSFItemAppend(doc().noteHandle(), notes::ITEM_SUMMARY, name, length, type, bytes.data(),
                                   static_cast<notes::DWORD>(bytes.size())),
              NOERROR);
  }
  // If the item is missing, the EXPECT records a failure and 0 is returned.
  notes::WORD typeOf(const char* name) {
    notes::WORD type = 0;
    EXPECT_TRUE(doc().GetPropertyType(name, &type));
    return type;
  }
  // Saves and reopens the note, so that values come back from the database.
  void reopen() {
    // The note id is read only after Save, and Open then reloads the note by that id. Values read
    // afterwards come from the stored note, not the one built in memory.
    ASSERT_EQ(doc().Save(), NOERROR);
    const notes::NOTEID id = doc().noteId();
    ASSERT_EQ(doc().Open(id), NOERROR);
  }
  // No check is made here: the document exists only between SetUp and TearDown.
  NotesDocument& doc() { return *_doc; }

  notes::DBHANDLE _db = 0;
  std::unique_ptr<NotesDocument> _doc;
};

// Each case plants raw TEXT bytes with putRaw and reads them back both ways. A stored NUL reads as
// CRLF: "a\0b" gives "a\r\nb". "a\r\0b" gives the same, so a CR already before the NUL is not
// doubled. Two NULs give two CRLFs, and text without a NUL is unchanged.
TEST_F(ItemTest, NotesLineSeparatorsReadAsCrLf) {
  struct Case {
    std::string stored;
    std::string read;
  } cases[] = {
      {std::string("a\0b", 3), "a\r\nb"},
      {std::string("a\r\0b", 4), "a\r\nb"},
      {std::string("\0\0", 2), "\r\n\r\n"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    putRaw("Body", notes::TYPE_TEXT, c.stored);
    std::string narrow;
    EXPECT_EQ(doc().GetTextProperty("Body", &narrow), NOERROR);
    EXPECT_EQ(narrow, c.read);
    std::u16string wide;
    EXPECT_EQ(doc().GetTextPropertyW("Body", &wide), NOERROR);
    // Only the length is compared, which holds here because every case is ASCII: each narrow byte
    // is one UTF-16 unit, so the wide form of "a\r\nb" is 4 units long too.
    EXPECT_EQ(wide.size(), c.read.size());
  }
}

TEST_F(ItemTest, TextsRoundTripAndOddItemsReadEmpty) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  // Under the pinned code page, "Caf\xE9" is the narrow native text "Café". The wide Location
  // holds two CJK characters that Windows-1252 lacks, so only the wide setter can store them.
  EXPECT_EQ(doc().SetTextProperty("Subject", "Caf\xE9"), NOERROR);
  EXPECT_EQ(doc().SetTextPropertyW("Location", u"\u65E5\u672C"), NOERROR);
  reopen();
  std::string subject;
  EXPECT_EQ(doc().GetTextProperty("Subject", &subject), NOERROR);
  EXPECT_EQ(subject, "Caf\xE9");
  std::u16string location;
  EXPECT_EQ(doc().GetTextPropertyW("Location", &location), NOERROR);
  EXPECT_EQ(location, u"\u65E5\u672C");

  // Starting from "stale" shows that a missing item clears the output while still returning
  // ERR_ITEM_NOT_FOUND.
  std::string out = "stale";
  EXPECT_EQ(doc().GetTextProperty("Missing", &out), notes::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(out, "");
  putRaw("Empty", notes::TYPE_TEXT, "");
  EXPECT_EQ(doc().GetTextProperty("Empty", &out), NOERROR);
  EXPECT_EQ(out, "");
  // An item of another type is not an error for the text getter: it returns NOERROR and an empty
  // text.
  doc().SetNumberProperty("Number", std::int32_t{3});
  EXPECT_EQ(doc().GetTextProperty("Number", &out), NOERROR);
  EXPECT_EQ(out, "");
  // A text list read as a single text yields its first entry.
  doc().SetTextListProperty("List", {"first", "second"}, true);
  EXPECT_EQ(doc().GetTextProperty("List", &out), NOERROR);
  EXPECT_EQ(out, "first");

  // This document is never created or opened. Both get and set refuse with kNoNote, and status()
  // stays 0, so that refusal is not recorded as the document's status.
  NotesDocument closed(_db);
  EXPECT_EQ(closed.GetTextProperty("Subject", &out), kNoNote);
  EXPECT_EQ(closed.status(), 0);
  EXPECT_EQ(closed.SetTextProperty("Subject", "x"), kNoNote);
}

// A text whose LMBCS form exceeds a Notes text call is refused, not cut, and
// the item keeps its value.
TEST_F(ItemTest, OverlongTextIsRefused) {
  // The value is set first so that each refused write below can be seen to leave it in place.
  doc().SetTextProperty("Body", "kept");
  // 70000 one-byte characters, above the 65535 that the last check shows fits.
  EXPECT_EQ(doc().SetTextProperty("Body", std::string(70000, 'x')), kTextTooLong);
  // Only 30000 UTF-16 units, but at 3 bytes each in LMBCS this is 90000 bytes, so the limit
  // applies to the converted form, not to the character count.
  EXPECT_EQ(doc().SetTextPropertyW("Body", std::u16string(30000, u'\u65E5')), kTextTooLong);
  // The same limit holds for a single entry of a text list.
  EXPECT_EQ(doc().SetTextListProperty("Body", {std::string(70000, 'y')}, true), kTextTooLong);
  std::string body;
  doc().GetTextProperty("Body", &body);
  EXPECT_EQ(body, "kept");
  // The longest text that fits is stored whole.
  const std::string longest(65535, 'z');
  // 65535 one-byte characters, the largest count a 16-bit WORD length can hold.
  EXPECT_EQ(doc().SetTextProperty("Body", longest), NOERROR);
  doc().GetTextProperty("Body", &body);
  EXPECT_EQ(body.size(), longest.size());
}

TEST_F(ItemTest, TextLists) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  // The list has an empty entry and a duplicate. The read-back shows the duplicate kept, the empty
  // entry gone, and the following wide call's entry added after the existing ones rather than
  // replacing them.
  EXPECT_EQ(doc().SetTextListProperty("Names", {"Ann", "", "Bob", "Ann"}, true), NOERROR);
  EXPECT_EQ(doc().SetTextListPropertyW("Names", {u"\u00C9mile"}, true), NOERROR);
  reopen();
  std::list<std::string> names = {"before"};
  // With false the output is not cleared first, so "before" stays at the front. "\xC9mile" is the
  // Windows-1252 form of the wide "Émile".
  EXPECT_EQ(doc().GetTextListProperty("Names", &names, false), NOERROR);
  EXPECT_EQ(names, (std::list<std::string>{"before", "Ann", "Bob", "Ann", "\xC9mile"}));
  std::list<std::u16string> wide;
  EXPECT_EQ(doc().GetTextListPropertyW("Names", &wide, true), NOERROR);
  EXPECT_EQ(wide.back(), u"\u00C9mile");
  // With true the list is cleared. Unlike GetTextProperty, a missing item here returns NOERROR and
  // leaves an empty list.
  EXPECT_EQ(doc().GetTextListProperty("Missing", &names, true), NOERROR);
  EXPECT_TRUE(names.empty());

  // Entries are read whole, however long.
  const std::string longEntry(5000, 'q');
  // The 5000-byte entry comes back at full length, not cut short.
  doc().SetTextListProperty("Long", {"short", longEntry}, true);
  EXPECT_EQ(doc().GetTextListProperty("Long", &names, true), NOERROR);
  EXPECT_EQ(names.back(), longEntry);
}

// Traced: "0 no" reads false against a default of true. "1" and "yes" read true against a default
// of false. An empty item reads true with a default of true. A missing item returns whichever
// default is passed. A document without a note reads false even with a default of true.
TEST_F(ItemTest, TextAsFlag) {
  doc().SetTextProperty("Zero", "0 no");
  doc().SetTextProperty("One", "1");
  doc().SetTextProperty("Word", "yes");
  putRaw("Empty", notes::TYPE_TEXT, "");
  EXPECT_FALSE(doc().GetTextBoolProperty("Zero", true));
  EXPECT_TRUE(doc().GetTextBoolProperty("One", false));
  EXPECT_TRUE(doc().GetTextBoolProperty("Word", false));
  EXPECT_TRUE(doc().GetTextBoolProperty("Empty", true));
  EXPECT_FALSE(doc().GetTextBoolProperty("Missing", false));
  EXPECT_TRUE(doc().GetTextBoolProperty("Missing", true));
  EXPECT_FALSE(NotesDocument(_db).GetTextBoolProperty("One", true));
}

// Traced: 2.9 gives 2 both ways. -2.9 gives -2, whose unsigned form wraps to 4294967294.
// 4294967295.0 clamps to 2147483647 as signed but fits as unsigned. -1e12 clamps to the int32
// minimum as signed, while unsigned gets the low 32 bits of -1000000000000 as a 64-bit integer.
TEST_F(ItemTest, NumbersTruncateTowardZero) {
  struct Case {
    double stored;
    std::int32_t asSigned;
    std::uint32_t asUnsigned;
  } cases[] = {
      {2.9, 2, 2u},
      {-2.9, -2, 4294967294u},
      {4294967295.0, 2147483647, 4294967295u},
      {-1e12, -2147483647 - 1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(-1000000000000LL))},
  };
  for (const auto& c : cases) {
    const notes::NUMBER number = c.stored;
    // The raw NSFItemSetNumber stores each double exactly as given, so only the getters'
    // conversions are under test.
    ASSERT_EQ(notes::NSFItemSetNumber(doc().noteHandle(), "N", &number), NOERROR);
    std::int32_t signedValue = 0;
    std::uint32_t unsignedValue = 0;
    EXPECT_TRUE(doc().GetNumberProperty("N", &signedValue));
    EXPECT_TRUE(doc().GetNumberProperty("N", &unsignedValue));
    EXPECT_EQ(signedValue, c.asSigned) << c.stored;
    EXPECT_EQ(unsignedValue, c.asUnsigned) << c.stored;
  }
  // 3000000000 is above the int32 maximum, so this checks that the unsigned setter and getter keep
  // the full unsigned range.
  EXPECT_EQ(doc().SetNumberProperty("U", std::uint32_t{3000000000u}), NOERROR);
  std::uint32_t big = 0;
  EXPECT_TRUE(doc().GetNumberProperty("U", &big));
  EXPECT_EQ(big, 3000000000u);
  std::int32_t untouched = 42;
  // A missing item returns false and leaves the output at 42. The text getter, by contrast, clears
  // its output.
  EXPECT_FALSE(doc().GetNumberProperty("Missing", &untouched));
  EXPECT_EQ(untouched, 42);
}

TEST_F(ItemTest, NumberLists) {
  // Stored as a TYPE_NUMBER_RANGE item, as checked further down. 2147483647 shows the int32
  // maximum round-trips exactly.
  EXPECT_TRUE(doc().SetNumberListProperty("L", {5, -7, 2147483647}));
  std::list<std::int32_t> many;  // a value longer than the short lists' stack buffer
  // 40 values from -20 to 97 in steps of 3.
  for (std::int32_t i = 0; i < 40; ++i) many.push_back(i * 3 - 20);
  EXPECT_TRUE(doc().SetNumberListProperty("Many", many));
  reopen();
  std::list<std::int32_t> manyBack;
  EXPECT_TRUE(doc().GetNumberListProperty("Many", &manyBack));
  EXPECT_EQ(manyBack, many);
  EXPECT_EQ(typeOf("L"), notes::TYPE_NUMBER_RANGE);
  std::list<std::int32_t> values;
  EXPECT_TRUE(doc().GetNumberListProperty("L", &values));
  EXPECT_EQ(values, (std::list<std::int32_t>{5, -7, 2147483647}));
  std::int32_t at = 0;
  // The index is zero-based, so 1 gives -7. Index 3 equals the count and is refused.
  EXPECT_TRUE(doc().GetNumberPropertyByIndex("L", 1, &at));
  EXPECT_EQ(at, -7);
  EXPECT_FALSE(doc().GetNumberPropertyByIndex("L", 3, &at));

  // A single number item also reads as a list of one.
  doc().SetNumberProperty("Single", std::int32_t{9});
  EXPECT_TRUE(doc().GetNumberListProperty("Single", &values));
  EXPECT_EQ(values, std::list<std::int32_t>{9});

  // Setting index 3 of a missing item creates a list of four, with the gaps filled by zeros.
  EXPECT_TRUE(doc().SetNumberPropertyByIndex("Grown", 3, 11));
  EXPECT_TRUE(doc().GetNumberListProperty("Grown", &values));
  EXPECT_EQ(values, (std::list<std::int32_t>{0, 0, 0, 11}));
  // The largest 32-bit index is refused.
  EXPECT_FALSE(doc().SetNumberPropertyByIndex("Grown", 0xFFFFFFFFu, 1));

  doc().SetTextProperty("Text", "1");
  // A text item does not read as a number list, even when its text is a number.
  EXPECT_FALSE(doc().GetNumberListProperty("Text", &values));
}

TEST_F(ItemTest, NumberListCountBeyondTheValueIsRefused) {
  // Count 3 but only one double stored.
  std::string value("\x03\x00\x00\x00", 4);
  const double one = 1;
  value.append(reinterpret_cast<const char*>(&one), 8);
  putRaw("Short", notes::TYPE_NUMBER_RANGE, value);
  std::list<std::int32_t> values;
  EXPECT_FALSE(doc().GetNumberListProperty("Short", &values));
  // On refusal no partial values are left in the list.
  EXPECT_TRUE(values.empty());
}

TEST_F(ItemTest, TimesAndTimeLists) {
  // Three times one hour (3600 seconds) apart.
  const notes::TIMEDATE t1 = notes::timeDateFromUnix(1700000000);
  const notes::TIMEDATE t2 = notes::timeDateFromUnix(1700003600);
  const notes::TIMEDATE t3 = notes::timeDateFromUnix(1700007200);
  EXPECT_EQ(doc().SetTimeProperty("Start", &t1), NOERROR);
  // A one-entry list is stored as a plain TYPE_TIME item, while three entries or none are stored
  // as TYPE_TIME_RANGE; the typeOf checks below confirm this.
  EXPECT_TRUE(doc().SetTimeListProperty("One", {t2}));
  EXPECT_TRUE(doc().SetTimeListProperty("Many", {t1, t2, t3}));
  EXPECT_TRUE(doc().SetTimeListProperty("None", {}));
  reopen();

  notes::TIMEDATE read;
  EXPECT_TRUE(doc().GetTimeProperty("Start", &read));
  EXPECT_EQ(notes::TimeDateCompare(&read, &t1), 0);
  EXPECT_EQ(typeOf("One"), notes::TYPE_TIME);
  EXPECT_EQ(typeOf("Many"), notes::TYPE_TIME_RANGE);
  EXPECT_EQ(typeOf("None"), notes::TYPE_TIME_RANGE);
  // ItemIsPresent counts the value's bytes including its 2-byte type word. The empty list is the
  // type word plus a 4-byte count header, 2 + 4 = 6.
  EXPECT_EQ(doc().ItemIsPresent("None"), 2u + 4u);

  std::list<notes::TIMEDATE> times;
  EXPECT_TRUE(doc().GetTimeListProperty("Many", &times));
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(notes::TimeDateCompare(&times.back(), &t3), 0);
  // The plain TIME item reads as a list of one. The size is 1, not 4, so the earlier three entries
  // were cleared first.
  EXPECT_TRUE(doc().GetTimeListProperty("One", &times));
  EXPECT_EQ(times.size(), 1u);
  EXPECT_TRUE(doc().GetTimePropertyByIndex("Many", 1, &read));
  EXPECT_EQ(notes::TimeDateCompare(&read, &t2), 0);
  // Index 3 equals the count of three and is out of range.
  EXPECT_FALSE(doc().GetTimePropertyByIndex("Many", 3, &read));
  EXPECT_FALSE(doc().GetTimeListProperty("Missing", &times));
  // Without a note, the time-list setter returns false.
  EXPECT_FALSE(NotesDocument(_db).SetTimeListProperty("X", {t1}));
}

TEST_F(ItemTest, TimeRangesWithPairs) {
  TimeRangeList list;
  // The counts are set separately from the vectors and must agree with them for SetTimeRange to
  // succeed.
  list.times = 1;
  list.ranges = 1;
  list.timeValues = {notes::timeDateFromUnix(1000)};
  list.rangeValues = {{notes::timeDateFromUnix(2000), notes::timeDateFromUnix(3000)}};
  EXPECT_TRUE(doc().SetTimeRange("R", list, notes::ITEM_SUMMARY));
  TimeRangeList back;
  EXPECT_TRUE(doc().GetTimeRange("R", &back));
  EXPECT_EQ(back.ranges, 1);
  EXPECT_EQ(notes::TimeDateCompare(&back.rangeValues[0].Upper, &list.rangeValues[0].Upper), 0);
  // Pairs are not single times.
  std::list<notes::TIMEDATE> times;
  // The call succeeds but yields only the one single time, leaving the pair out.
  EXPECT_TRUE(doc().GetTimeListProperty("R", &times));
  EXPECT_EQ(times.size(), 1u);

  // Counts a bad value promises are checked against its length.
  putRaw("Bad", notes::TYPE_TIME_RANGE, std::string("\x05\x00\x00\x00", 4) + std::string(8, '\x01'));
  // The header promises five entries, but only 8 bytes, one TIMEDATE, follow it, so both readers
  // refuse.
  EXPECT_FALSE(doc().GetTimeRange("Bad", &back));
  EXPECT_FALSE(doc().GetTimeListProperty("Bad", &times));

  list.ranges = 2;  // more than the vector holds
  // Two ranges are promised but rangeValues holds one, so SetTimeRange refuses.
  EXPECT_FALSE(doc().SetTimeRange("R", list, 0));
}

TEST_F(ItemTest, NoteReferenceLists) {
  notes::UNID a, b;
  a.File.Innards[0] = 1;
  b.Note.Innards[1] = 2;
  const notes::UNID zero{};
  // The all-zero UNID is stored as an entry like the others: three come back after reopening.
  EXPECT_EQ(doc().SetRefList("$REF", {a, zero, b}, notes::ITEM_SUMMARY), NOERROR);
  reopen();
  std::list<notes::UNID> refs;
  EXPECT_EQ(doc().GetRefList("$REF", &refs), NOERROR);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs.back().Note.Innards[1], 2u);

  notes::UNID out;
  EXPECT_EQ(doc().GetRefListByIndex("$REF", 2, &out), NOERROR);
  // An index equal to the count returns ERR_ITEM_NOT_FOUND without touching status().
  EXPECT_EQ(doc().GetRefListByIndex("$REF", 3, &out), notes::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(doc().status(), 0);
  // Entry 1 is the all-zero UNID. It also reads as ERR_ITEM_NOT_FOUND, but unlike the out-of-range
  // index this result is recorded in status().
  EXPECT_EQ(doc().GetRefListByIndex("$REF", 1, &out), notes::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(doc().status(), notes::ERR_ITEM_NOT_FOUND);

  doc().SetTextProperty("Text", "x");
  // A text item is refused with ERR_ITEM_DATATYPE.
  EXPECT_EQ(doc().GetRefList("Text", &refs), notes::ERR_ITEM_DATATYPE);
  // A count beyond the stored UNIDs is refused.
  putRaw("Short", notes::TYPE_NOTEREF_LIST, std::string("\x02\x00", 2) + std::string(16, '\x07'));
  // The 2-byte count asks for two UNIDs, but only 16 bytes, one UNID, follow. The call refuses and
  // the list is left empty.
  EXPECT_EQ(doc().GetRefList("Short", &refs), notes::ERR_ITEM_DATATYPE);
  EXPECT_TRUE(refs.empty());
  // Without a note, this accessor reports ERR_INVALID_HANDLE, where the other accessors return
  // kNoNote.
  EXPECT_EQ(NotesDocument(_db).GetRefList("$REF", &refs), notes::ERR_INVALID_HANDLE);
}

TEST_F(ItemTest, RichTextInPiecesThroughTempBody) {
  std::u16string text;
  // 70000 UTF-16 letters cycling through a to z, each one byte in LMBCS.
  for (int i = 0; i < 70000; ++i) text += static_cast<char16_t>(u'a' + i % 26);
  EXPECT_EQ(doc().SetCompositePropertyW("Body", text), NOERROR);
  // No TempBody item is left behind after the write.
  EXPECT_EQ(doc().ItemIsPresent("TempBody"), 0u);
  reopen();
  int items = 0;
  notes::BLOCKID item, value;
  notes::DWORD length = 0;
  // The walk visits every item named "Body"; 4 is the name's length.
  for (notes::STATUS s = notes::NSFItemInfo(doc().noteHandle(), "Body", 4, &item, nullptr, &value, &length);
       s == NOERROR;
       s = notes::NSFItemInfoNext(doc().noteHandle(), item, "Body", 4, &item, nullptr, &value, &length)) {
    ++items;
  }
  // 32768 + 32768 + 4464 = 70000, so every piece but the last is 32768 bytes.
  EXPECT_EQ(items, 3);  // 32768 + 32768 + 4464 bytes
  std::u16string back;
  EXPECT_EQ(doc().GetCompositePropertyW("Body", &back), NOERROR);
  EXPECT_EQ(back, text);

  // Pieces end on character boundaries: 3-byte characters survive whole.
  std::u16string cjk(12000, u'\u65E5');
  doc().ItemDelete("Body");
  EXPECT_EQ(doc().SetCompositePropertyW("Body", cjk), NOERROR);
  EXPECT_EQ(doc().GetCompositePropertyW("Body", &back), NOERROR);
  EXPECT_EQ(back, cjk);

  // The third argument takes only the first 3 characters.
  EXPECT_EQ(doc().SetCompositePropertyW("Short", u"abcdef", 3), NOERROR);
  EXPECT_EQ(doc().GetCompositePropertyW("Short", &back), NOERROR);
  EXPECT_EQ(back, u"abc");
  // An empty text writes no item at all.
  EXPECT_EQ(doc().SetCompositePropertyW("Nothing", u""), NOERROR);
  EXPECT_EQ(doc().ItemIsPresent("Nothing"), 0u);
  // notes::ERR compares only the error code part of the status.
  EXPECT_EQ(notes::ERR(doc().GetCompositePropertyW("Missing", &back)), notes::ERR_ITEM_NOT_FOUND);
}

TEST_F(ItemTest, PresenceTypeAndDeletion) {
  doc().SetTextProperty("Subject", "abc");
  // 5 is the 2-byte type word plus the 3 bytes of "abc".
  EXPECT_EQ(doc().ItemIsPresent("Subject"), 5u);
  EXPECT_EQ(doc().ItemIsPresent("Missing"), 0u);
  EXPECT_EQ(typeOf("Subject"), notes::TYPE_TEXT);
  EXPECT_EQ(doc().ItemDelete("Subject"), NOERROR);
  // A second delete finds nothing to delete.
  EXPECT_EQ(notes::ERR(doc().ItemDelete("Subject")), notes::ERR_ITEM_NOT_FOUND);
  NotesDocument closed(_db);
  // Without a note, delete refuses with kNoNote and presence reads 0.
  EXPECT_EQ(closed.ItemDelete("Subject"), kNoNote);
  EXPECT_EQ(closed.ItemIsPresent("Subject"), 0u);
}

}  // namespace
}  // namespace qvnotes
