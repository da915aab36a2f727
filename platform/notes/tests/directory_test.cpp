/*
 * Tests how the address-book calls pick the books to search and the people they find. makeBook
 * creates a database with a ($Users) view of Person notes. books() unpacks the buffer
 * NAMEGetAddressBooks returns, and lookup() runs NAMELookup for one name in that view, reading two
 * items from each match. The tests cover the notes.ini names list, a named server's directory, the
 * byte layout of the server list, matching by any of a person's names, case folding, the search
 * order across books, and lookups that follow edits, deletes and a recreated book.
 */
#include "notes/directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "notes/memory.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/security.h"
#include "notes_fixture.h"

namespace notes::test {
namespace {

class DirectoryTest : public NotesFixture {
 protected:
  // The view title carries its alias after the bar, so lookups can name it as ($Users). It selects
  // only notes whose Form is Person and shows a single FullName column, which is why Group notes
  // never match.
  DBHANDLE makeBook(const std::string& path) {
    DBHANDLE db = createAndOpen(path);
    addView(db, "People|($Users)", "Form = \"Person\"", {"FullName"}, "", "M");
    return db;
  }
  // The buffer packs count strings back to back, each ended by a NUL, so p steps past each name
  // and its terminator. On a failing status the result is empty and the buffer is neither read nor
  // freed; the status goes to *status only when a pointer is given.
  std::vector<std::string> books(const char* server, STATUS* status = nullptr) {
    WORD count = 0, length = 0;
    DHANDLE buffer = 0;
    STATUS s = NAMEGetAddressBooks(server, 0, &count, &length, &buffer);
    if (status) *status = s;
    std::vector<std::string> out;
    if (s == NOERROR) {
      auto* p = static_cast<const char*>(OSLockObject(buffer));
      for (WORD i = 0; i < count; ++i) {
        out.emplace_back(p);
        p += out.back().size() + 1;
      }
      OSMemFree(buffer);
    }
    return out;
  }
  // One match's values, in the order lookup requests them: item 0 is InternetAddress and item 1 is
  // FullName.
  struct Match {
    std::string address, fullName;
  };
  std::vector<Match> lookup(const char* server, const std::string& name, STATUS* status = nullptr) {
    // The literal's implicit NUL ends the second name, so this reads as two NUL-terminated item
    // names, matching the count of 2 passed below.
    const char items[] = "InternetAddress\0FullName";
    DHANDLE buffer = 0;
    // One view, one name and two items are asked for, so the result holds exactly one name entry.
    STATUS s = NAMELookup(server, 0, 1, "($Users)", 1, name.c_str(), 2, items, &buffer);
    if (status) *status = s;
    std::vector<Match> out;
    if (s != NOERROR) return out;
    void* data = OSLockObject(buffer);
    WORD matches = 0;
    // Passing nullptr yields the first name entry, which also reports how many matches that name
    // had.
    void* entry = NAMELocateNextName(data, nullptr, &matches);
    // Each call hands back the match after m, starting from nullptr, until it returns null. Only
    // value 0 of each item is read into a 512-byte buffer.
    for (void* m = NAMELocateNextMatch(data, entry, nullptr); m; m = NAMELocateNextMatch(data, entry, m)) {
      char address[512], full[512];
      NAMEGetTextItem(m, 0, 0, address, sizeof address);
      NAMEGetTextItem(m, 1, 0, full, sizeof full);
      out.push_back({address, full});
    }
    // The walk must visit exactly as many matches as the name entry reported.
    EXPECT_EQ(matches, out.size());
    OSMemFree(buffer);
    return out;
  }
};

TEST_F(DirectoryTest, ClientBooksComeFromNotesIni) {
  // With no names variable set, the local client's list is just names.nsf; an empty server string
  // is treated like null.
  EXPECT_EQ(books(nullptr), std::vector<std::string>{"names.nsf"});
  OSSetEnvironmentVariable("names", "names.nsf, corp.nsf;Hub/Acme!!directory.nsf");
  // Entries split on commas and semicolons with the spaces trimmed, while a server-qualified
  // Server!!file entry stays whole.
  EXPECT_EQ(books(""), (std::vector<std::string>{"names.nsf", "corp.nsf", "Hub/Acme!!directory.nsf"}));
}

TEST_F(DirectoryTest, ServerBooksAreTheServersDirectory) {
  // An ID file is created before any named server is used.
  createIdFile((dir() / "user.id").string(), "CN=Jane Doe/O=Acme", nullptr, 1000);
  STATUS status = 0;
  // An unknown server fails with ERR_SERVER_NOT_RESPONDING, and a known server with no names.nsf
  // succeeds with an empty list.
  EXPECT_TRUE(books("Nowhere/Acme", &status).empty());
  EXPECT_EQ(status, ERR_SERVER_NOT_RESPONDING);
  addServer("mail1_acme");
  EXPECT_TRUE(books("Mail1/Acme", &status).empty());
  EXPECT_EQ(status, NOERROR);
  makeBook("Mail1/Acme!!names.nsf");
  // The canonical CN=/O= spelling reaches the same server as the abbreviated one.
  EXPECT_EQ(books("CN=Mail1/O=Acme"), std::vector<std::string>{"names.nsf"});
}

TEST_F(DirectoryTest, TheServerListIsCountLengthsAndNames) {
  addServer("zeta");
  addServer("mail1_acme");
  // The .server file gives this server folder its listed name. zeta has none and is listed by its
  // folder name.
  std::ofstream(dir() / "servers" / "mail1_acme" / ".server") << "CN=Mail1/O=Acme";
  DHANDLE list = 0;
  ASSERT_EQ(NSGetServerList(nullptr, &list), NOERROR);
  // The layout is a WORD count, then count WORD lengths, then the names concatenated with no
  // terminators. With two names the lengths sit at offsets 2 and 4 and the first name starts at 6.
  // Each WORD is read with memcpy so no aligned read is assumed.
  auto* p = static_cast<const BYTE*>(OSLockObject(list));
  WORD count, first, second;
  std::memcpy(&count, p, 2);
  std::memcpy(&first, p + 2, 2);
  std::memcpy(&second, p + 4, 2);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 6, first), "CN=Mail1/O=Acme");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 6 + first, second), "zeta");
  OSMemFree(list);
}

TEST_F(DirectoryTest, LookupsMatchAnyNameOfAPerson) {
  DBHANDLE book = makeBook("names.nsf");
  addNote(book, {{"Form", {"Person"}},
                 {"FullName", {"CN=Jane Doe/OU=Sales/O=Acme", "Jane Doe"}},
                 {"ShortName", {"jdoe"}},
                 {"InternetAddress", {"jane.doe@acme.example"}}});
  addNote(book,
          {{"Form", {"Person"}}, {"FullName", {"CN=John Doe/O=Acme"}}, {"ShortName", {"jdoe2", "doe"}}});
  addNote(book, {{"Form", {"Person"}}, {"FullName", {"CN=Ann Doe/O=Acme"}}, {"ShortName", {"doe"}}});
  addNote(book, {{"Form", {"Group"}}, {"ListName", {"Sales"}}, {"FullName", {"Jane Doe"}}});

  // These are five spellings of one person: canonical, abbreviated in lower case, the common name,
  // the short name in upper case, and the Internet address. Each must give one match that carries
  // the first FullName value.
  for (const char* name :
       {"CN=Jane Doe/OU=Sales/O=Acme", "jane doe/sales/acme", "Jane Doe", "JDOE", "jane.doe@acme.example"}) {
    auto matches = lookup(nullptr, name);
    ASSERT_EQ(matches.size(), 1u) << name;
    EXPECT_EQ(matches[0].address, "jane.doe@acme.example");
    EXPECT_EQ(matches[0].fullName, "CN=Jane Doe/OU=Sales/O=Acme");
  }
  // Two people list "doe" among their short names, so both answer.
  EXPECT_EQ(lookup(nullptr, "doe").size(), 2u);
  EXPECT_TRUE(lookup(nullptr, "Sales").empty());  // groups are not in the view
  EXPECT_TRUE(lookup(nullptr, "nobody").empty());
  auto john = lookup(nullptr, "John Doe");
  ASSERT_EQ(john.size(), 1u);
  EXPECT_EQ(john[0].address, "");  // an item the person lacks reads empty
}

// A name differing only in the case of a letter, A and Z included, is the same
// person; one differing in a sign next to the letters in the character table
// is nobody the book knows.
TEST_F(DirectoryTest, LookupsIgnoreTheCaseOfLettersOnly) {
  DBHANDLE book = makeBook("names.nsf");
  addNote(book, {{"Form", {"Person"}},
                 {"FullName", {"CN=Zoe Azar/O=Acme", "Zoe Azar"}},
                 {"ShortName", {"zazar[1]"}},
                 {"InternetAddress", {"zoe.azar@acme.example"}}});
  // Names with A and Z in both cases fold to the stored person, and the brackets must match
  // themselves.
  for (const char* name :
       {"Zoe Azar", "zoe azar", "ZOE AZAR", "cn=zoe azar/o=acme", "ZAZAR[1]", "Zoe.Azar@Acme.Example"}) {
    auto matches = lookup(nullptr, name);
    ASSERT_EQ(matches.size(), 1u) << name;
    EXPECT_EQ(matches[0].address, "zoe.azar@acme.example") << name;
  }
  // Each of these differs from a stored name by one sign that flipping the 0x20 bit would pair
  // with it ('[' with '{', ']' with '}', '@' with '`'), or by a dropped last letter. A fold
  // limited to letters must match none of them.
  for (const char* other : {"zazar{1]", "ZAZAR[1}", "zoe.azar`acme.example", "zoe.azar@acme.exampl"}) {
    EXPECT_TRUE(lookup(nullptr, other).empty()) << other;
  }
}

TEST_F(DirectoryTest, TheFirstBookThatKnowsANameAnswers) {
  // Books are searched in the order of the names variable. A name found in one book stops the
  // search, so the second copy in the second book is never returned.
  OSSetEnvironmentVariable("names", "names.nsf,corp.nsf");
  DBHANDLE local = makeBook("names.nsf");
  DBHANDLE corp = makeBook("corp.nsf");
  addNote(local, {{"Form", {"Person"}}, {"FullName", {"CN=Pat/O=Home"}}, {"InternetAddress", {"pat@home"}}});
  addNote(corp, {{"Form", {"Person"}}, {"FullName", {"CN=Pat/O=Acme"}}, {"InternetAddress", {"pat@acme"}}});
  addNote(corp, {{"Form", {"Person"}}, {"FullName", {"CN=Lee/O=Acme"}}, {"InternetAddress", {"lee@acme"}}});
  auto pat = lookup(nullptr, "Pat");
  ASSERT_EQ(pat.size(), 1u);
  EXPECT_EQ(pat[0].address, "pat@home");
  // A name missing from the first book is then sought in the next one.
  auto lee = lookup(nullptr, "lee");
  ASSERT_EQ(lee.size(), 1u);
  EXPECT_EQ(lee[0].address, "lee@acme");
}

// Lookups keep each book's names between calls: an added, renamed or deleted
// person, and a book deleted and made again, answer at the next lookup.
TEST_F(DirectoryTest, LookupsFollowChangesToTheBook) {
  DBHANDLE book = makeBook("names.nsf");
  // The note id is kept so the same person can be renamed and deleted below.
  NOTEID pat =
      addNote(book, {{"Form", {"Person"}}, {"FullName", {"CN=Pat/O=Acme"}}, {"ShortName", {"ppat"}}});
  ASSERT_EQ(lookup(nullptr, "Pat").size(), 1u);
  addNote(book, {{"Form", {"Person"}}, {"FullName", {"CN=Pat/O=Home"}}, {"InternetAddress", {"pat@home"}}});
  EXPECT_EQ(lookup(nullptr, "Pat").size(), 2u);

  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteOpen(book, pat, 0, &note), NOERROR);
  // The length 13 is the byte count of the new name. NSFNoteUpdate must commit the change before
  // the next lookup can see it.
  ASSERT_EQ(NSFItemSetText(note, "FullName", "CN=Lee/O=Acme", 13), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  auto renamed = lookup(nullptr, "Pat");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].address, "pat@home");
  // The old name no longer answers, the new one does, and the short name left unchanged still
  // answers.
  EXPECT_EQ(lookup(nullptr, "pat/acme").size(), 0u);
  EXPECT_EQ(lookup(nullptr, "lee").size(), 1u);
  EXPECT_EQ(lookup(nullptr, "PPAT").size(), 1u);  // the short name still answers

  ASSERT_EQ(NSFNoteDelete(book, pat, 0), NOERROR);
  EXPECT_TRUE(lookup(nullptr, "lee").empty());

  // The handle is closed before the file is deleted. The book rebuilt at the same path must answer
  // with its own notes, not with names kept from the deleted one.
  NSFDbClose(book);
  ASSERT_EQ(NSFDbDelete("names.nsf"), NOERROR);
  book = makeBook("names.nsf");
  addNote(book, {{"Form", {"Person"}}, {"FullName", {"CN=Pat/O=New"}}, {"InternetAddress", {"pat@new"}}});
  auto fresh = lookup(nullptr, "Pat");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].address, "pat@new");
}

TEST_F(DirectoryTest, LookupsOnANamedServerUseItsDirectory) {
  createIdFile((dir() / "user.id").string(), "CN=Jane Doe/O=Acme", nullptr, 1000);
  addServer("mail1_acme");
  STATUS status = 0;
  // The server is known but has no names.nsf, so the lookup succeeds with no matches.
  EXPECT_TRUE(lookup("Mail1/Acme", "Max", &status).empty());  // a server without a directory knows no one
  EXPECT_EQ(status, NOERROR);
  DBHANDLE book = makeBook("Mail1/Acme!!names.nsf");
  addNote(book, {{"Form", {"Person"}}, {"FullName", {"CN=Max/O=Acme"}}, {"InternetAddress", {"max@acme"}}});
  EXPECT_TRUE(lookup(nullptr, "Max").empty());  // not in the local books
  auto max = lookup("Mail1/Acme", "Max");
  ASSERT_EQ(max.size(), 1u);
  EXPECT_EQ(max[0].address, "max@acme");
  // A server that was never added fails the lookup with ERR_SERVER_NOT_RESPONDING.
  lookup("Other/Acme", "Max", &status);
  EXPECT_EQ(status, ERR_SERVER_NOT_RESPONDING);
}

}  // namespace
}  // namespace notes::test
