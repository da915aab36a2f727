/*
 * Tests the item layer of a note: values of each type are written with the set and append calls,
 * then read back through the typed readers and through NSFItemInfo, before and after the note is
 * saved and reopened. The ItemTest fixture opens a new database and a new note for every test.
 * reopen() saves that note, closes both handles and opens them again by note ID, so anything read
 * afterwards comes from storage rather than from memory. valueOf() copies an item's raw value,
 * whose first two bytes are the little-endian type word, which is why many checks skip two bytes;
 * raw() copies an object's bytes so multi-value layouts can be built by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes/memory.h"
#include "notes/nsfitem.h"
#include "notes_fixture.h"

namespace notes::test {
namespace {

class ItemTest : public NotesFixture {
 protected:
  void SetUp() override {
    NotesFixture::SetUp();
    _db = createAndOpen("mail.nsf");
    ASSERT_EQ(NSFNoteCreate(_db, &_note), NOERROR);
  }
  // Saves the note, closes note and database, and opens both again.
  void reopen() {
    // The update must come first: a new note only gets its ID when it is first saved and reads 0
    // before that, so reading the ID earlier would leave nothing to reopen.
    ASSERT_EQ(NSFNoteUpdate(_note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(_note, _NOTE_ID, &id);
    NSFNoteClose(_note);
    NSFDbClose(_db);
    ASSERT_EQ(NSFDbOpen("mail.nsf", &_db), NOERROR);
    ASSERT_EQ(NSFNoteOpen(_db, id, 0, &_note), NOERROR);
  }
  // Returns an empty vector when the lookup fails, so a missing item compares unequal to any
  // stored value but equal to another missing one. The type word is written only when the item is
  // found. The name length comes from strlen, and the name is looked up in the caller's spelling.
  std::vector<BYTE> valueOf(const char* name, WORD* type = nullptr) {
    BLOCKID value;
    DWORD length = 0;
    WORD t = 0;
    if (NSFItemInfo(_note, name, static_cast<WORD>(std::strlen(name)), nullptr, &t, &value, &length) !=
        NOERROR) {
      return {};
    }
    if (type) *type = t;
    // The block is locked only long enough to copy length bytes, so the returned vector stays
    // valid after the item changes or goes away.
    auto* p = OSLockBlock<BYTE>(value);
    std::vector<BYTE> bytes(p, p + length);
    OSUnlockBlock(value);
    return bytes;
  }
  DBHANDLE _db = 0;
  NOTEHANDLE _note = 0;
};

// Copies the object representation of v in host byte order, e.g. 8 bytes for a double, so values
// can be laid out exactly as the raw item formats expect.
template <typename T>
std::vector<BYTE> raw(const T& v) {
  std::vector<BYTE> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

TEST_F(ItemTest, EveryTypeRoundTripsThroughTheDatabase) {
  TIMEDATE t1 = timeDateFromUnix(1000000000, 5, 1), t2 = timeDateFromUnix(1100000000);
  NUMBER pi = 3.25;
  // The length 11 keeps the embedded zero byte, so the text holds two lines separated by a NUL;
  // the later memcmp checks that it survives.
  ASSERT_EQ(NSFItemSetText(_note, "Body", "line1\0line2", 11), NOERROR);
  ASSERT_EQ(NSFItemAppendTextList(_note, "SendTo", "a@x", 3, FALSE), NOERROR);
  ASSERT_EQ(NSFItemAppendTextList(_note, "SendTo", "b@x", 3, FALSE), NOERROR);
  ASSERT_EQ(NSFItemSetNumber(_note, "Count", &pi), NOERROR);
  ASSERT_EQ(NSFItemSetTime(_note, "Start", &t1), NOERROR);
  // Number range layout: a little-endian WORD count of single numbers (2 here), a WORD count of
  // ranges (0), then the doubles, for 4 + 2 × 8 = 20 bytes in all.
  std::vector<BYTE> numbers = {2, 0, 0, 0};
  for (double d : {1.5, -2.0}) {
    auto b = raw(d);
    numbers.insert(numbers.end(), b.begin(), b.end());
  }
  ASSERT_EQ(NSFItemAppend(_note, ITEM_SUMMARY, "Seq", 3, TYPE_NUMBER_RANGE, numbers.data(), numbers.size()),
            NOERROR);
  // One single time and one pair: the header words are 1 and 1, then t1 is the single value and t1
  // to t2 is the pair, for 4 + 3 × sizeof(TIMEDATE) bytes.
  std::vector<BYTE> times = {1, 0, 1, 0};
  for (const auto& t : {t1, t1, t2}) {
    auto b = raw(t);
    times.insert(times.end(), b.begin(), b.end());
  }
  ASSERT_EQ(NSFItemAppend(_note, ITEM_SUMMARY, "Dates", 5, TYPE_TIME_RANGE, times.data(), times.size()),
            NOERROR);
  // A note reference list: a WORD count of 1, followed by one UNID built from t1 and t2.
  UNID ref{t1, t2};
  std::vector<BYTE> refs = {1, 0};
  auto r = raw(ref);
  refs.insert(refs.end(), r.begin(), r.end());
  ASSERT_EQ(NSFItemAppend(_note, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, refs.data(), refs.size()),
            NOERROR);
  // Appended with no flags; the bytes are opaque to this test, which only checks that they come
  // back unchanged after the type word.
  std::vector<BYTE> policy = {0x60, 0x01, 0x01, 0x00, 0xFF};
  ASSERT_EQ(NSFItemAppend(_note, 0, "ITPolicyDesktopPolicy", 21, TYPE_USERDATA, policy.data(), policy.size()),
            NOERROR);

  // The raw values, type word included, are captured before saving. After reopen, some names are
  // looked up in another letter case, so equality proves both that the stored bytes survive and
  // that stored names are matched regardless of case.
  auto before = std::vector<std::vector<BYTE>>{
      valueOf("Body"), valueOf("SendTo"), valueOf("Count"), valueOf("Start"),
      valueOf("Seq"),  valueOf("Dates"),  valueOf("$REF"),  valueOf("ITPolicyDesktopPolicy")};
  reopen();
  auto after = std::vector<std::vector<BYTE>>{
      valueOf("body"), valueOf("SENDTO"), valueOf("Count"), valueOf("Start"),
      valueOf("Seq"),  valueOf("Dates"),  valueOf("$ref"),  valueOf("ITPolicyDesktopPolicy")};
  EXPECT_EQ(before, after);

  char text[64];
  // The return is the byte count, 11, which includes the embedded NUL.
  EXPECT_EQ(NSFItemGetText(_note, "Body", text, sizeof text), 11);
  EXPECT_EQ(std::memcmp(text, "line1\0line2", 11), 0);
  EXPECT_EQ(NSFItemGetTextListEntries(_note, "SendTo"), 2);
  // Entries are numbered from 0, so entry 1 is the second address appended.
  EXPECT_EQ(NSFItemGetTextListEntry(_note, "SendTo", 1, text, sizeof text), 3);
  EXPECT_STREQ(text, "b@x");
  NUMBER n = 0;
  EXPECT_TRUE(NSFItemGetNumber(_note, "Seq", &n));  // first value of a range
  EXPECT_EQ(n, 1.5);
  TIMEDATE t;
  // Both the single value and the pair's lower end are t1, so the first time read must be t1; the
  // check compares the second Innards word.
  EXPECT_TRUE(NSFItemGetTime(_note, "Dates", &t));
  EXPECT_EQ(t.Innards[1], t1.Innards[1]);
  WORD type = 0;
  auto blob = valueOf("ITPolicyDesktopPolicy", &type);
  EXPECT_EQ(type, TYPE_USERDATA);
  // Dropping the two-byte type word leaves exactly the bytes that were appended.
  EXPECT_EQ(std::vector<BYTE>(blob.begin() + 2, blob.end()), policy);
  BLOCKID item;
  // The item handle, not the value, is what the flag query takes.
  ASSERT_EQ(NSFItemInfo(_note, "Count", 5, &item, nullptr, nullptr, nullptr), NOERROR);
  WORD flags = 0;
  ASSERT_EQ(NSFItemQueryFlags(item, &flags), NOERROR);
  // NSFItemSetNumber is expected to mark the item as summary, although the test passed no flags to
  // it.
  EXPECT_EQ(flags & ITEM_SUMMARY, ITEM_SUMMARY);
}

TEST_F(ItemTest, ReadersRefuseOtherTypesAndMissingItems) {
  NUMBER n = 7;
  NSFItemSetNumber(_note, "Count", &n);
  // The buffer starts as "x", so an empty result shows that the reader cleared it rather than
  // leaving it untouched.
  char text[8] = "x";
  // A number item is not text: the reader returns 0 and writes an empty string.
  EXPECT_EQ(NSFItemGetText(_note, "Count", text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(NSFItemGetText(_note, "Missing", text, sizeof text), 0);
  TIMEDATE t;
  EXPECT_FALSE(NSFItemGetTime(_note, "Count", &t));
  EXPECT_EQ(NSFItemInfo(_note, "Missing", 7, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(NSFItemDelete(_note, "Missing", 7), ERR_ITEM_NOT_FOUND);
  // Appending a text entry to a number item is refused rather than converting the item, even with
  // duplicates allowed.
  EXPECT_EQ(NSFItemAppendTextList(_note, "Count", "a", 1, TRUE), ERR_ITEM_DATATYPE);
  int cmp = 0;
  // LongCompare does accept a number item: 7 compared with 7 yields 0.
  EXPECT_EQ(NSFItemLongCompare(_note, "Count", 7, &cmp), NOERROR);
  EXPECT_EQ(cmp, 0);
  EXPECT_EQ(NSFItemTimeCompare(_note, "Count", &t, &cmp), ERR_ITEM_DATATYPE);
  // A text cut to the buffer stays terminated.
  NSFItemSetText(_note, "Long", "abcdefghij", 10);
  // A buffer of 8 leaves room for 7 characters and the terminator, so "abcdefghij" comes back as 7
  // bytes.
  EXPECT_EQ(NSFItemGetText(_note, "Long", text, 8), 7);
  EXPECT_STREQ(text, "abcdefg");
}

// Item names ignore the case of every letter, A to Z, also after the note
// was stored; the signs next to the letters in the character table are no
// letters.
TEST_F(ItemTest, ItemNamesIgnoreTheCaseOfEveryLetter) {
  // The names are written in one case and, after reopen, looked up in others, so matching must
  // also hold for stored data.
  NSFItemSetText(_note, "TimeZone", "zone", 4);
  NSFItemSetText(_note, "az", "az", 2);
  // '@' (0x40) and '`' (0x60), like '[' (0x5B) and '{' (0x7B), differ only in bit 0x20, the same
  // bit that separates 'A' 0x41 from 'a' 0x61. A fold that flipped that bit on every byte would
  // wrongly match these names.
  NSFItemSetText(_note, "A@[", "signs", 5);
  NSFItemSetText(_note, "b`{", "signs", 5);
  reopen();
  auto present = [this](const char* name) {
    return NSFItemIsPresent(_note, name, static_cast<WORD>(std::strlen(name))) != FALSE;
  };
  // "B`{" matches "b`{" because only the letter changes case.
  for (const char* same :
       {"TimeZone", "timezone", "TIMEZONE", "tIMEzONE", "AZ", "Az", "aZ", "A@[", "a@[", "B`{"}) {
    EXPECT_TRUE(present(same)) << same;
  }
  // Each of these swaps a sign for its 0x20 partner, which must count as a different name.
  for (const char* other : {"A`[", "A@{", "b@{", "b`["}) EXPECT_FALSE(present(other)) << other;
  char text[8] = {};
  EXPECT_EQ(NSFItemGetText(_note, "TIMEZONE", text, sizeof text), 4);
  EXPECT_STREQ(text, "zone");
  // Deleting under another case removes the item stored as "TimeZone".
  EXPECT_EQ(NSFItemDelete(_note, "timezone", 8), NOERROR);
  EXPECT_FALSE(present("TimeZone"));
}

TEST_F(ItemTest, ListReadersTakeTheFirstValueOnlyFromAWholeList) {
  const TIMEDATE lower = timeDateFromUnix(1000000000), upper = timeDateFromUnix(1100000000);
  // A failing ASSERT inside the lambda returns from the lambda only, so the test goes on and the
  // later checks fail instead.
  auto append = [&](const char* name, WORD type, std::vector<BYTE> bytes) {
    ASSERT_EQ(NSFItemAppend(_note, 0, name, static_cast<WORD>(std::strlen(name)), type, bytes.data(),
                            static_cast<DWORD>(bytes.size())),
              NOERROR);
  };
  // Takes head by value, so each call builds a new vector and leaves its arguments untouched.
  auto join = [](std::vector<BYTE> head, const std::vector<BYTE>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const auto pair = join(raw(lower), raw(upper));
  // The header gives 0 single times and 1 pair, then the lower and upper ends follow.
  append("OnlyPairs", TYPE_TIME_RANGE, join({0, 0, 1, 0}, pair));
  append("NoTimes", TYPE_TIME_RANGE, {0, 0, 0, 0});
  append("ShortPairs", TYPE_TIME_RANGE, join({0, 0, 2, 0}, pair));  // two pairs promised, one there
  append("NoNumbers", TYPE_NUMBER_RANGE, {0, 0, 0, 0});
  // Promises two numbers but holds one double: 4 + 8 bytes where 4 + 16 are needed.
  append("ShortNumbers", TYPE_NUMBER_RANGE, join({2, 0, 0, 0}, raw(1.5)));
  // Text list layout: an entry count, one length word per entry, then the texts. Here the counts
  // are 2, the lengths 1 and 9, and only "ab" follows.
  append("ShortList", TYPE_TEXT_LIST, {2, 0, 1, 0, 9, 0, 'a', 'b'});  // second entry runs past the end
  // A count of 0 and nothing else.
  append("EmptyList", TYPE_TEXT_LIST, {0, 0});

  TIMEDATE t{};
  EXPECT_TRUE(NSFItemGetTime(_note, "OnlyPairs", &t));  // a pair's lower end when there is no single time
  EXPECT_EQ(std::memcmp(&t, &lower, sizeof t), 0);
  // Zero singles and zero pairs leave nothing to read, so the reader returns false.
  EXPECT_FALSE(NSFItemGetTime(_note, "NoTimes", &t));
  // A value shorter than its header promises is refused as a whole, not read as far as its first
  // pair.
  EXPECT_FALSE(NSFItemGetTime(_note, "ShortPairs", &t));
  NUMBER n = 0;
  EXPECT_FALSE(NSFItemGetNumber(_note, "NoNumbers", &n));
  EXPECT_FALSE(NSFItemGetNumber(_note, "ShortNumbers", &n));
  int cmp = 0;
  // The same short number range is not a usable number for LongCompare either.
  EXPECT_EQ(NSFItemLongCompare(_note, "ShortNumbers", 1, &cmp), ERR_ITEM_DATATYPE);
  char text[8] = "x";
  // The damaged list reads as having no entries, and neither the entry reader nor the plain text
  // reader returns its intact first entry.
  EXPECT_EQ(NSFItemGetTextListEntries(_note, "ShortList"), 0);
  EXPECT_EQ(NSFItemGetTextListEntry(_note, "ShortList", 0, text, sizeof text), 0);
  EXPECT_EQ(NSFItemGetText(_note, "ShortList", text, sizeof text), 0);
  EXPECT_EQ(NSFItemGetTextListEntries(_note, "EmptyList"), 0);
  EXPECT_EQ(NSFItemGetText(_note, "EmptyList", text, sizeof text), 0);
}

TEST_F(ItemTest, ItemsSharingANameAreWalkedInOrderAndDeletedTogether) {
  // Three separate appends under one name create three items rather than one merged value.
  for (const char* part : {"one", "two", "three"}) {
    ASSERT_EQ(NSFItemAppend(_note, 0, "Body", 4, TYPE_TEXT, part, std::strlen(part)), NOERROR);
  }
  std::vector<std::string> seen;
  BLOCKID item, value;
  DWORD length = 0;
  // The lookup spelled "BODY" finds the first item. NSFItemInfoNext then continues from that item
  // handle and overwrites item, so each call moves one step.
  STATUS s = NSFItemInfo(_note, "BODY", 4, &item, nullptr, &value, &length);
  while (s == NOERROR) {
    // Skips the two-byte type word at the start of each value.
    seen.emplace_back(OSLockBlock<char>(value) + 2, length - 2);
    s = NSFItemInfoNext(_note, item, "Body", 4, &item, nullptr, &value, &length);
  }
  // The walk ends when no later item of that name is left.
  EXPECT_EQ(s, ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  // One delete removes all three items.
  ASSERT_EQ(NSFItemDelete(_note, "body", 4), NOERROR);
  EXPECT_FALSE(NSFItemIsPresent(_note, "Body", 4));
  EXPECT_EQ(OSLockBlock<char>(value), nullptr);  // the deleted item's block is gone
}

// Notes of many items are stored a group of rows at a time: every item comes
// back, in order, and a note saved again with fewer items keeps no leftovers.
TEST_F(ItemTest, ManyItemsRoundTripInOrder) {
  // Collects "name=text" for each item in stored order, skipping each value's type word; the
  // context pointer carries the vector into the callback.
  auto scan = [this] {
    std::vector<std::string> seen;
    NSFItemScan(
        _note,
        [](WORD, WORD, char* name, WORD length, void* value, DWORD valueLength, void* ctx) -> STATUS {
          static_cast<std::vector<std::string>*>(ctx)->push_back(
              std::string(name, length) + "=" + std::string(static_cast<char*>(value) + 2, valueLength - 2));
          return NOERROR;
        },
        &seen);
    return seen;
  };
  int previous = 0;
  // The counts fall from round to round, so each save holds fewer items than the one before. Rows
  // left over from the larger save would show up as extra entries in the scan.
  for (int count : {40, 17, 16, 1}) {
    SCOPED_TRACE(count);
    // Removes the previous round's items first: with previous 40 and count 17, Item0 to Item39 are
    // deleted and Item0 to Item16 written anew.
    for (int i = 0; i < previous; ++i) {
      const std::string name = "Item" + std::to_string(i);
      ASSERT_EQ(NSFItemDelete(_note, name.c_str(), static_cast<WORD>(name.size())), NOERROR);
    }
    previous = count;
    std::vector<std::string> written;
    for (int i = 0; i < count; ++i) {
      const std::string name = "Item" + std::to_string(i);
      // For example, i = 3 gives "Item3" with the value "v21".
      const std::string value = "v" + std::to_string(i * 7);
      ASSERT_EQ(NSFItemAppend(_note, 0, name.c_str(), static_cast<WORD>(name.size()), TYPE_TEXT, value.data(),
                              value.size()),
                NOERROR);
      written.push_back(name);
      written.back() += "=";
      written.back() += value;
    }
    // Reopened before scanning, so the order checked is the stored one.
    reopen();
    EXPECT_EQ(scan(), written);
  }
}

TEST_F(ItemTest, SettingATextReplacesEveryItemOfTheName) {
  // "Other" sits between the two Subject items.
  NSFItemAppend(_note, 0, "Subject", 7, TYPE_TEXT, "a", 1);
  NSFItemAppend(_note, 0, "Other", 5, TYPE_TEXT, "o", 1);
  NSFItemAppend(_note, 0, "Subject", 7, TYPE_TEXT, "b", 1);
  // Spelled in lower case: the expected names show that the item left keeps the first Subject's
  // place before Other and takes the new spelling, while the second Subject item is gone.
  ASSERT_EQ(NSFItemSetText(_note, "subject", "new", 3), NOERROR);
  std::vector<std::string> names;
  NSFItemScan(
      _note,
      [](WORD, WORD, char* name, WORD length, void*, DWORD, void* ctx) -> STATUS {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(name, length);
        return NOERROR;
      },
      &names);
  EXPECT_EQ(names, (std::vector<std::string>{"subject", "Other"}));
}

TEST_F(ItemTest, AnItemSetFromAValueOfItsOwnNameKeepsThoseBytes) {
  // The value replaced is written where it lies: bytes the caller read from
  // it, or from a later item of the name that goes, must be taken first.
  NSFItemAppend(_note, 0, "Subject", 7, TYPE_TEXT, "first words", 11);
  NSFItemAppend(_note, 0, "Subject", 7, TYPE_TEXT, "second part", 11);
  BLOCKID item, later, value;
  DWORD length = 0;
  ASSERT_EQ(NSFItemInfo(_note, "Subject", 7, &item, nullptr, &value, &length), NOERROR);
  ASSERT_EQ(NSFItemInfoNext(_note, item, "Subject", 7, &later, nullptr, nullptr, nullptr), NOERROR);
  // own points into the first item's stored value, type word first.
  const char* own = OSLockBlock<const char>(value);
  // The offset 2 + 6 skips the type word and "first ", so the 5 bytes read are "words".
  ASSERT_EQ(NSFItemSetText(_note, "Subject", own + 2 + 6, 5), NOERROR);  // "words"
  char text[32];
  EXPECT_EQ(NSFItemGetText(_note, "Subject", text, sizeof text), 5);
  EXPECT_STREQ(text, "words");

  // Setting the text removed the second Subject item, so another one is appended for the next
  // case.
  NSFItemAppend(_note, 0, "Subject", 7, TYPE_TEXT, "second part", 11);
  ASSERT_EQ(NSFItemInfo(_note, "Subject", 7, &item, nullptr, nullptr, nullptr), NOERROR);
  // This time value belongs to the later item, which the set below deletes.
  ASSERT_EQ(NSFItemInfoNext(_note, item, "Subject", 7, &later, nullptr, &value, &length), NOERROR);
  const char* other = OSLockBlock<const char>(value);
  // The source is the later item's 11 bytes, "second part", just past its type word.
  ASSERT_EQ(NSFItemSetText(_note, "Subject", other + 2, 11), NOERROR);
  EXPECT_EQ(NSFItemGetText(_note, "Subject", text, sizeof text), 11);
  EXPECT_STREQ(text, "second part");
  // Only one Subject item remains afterwards.
  ASSERT_EQ(NSFItemInfo(_note, "Subject", 7, &item, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(NSFItemInfoNext(_note, item, "Subject", 7, &later, nullptr, nullptr, nullptr),
            ERR_ITEM_NOT_FOUND);
}

TEST_F(ItemTest, ValuesOfEveryLengthReplaceEachOtherAndRoundTrip) {
  // Short values are kept inside the item, longer ones apart: lengths on
  // both sides of the boundary, each replacing the one before in place, and
  // a long value set from a part of itself.
  const std::vector<std::string> texts = {"",
                                          "abc",
                                          std::string(22, 'x'),
                                          std::string(23, 'y'),
                                          "ab",
                                          std::string(100, 'z'),
                                          std::string(22, 'w')};
  // Builds the expected raw value: TYPE_TEXT as a little-endian word, then the text bytes.
  auto text = [](const std::string& t) {
    std::vector<BYTE> value = {static_cast<BYTE>(TYPE_TEXT & 0xFF), static_cast<BYTE>(TYPE_TEXT >> 8)};
    value.insert(value.end(), t.begin(), t.end());
    return value;
  };
  // Each text replaces the Subject value left by the one before, so the value both grows and
  // shrinks in place. A copy also goes to its own item T<i>, to be checked after reopen.
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& t = texts[i];
    ASSERT_EQ(NSFItemSetText(_note, "Subject", t.data(), static_cast<WORD>(t.size())), NOERROR);
    EXPECT_EQ(valueOf("Subject"), text(t)) << i;
    const std::string name = "T" + std::to_string(i);
    ASSERT_EQ(NSFItemAppend(_note, 0, name.c_str(), static_cast<WORD>(name.size()), TYPE_TEXT, t.data(),
                            static_cast<DWORD>(t.size())),
              NOERROR);
  }
  // 10 + 40 + 10 = 60 bytes.
  const std::string longText = "0123456789" + std::string(40, 'q') + "abcdefghij";
  NSFItemSetText(_note, "Subject", longText.data(), static_cast<WORD>(longText.size()));
  BLOCKID value;
  DWORD length = 0;
  ASSERT_EQ(NSFItemInfo(_note, "Subject", 7, nullptr, nullptr, &value, &length), NOERROR);
  const char* own = OSLockBlock<const char>(value);
  // The source starts 5 bytes into the text of the very value being replaced: its 50 bytes are
  // "56789", forty 'q' and "abcde".
  ASSERT_EQ(NSFItemSetText(_note, "Subject", own + 2 + 5, 50), NOERROR);
  EXPECT_EQ(valueOf("Subject"), text(longText.substr(5, 50)));
  reopen();
  // Every T item, the empty one included, must read back unchanged from storage.
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(valueOf(("T" + std::to_string(i)).c_str()), text(texts[i]));
}

TEST_F(ItemTest, ADroppedValueHandleStaysInvalidWhileItsEntryServesAnotherNote) {
  // Dropped value handles' table entries are used again for new handles.
  NSFItemSetText(_note, "Subject", "one", 3);
  BLOCKID dropped;
  // dropped is the item handle of _note's Subject, taken before that item is deleted.
  ASSERT_EQ(NSFItemInfo(_note, "Subject", 7, &dropped, nullptr, nullptr, nullptr), NOERROR);
  NOTEHANDLE other = 0;
  ASSERT_EQ(NSFNoteCreate(_db, &other), NOERROR);
  NSFItemSetText(other, "Subject", "two", 3);
  // The handle is dropped only after the other note's item already exists.
  ASSERT_EQ(NSFItemDelete(_note, "Subject", 7), NOERROR);
  BLOCKID item, value;
  DWORD length = 0;
  ASSERT_EQ(NSFItemInfo(other, "Subject", 7, &item, nullptr, &value, &length), NOERROR);
  // The pool part of the new handle must differ, so the dropped handle cannot pass for the new
  // item even when a table entry is reused.
  EXPECT_NE(item.pool, dropped.pool);
  WORD flags = 0;
  // The dropped handle is refused while the other note's item still works.
  EXPECT_EQ(NSFItemQueryFlags(dropped, &flags), ERR_INVALID_HANDLE);
  EXPECT_EQ(NSFItemQueryFlags(item, &flags), NOERROR);
  const char* text = OSLockBlock<const char>(value);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text + 2, length - 2), "two");
  OSUnlockBlock(value);
  // Closing the note drops its item handles too.
  NSFNoteClose(other);
  EXPECT_EQ(NSFItemQueryFlags(item, &flags), ERR_INVALID_HANDLE);
}

TEST_F(ItemTest, TextListsAppendWithOrWithoutDuplicates) {
  NSFItemSetText(_note, "Names", "a", 1);  // a plain text becomes a list
  // With duplicates not allowed, "b" is added and the second "a" is not, which leaves 2 entries.
  NSFItemAppendTextList(_note, "Names", "b", 1, FALSE);
  NSFItemAppendTextList(_note, "Names", "a", 1, FALSE);
  EXPECT_EQ(NSFItemGetTextListEntries(_note, "Names"), 2);
  // With duplicates allowed, "a" is added again, giving 3 entries.
  NSFItemAppendTextList(_note, "Names", "a", 1, TRUE);
  EXPECT_EQ(NSFItemGetTextListEntries(_note, "Names"), 3);
  // An empty entry is accepted as well, making four.
  NSFItemAppendTextList(_note, "Names", "", 0, TRUE);
  char text[64];
  // Joined by ';' the entries give "a;b;a;". The trailing separator comes from the empty fourth
  // entry, for 6 characters in all.
  EXPECT_EQ(NSFItemConvertToText(_note, "Names", text, sizeof text, ';'), 6);
  EXPECT_STREQ(text, "a;b;a;");
  char first[4];
  // The plain text reader returns only the first entry of a list.
  EXPECT_EQ(NSFItemGetText(_note, "Names", first, sizeof first), 1);
  EXPECT_STREQ(first, "a");
}

TEST_F(ItemTest, ConvertToTextFormatsEveryType) {
  NUMBER n = 42.5;
  NSFItemSetNumber(_note, "N", &n);
  // Unix time 0 is expected as month/day/year with a 24-hour clock.
  TIMEDATE t = timeDateFromUnix(0);
  NSFItemSetTime(_note, "T", &t);
  char text[64];
  NSFItemConvertToText(_note, "N", text, sizeof text, ',');
  EXPECT_STREQ(text, "42.5");
  NSFItemConvertToText(_note, "T", text, sizeof text, ',');
  EXPECT_STREQ(text, "01/01/1970 00:00:00");
}

TEST_F(ItemTest, ItemsCopyAndCompareBetweenNotes) {
  NOTEHANDLE other = 0;
  ASSERT_EQ(NSFNoteCreate(_db, &other), NOERROR);
  NSFItemSetText(_note, "Subject", "hi", 2);
  BLOCKID item;
  ASSERT_EQ(NSFItemInfo(_note, "Subject", 7, &item, nullptr, nullptr, nullptr), NOERROR);
  // NSFItemCopy takes an item handle that belongs to another note.
  ASSERT_EQ(NSFItemCopy(other, item), NOERROR);
  BLOCKID a, b;
  DWORD la = 0, lb = 0;
  NSFItemInfo(_note, "Subject", 7, nullptr, nullptr, &a, &la);
  NSFItemInfo(other, "Subject", 7, nullptr, nullptr, &b, &lb);
  ASSERT_EQ(la, lb);
  // Compares the raw values, type word included, over the length both share.
  EXPECT_EQ(std::memcmp(OSLockBlock(a), OSLockBlock(b), la), 0);
  // Closing the source note drops its item handles, so the same handle is then refused.
  NSFNoteClose(_note);
  _note = 0;
  EXPECT_EQ(NSFItemCopy(other, item), ERR_INVALID_HANDLE);  // its note is gone
}

TEST_F(ItemTest, RichTextConvertsBothWays) {
  std::string text = "First line\r\nSecond line\r\n\r\nAfter a blank";
  // Stored as text with the summary argument FALSE. The value read back starts with the text type
  // word and is handed whole to ConvertTextToItem.
  NSFItemSetTextSummary(_note, "TempBody", text.data(), static_cast<WORD>(text.size()), FALSE);
  BLOCKID value;
  DWORD length = 0;
  ASSERT_EQ(NSFItemInfo(_note, "TempBody", 8, nullptr, nullptr, &value, &length), NOERROR);
  DHANDLE rich = 0;
  DWORD richLength = 0;
  // The result is a new memory object whose first two bytes are the type word, which is checked
  // next.
  ASSERT_EQ(ConvertTextToItem(value, length, "\r\n", 0x0A000001, 8, &rich, &richLength), NOERROR);
  auto* bytes = static_cast<BYTE*>(OSLockObject(rich));
  ASSERT_EQ(bytes[0] | bytes[1] << 8, TYPE_COMPOSITE);
  // NSFItemAppend takes the type separately, so the word is skipped and the length cut by 2.
  ASSERT_EQ(NSFItemAppend(_note, 0, "Body", 4, TYPE_COMPOSITE, bytes + 2, richLength - 2), NOERROR);
  // The converted object is freed once its bytes have been appended.
  OSMemFree(rich);
  reopen();
  ASSERT_EQ(NSFItemInfo(_note, "Body", 4, nullptr, nullptr, &value, &length), NOERROR);
  DHANDLE plain = 0;
  DWORD plainLength = 0;
  // Converted back with "\n" as the line separator; the blank line survives as "\n\n".
  ASSERT_EQ(ConvertItemToText(value, length, "\n", 0, &plain, &plainLength, FALSE), NOERROR);
  EXPECT_EQ(std::string(static_cast<char*>(OSLockObject(plain)), plainLength),
            "First line\nSecond line\n\nAfter a blank");
  OSMemFree(plain);
  char converted[128];
  // The expected result is the original text, its "\r\n" line ends included.
  NSFItemConvertToText(_note, "Body", converted, sizeof converted, ' ');
  EXPECT_EQ(std::string(converted), text);
  // A text value is not rich text, and a damaged rich-text value is refused.
  ASSERT_EQ(NSFItemInfo(_note, "TempBody", 8, nullptr, nullptr, &value, &length), NOERROR);
  // TempBody holds text, so it is refused as rich text.
  EXPECT_EQ(ConvertItemToText(value, length, "\n", 0, &plain, &plainLength, FALSE), ERR_ITEM_DATATYPE);
  BYTE broken[] = {0x01, 0x00, 0x85, 0x00, 0xFF, 0x00, 'a'};
  // The first two bytes are skipped, as with the converter's output above.
  NSFItemAppend(_note, 0, "Broken", 6, TYPE_COMPOSITE, broken + 2, sizeof broken - 2);
  ASSERT_EQ(NSFItemInfo(_note, "Broken", 6, nullptr, nullptr, &value, &length), NOERROR);
  EXPECT_EQ(ConvertItemToText(value, length, "\n", 0, &plain, &plainLength, FALSE), ERR_ITEM_DATATYPE);
}

}  // namespace
}  // namespace notes::test
