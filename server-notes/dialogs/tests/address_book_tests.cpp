// The directory behind the picker, against seeded address books.
#include "directory_fixture.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "qvnotes/address_book.h"

namespace qvnotes::test {
namespace {

TEST(MembersText, CutAtSemicolonsWithoutEmptyMembers) {
  const std::pair<const char*, const char*> cases[] = {
      {"a; b; c", "a\r\nb\r\nc"}, {"a; b;", "a\r\nb"}, {"a;; b", "a\r\nb"}, {";", ""}, {"", ""},
      {"solo", "solo"},
  };
  for (const auto& [text, members] : cases) EXPECT_EQ(membersFromText(text), members) << text;
}

TEST(StreetAddress, FirstLineThenTheOthersJoinedBySpaces) {
  std::string first;
  std::string rest;
  // The length 25 keeps the embedded NULs: "1 Main St" (9), NUL, "Floor 2" (7), NUL, "Suite 5"
  // (7). Built from a plain C string, the text would stop at the first NUL.
  splitStreetAddress(std::string("1 Main St\0Floor 2\0Suite 5", 25), &first, &rest);
  EXPECT_EQ(first, "1 Main St");
  EXPECT_EQ(rest, "Floor 2 Suite 5");
  // `rest` still holds "Floor 2 Suite 5" from the call above, so this also checks that a one-line
  // address clears it instead of leaving it as it was.
  splitStreetAddress("One line", &first, &rest);
  EXPECT_EQ(first, "One line");
  EXPECT_EQ(rest, "");
}

class AddressBookTest : public DirectoryFixture {
 protected:
  // Each test runs inside one Notes runtime, started after the fixture's SetUp. TearDown ends it
  // before the fixture's own teardown, the reverse of that order.
  void SetUp() override {
    DirectoryFixture::SetUp();
    ASSERT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
  }
  void TearDown() override {
    notes::NotesTerm();
    DirectoryFixture::TearDown();
  }
};

// The seeded directory holds the client's names.nsf and the server's "Acme Directory". The
// client's book is index 0, and the server's follows it.
TEST_F(AddressBookTest, ClientBooksComeFirstThenTheServers) {
  seedDirectory();
  AddressBook book(kServer);
  ASSERT_TRUE(book.loadAddressBooks());
  ASSERT_EQ(book.getBookCount(), 2);
  EXPECT_EQ(book.clientBookCount(), 1);
  EXPECT_EQ(book.getBookTitle(0), "Address Book");
  EXPECT_EQ(book.getBookTitle(1), "Acme Directory");
}

TEST_F(AddressBookTest, WithoutAServerOnlyTheClientsBooks) {
  seedDirectory();
  // An empty server name lists only the local book, and the listing still succeeds.
  AddressBook book("");
  ASSERT_TRUE(book.loadAddressBooks());
  EXPECT_EQ(book.getBookCount(), 1);
}

TEST_F(AddressBookTest, AServerWithoutBooksFailsTheListing) {
  // With no directory seeded on the server, listing fails as a whole, even though the client's
  // book exists.
  seedDirectory(false);
  AddressBook book(kServer);
  EXPECT_FALSE(book.loadAddressBooks());
}

TEST_F(AddressBookTest, PersonOfAClientBook) {
  seedDirectory();
  AddressBook book(kServer);
  ASSERT_TRUE(book.loadAddressBooks());
  ASSERT_TRUE(book.selectBook(0));
  // Eight entries: the six person notes and two group notes of the client's book, in sort-key
  // order.
  EXPECT_EQ(book.getEntryCount(kCountBySize), 8u);
  // `group` starts true, so the test sees readEntry clear it for a person. A nonzero return from
  // readEntry means the entry was read.
  bool group = true;
  ASSERT_NE(book.readEntry(0, &group), 0u);
  EXPECT_FALSE(group);
  const DirectoryEntry& ann = book.currentEntry();
  EXPECT_EQ(ann.displayName, "Ann Adams");
  // fullName takes the first value of the FullName text list, not the short form after it.
  EXPECT_EQ(ann.fullName, "CN=Ann Adams/O=Acme");
  EXPECT_EQ(ann.internetAddress, "ann@acme.example");
  EXPECT_EQ(ann.comment, "Met at the fair");
  EXPECT_EQ(ann.streetAddress1, "1 Main St");
  EXPECT_EQ(ann.streetAddress2, "Floor 2 Suite 5");
  // getField leaves its output untouched when the note has no such item. That is why `field` is
  // primed with a marker first.
  std::string field = "unchanged";
  book.getField("NoSuchField", &field);
  EXPECT_EQ(field, "unchanged");
  book.getField("OfficeCity", &field);
  EXPECT_EQ(field, "Springfield");
}

// Bob has only MailAddress, Cy has only FullName, and Dee has neither, so his address stays empty.
TEST_F(AddressBookTest, AddressFallsBackToMailAddressThenFullName) {
  seedDirectory();
  AddressBook book("");
  ASSERT_TRUE(book.loadAddressBooks());
  ASSERT_TRUE(book.selectBook(0));
  bool group = false;
  ASSERT_NE(book.readEntry(1, &group), 0u);
  EXPECT_EQ(book.currentEntry().internetAddress, "bob@mail.example");
  ASSERT_NE(book.readEntry(2, &group), 0u);
  EXPECT_EQ(book.currentEntry().internetAddress, "CN=Cy Carter/O=Acme");
  ASSERT_NE(book.readEntry(3, &group), 0u);
  EXPECT_EQ(book.currentEntry().internetAddress, "");
}

// For a group, the display and full names come from ListName and the address is the group's name.
// Entry 7's "x;; y;" loses its empty members.
TEST_F(AddressBookTest, GroupsListTheirMembersOnePerLine) {
  seedDirectory();
  AddressBook book("");
  ASSERT_TRUE(book.loadAddressBooks());
  ASSERT_TRUE(book.selectBook(0));
  bool group = false;
  ASSERT_NE(book.readEntry(4, &group), 0u);
  EXPECT_TRUE(group);
  EXPECT_EQ(book.currentEntry().displayName, "Sales");
  EXPECT_EQ(book.currentEntry().fullName, "Sales");
  EXPECT_EQ(book.currentEntry().members, "a\r\nb\r\nc");
  EXPECT_EQ(book.currentEntry().internetAddress, "Sales");
  ASSERT_NE(book.readEntry(7, &group), 0u);
  EXPECT_EQ(book.currentEntry().members, "x\r\ny");
}

// In the server's book the first FullName value is taken. The note's Comment item is not read, so
// the comment stays empty.
TEST_F(AddressBookTest, ServerBooksTakeTheFirstFullNameAndNoComment) {
  seedDirectory();
  AddressBook book(kServer);
  ASSERT_TRUE(book.loadAddressBooks());
  ASSERT_TRUE(book.selectBook(1));
  bool group = false;
  ASSERT_NE(book.readEntry(0, &group), 0u);
  EXPECT_EQ(book.currentEntry().fullName, "CN=Zoe Zimmer/O=Acme");
  EXPECT_EQ(book.currentEntry().comment, "");
  EXPECT_EQ(book.currentEntry().internetAddress, "CN=Zoe Zimmer/O=Acme");
}

// Sort keys in order: Ann Adams, Bob Baker, Cy Carter, Dee Dunn, Sales, Sam Smith, Sue Stone,
// Trailing. "S" lands on Sales (4) and "Su" on Sue (6). "Zz" is past Trailing and returns 0, the
// same as "".
TEST_F(AddressBookTest, FindsTheFirstEntryAtOrAfterAName) {
  seedDirectory();
  AddressBook book("");
  ASSERT_TRUE(book.loadAddressBooks());
  ASSERT_TRUE(book.selectBook(0));
  EXPECT_EQ(book.findIndexByName("S"), 4);
  EXPECT_EQ(book.findIndexByName("Sam"), 5);
  EXPECT_EQ(book.findIndexByName("Su"), 6);
  EXPECT_EQ(book.findIndexByName(""), 0);
  EXPECT_EQ(book.findIndexByName("Zz"), 0);  // nothing at or after it
  bool group = false;
  // Index 99 is past the eight entries, so readEntry returns 0.
  EXPECT_EQ(book.readEntry(99, &group), 0u);
}

TEST_F(AddressBookTest, BookWithoutThePeopleViewCannotBeSelected) {
  nlohmann::json data = directoryJson();
  for (auto& db : data["databases"]) {
    // Erasing views[1] from the local names.nsf leaves the book listable but not selectable, and
    // its count stays zero.
    if (db["path"] == "names.nsf" && !db.contains("server")) db["views"].erase(1);
  }
  seed(data.dump());
  AddressBook book("");
  ASSERT_TRUE(book.loadAddressBooks());
  EXPECT_FALSE(book.selectBook(0));
  EXPECT_EQ(book.getEntryCount(kCountBySize), 0u);
}

// A large book is counted by walking its view, a small one by the view's
// stored count: a failing walk tells the two apart. The memos that fill the
// client's book to fifty thousand documents, then one more, go in through
// the API in one transaction: as fixture text they cost several times as much.
TEST_F(AddressBookTest, CountsBooksAboveFiftyThousandDocumentsByWalking) {
  const nlohmann::json data = directoryJson();
  // `seeded` counts the fixture's notes in the local book, so the memos bring it to exactly 50000
  // documents.
  notes::DWORD seeded = 0;
  for (const auto& db : data["databases"]) {
    if (db["path"] == "names.nsf" && !db.contains("server"))
      seeded = static_cast<notes::DWORD>(db["notes"].size());
  }
  seed(data.dump());
  // Outside the people view, memos count only towards the book's size.
  const auto addMemos = [](notes::DWORD count) {
    notes::DBHANDLE db = 0;
    ASSERT_EQ(notes::NSFDbOpen("names.nsf", &db), notes::NOERROR);
    ASSERT_EQ(notes::NSFTransactionBegin(db, 0), notes::NOERROR);
    for (notes::DWORD i = 0; i < count; ++i) {
      notes::NOTEHANDLE note = 0;
      ASSERT_EQ(notes::NSFNoteCreate(db, &note), notes::NOERROR);
      ASSERT_EQ(notes::NSFItemSetText(note, "Form", "Memo", 4), notes::NOERROR);
      ASSERT_EQ(notes::NSFNoteUpdate(note, 0), notes::NOERROR);
      notes::NSFNoteClose(note);
    }
    ASSERT_EQ(notes::NSFTransactionCommit(db, 0), notes::NOERROR);
    notes::NSFDbClose(db);
  };
  // ASSERT_NO_FATAL_FAILURE is needed because an ASSERT inside the lambda returns only from the
  // lambda, not from the test.
  ASSERT_NO_FATAL_FAILURE(addMemos(50000 - seeded));
  // The first pass runs at exactly 50000 documents. The second adds one memo first, making 50001.
  for (const notes::DWORD documents : {50000u, 50001u}) {
    SCOPED_TRACE(documents);
    if (documents > 50000) {
      ASSERT_NO_FATAL_FAILURE(addMemos(1));
    }
    AddressBook book("");
    ASSERT_TRUE(book.loadAddressBooks());
    ASSERT_TRUE(book.selectBook(0));
    // With NIFReadEntries failing, the size-based count still gives 8 from the stored count at
    // 50000. At 50001 it walks, and the failed walk yields 0. kCountByWalking gives 0 in both
    // passes, and flags 0 gives 8 in both.
    notes::testing::failCall("NIFReadEntries", notes::ERR_INJECTED_FAULT, 1000);
    EXPECT_EQ(book.getEntryCount(kCountBySize), documents > 50000 ? 0u : 8u);
    EXPECT_EQ(book.getEntryCount(kCountByWalking), 0u);
    EXPECT_EQ(book.getEntryCount(0), 8u);
    notes::testing::clearFaults();
    // Once the faults are cleared, the walk counts only the eight view entries, because the memos
    // are outside the people view.
    EXPECT_EQ(book.getEntryCount(kCountByWalking), 8u);
  }
}

}  // namespace
}  // namespace qvnotes::test
