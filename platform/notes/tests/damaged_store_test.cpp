// Stores that are damaged, cannot be read, or cannot be written where they
// live: every call that reads them fails with the status of what went wrong,
// never with fewer results or "not found".
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "notes/directory.h"
#include "notes/idtable.h"
#include "notes/memory.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "notes/osenv.h"
#include "notes/testing/test_file_layer.h"
#include "notes_fixture.h"

namespace notes::test {
namespace {

// What the tests know of a sample store from before it was damaged.
struct Sample {
  NOTEID memo = 0;
  UNID memoUnid{};
  NOTEID view = 0;
  NOTEID folder = 0;
};

class DamagedStoreTest : public NotesFixture {
 protected:
  // Two memos (one filed in a folder), a view over them and a profile; closed,
  // so that its log is folded into the file.
  Sample makeStore(const std::string& path) {
    Sample s;
    DBHANDLE db = createAndOpen(path);
    s.memo = addNote(db, {{"Form", {"Memo"}}, {"Subject", {"first"}}});
    addNote(db, {{"Form", {"Memo"}}, {"Subject", {"second"}}});
    s.view = addView(db, "Memos", "Form = \"Memo\"", {"Subject"});
    s.folder = addView(db, "Kept", "", {"Subject"}, "F");
    DHANDLE table = 0;
    IDCreateTable(0, &table);
    IDInsert(table, s.memo, nullptr);
    EXPECT_EQ(FolderDocAdd(db, db, s.folder, table, 0), NOERROR);
    IDDestroyTable(table);
    NOTEHANDLE note = 0;
    EXPECT_EQ(NSFNoteOpen(db, s.memo, 0, &note), NOERROR);
    s.memoUnid = unidOf(note);
    NSFNoteClose(note);
    EXPECT_EQ(NSFProfileOpen(db, "Settings", 8, "", 0, TRUE, &note), NOERROR);
    NSFItemSetText(note, "Colour", "blue", 4);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    EXPECT_EQ(NSFDbClose(db), NOERROR);
    return s;
  }

  [[nodiscard]] std::filesystem::path fileOf(const std::string& path) const { return dir() / "local" / path; }

  // Runs SQL on the closed store's file.
  void runSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(fileOf(path).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  // The stored note id counter set to `id` (as a damaged one lagging behind
  // the notes would be).
  void setNextNoteId(const std::string& path, NOTEID id) {
    char counter[2 * sizeof(NOTEID) + 1] = {};
    for (size_t i = 0; i < sizeof(NOTEID); ++i) {
      (void)std::snprintf(counter + 2 * i, 3, "%02x", (id >> (8 * i)) & 0xFF);
    }
    runSql(path, std::string("UPDATE header SET value = x'") + counter + "' WHERE key = 'next_id'");
  }

  // Overwrites the first page of a table or index in the closed store's file
  // with bytes that are no page: what a failing disk leaves behind.
  void damagePage(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(fileOf(path).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    long long root = 0, pageSize = 0;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) root = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr), SQLITE_OK);
    if (sqlite3_step(st) == SQLITE_ROW) pageSize = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    ASSERT_GT(root, 1);
    ASSERT_GT(pageSize, 0);
    std::fstream file(fileOf(path), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((root - 1) * pageSize);
    const std::string garbage(static_cast<std::size_t>(pageSize), '\xFF');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(file.good());
  }

  static DBHANDLE openStore(const std::string& path, STATUS* status = nullptr) {
    DBHANDLE db = 0;
    const STATUS s = NSFDbOpen(path.c_str(), &db);
    if (status != nullptr) *status = s;
    return db;
  }

  static STATUS searchAll(DBHANDLE db, const TIMEDATE* since, int* matches) {
    *matches = 0;
    return NSFSearch(
        db, NULLHANDLE, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, since,
        [](void* count, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS {
          ++*static_cast<int*>(count);
          return NOERROR;
        },
        matches, nullptr);
  }

  static STATUS walkView(DBHANDLE db, NOTEID view, DWORD* entries) {
    *entries = 0;
    HCOLLECTION collection = 0;
    if (STATUS s =
            NIFOpenCollection(db, db, view, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr)) {
      return s;
    }
    COLLECTIONPOSITION position{};
    DHANDLE buffer = NULLHANDLE;
    const STATUS s = NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFF,
                                    READ_MASK_NOTEID, &buffer, nullptr, nullptr, entries, nullptr);
    if (buffer != NULLHANDLE) OSMemFree(buffer);
    NIFCloseCollection(collection);
    return s;
  }

  // The public calls that read notes, each answering its status.
  using Reader = std::function<STATUS(DBHANDLE, const Sample&)>;
  static std::vector<std::pair<const char*, Reader>> readers() {
    return {
        {"NSFNoteOpen",
         [](DBHANDLE db, const Sample& s) {
           NOTEHANDLE note = 0;
           const STATUS status = NSFNoteOpen(db, s.memo, 0, &note);
           if (note) NSFNoteClose(note);
           return status;
         }},
        {"NSFNoteOpenByUNID",
         [](DBHANDLE db, const Sample& s) {
           NOTEHANDLE note = 0;
           const STATUS status = NSFNoteOpenByUNID(db, &s.memoUnid, 0, &note);
           if (note) NSFNoteClose(note);
           return status;
         }},
        {"NSFDbGetNoteInfo",
         [](DBHANDLE db, const Sample& s) {
           return NSFDbGetNoteInfo(db, s.memo, nullptr, nullptr, nullptr);
         }},
        {"NSFProfileOpen",
         [](DBHANDLE db, const Sample&) {
           NOTEHANDLE note = 0;
           const STATUS status = NSFProfileOpen(db, "Settings", 8, "", 0, TRUE, &note);
           if (note) NSFNoteClose(note);
           return status;
         }},
        {"NSFSearch",
         [](DBHANDLE db, const Sample&) {
           int matches = 0;
           const STATUS status = searchAll(db, nullptr, &matches);
           EXPECT_TRUE(status != NOERROR || matches == 2) << matches;
           return status;
         }},
        {"NSFSearch with a formula",
         [](DBHANDLE db, const Sample&) {
           const std::string formula = "Form = \"Memo\"";
           DHANDLE compiled = 0;
           EXPECT_EQ(NSFFormulaCompile(nullptr, 0, formula.data(), static_cast<WORD>(formula.size()),
                                       &compiled, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                     NOERROR);
           int matches = 0;
           const STATUS status = NSFSearch(
               db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
               [](void* count, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS {
                 ++*static_cast<int*>(count);
                 return NOERROR;
               },
               &matches, nullptr);
           OSMemFree(compiled);
           EXPECT_TRUE(status != NOERROR || matches == 2) << matches;
           return status;
         }},
        {"NSFSearch since",
         [](DBHANDLE db, const Sample&) {
           TIMEDATE since;
           since.Innards[0] = 0;
           since.Innards[1] = 0x00200000;  // long before the sample was made
           int matches = 0;
           const STATUS status = searchAll(db, &since, &matches);
           EXPECT_TRUE(status != NOERROR || matches == 2) << matches;
           return status;
         }},
        {"NIFFindDesignNote",
         [](DBHANDLE db, const Sample& s) {
           NOTEID found = 0;
           const STATUS status = NIFFindDesignNote(db, "Memos", NOTE_CLASS_VIEW, &found);
           EXPECT_TRUE(status != NOERROR || found == s.view);
           return status;
         }},
        {"view walk",
         [](DBHANDLE db, const Sample& s) {
           DWORD entries = 0;
           const STATUS status = walkView(db, s.view, &entries);
           EXPECT_TRUE(status != NOERROR || entries == 2) << entries;
           return status;
         }},
    };
  }

  // Every reader answers `expected` on the store at `path`.
  void expectReaders(const std::string& path, const Sample& sample, STATUS expected) {
    STATUS opened = 0;
    DBHANDLE db = openStore(path, &opened);
    ASSERT_EQ(opened, NOERROR);
    for (const auto& [name, reader] : readers()) {
      EXPECT_EQ(reader(db, sample), expected) << name;
    }
    NSFDbClose(db);
  }
};

TEST_F(DamagedStoreTest, EveryReadOfADamagedStoreFailsAsDamage) {
  struct Case {
    const char* damage;
    std::function<void(const std::string&)> apply;
  };
  const std::vector<Case> cases = {
      {"the notes' page overwritten", [this](const std::string& p) { damagePage(p, "notes"); }},
      {"the items' page overwritten", [this](const std::string& p) { damagePage(p, "items"); }},
      {"note rows whose times do not decode",
       [this](const std::string& p) { runSql(p, "UPDATE notes SET modified = x'01'"); }},
      {"note rows whose sequence times do not decode",
       [this](const std::string& p) { runSql(p, "UPDATE notes SET sequence_time = x'0102'"); }},
      {"item values cut short",
       [this](const std::string& p) { runSql(p, "UPDATE items SET value = x'05'"); }},
      {"the items table gone",
       [this](const std::string& p) {
         runSql(p,
                "CREATE TABLE gone(x); DROP TABLE items;"
                "CREATE VIEW items AS SELECT x AS note_id, x AS position, x AS name, x AS flags,"
                " x AS type, x AS value FROM gone;"
                "DROP TABLE gone;");
       }},
  };
  const Sample healthy = makeStore("healthy.nsf");
  expectReaders("healthy.nsf", healthy, NOERROR);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::string path = "damaged" + std::to_string(++n) + ".nsf";
    const Sample sample = makeStore(path);
    c.apply(path);
    expectReaders(path, sample, ERR_DB_CORRUPT);
  }
}

TEST_F(DamagedStoreTest, ADamagedStoreIsNeverANoteNotFound) {
  const Sample sample = makeStore("mail.nsf");
  damagePage("mail.nsf", "notes");
  damagePage("mail.nsf", "sqlite_autoindex_notes_1");  // what a lookup by UNID reads
  DBHANDLE db = openStore("mail.nsf");
  NOTEHANDLE note = 0;
  EXPECT_EQ(NSFNoteOpen(db, sample.memo + 400, 0, &note), ERR_DB_CORRUPT);
  UNID unknown{};
  unknown.Note.Innards[0] = 7;
  EXPECT_EQ(NSFNoteOpenByUNID(db, &unknown, 0, &note), ERR_DB_CORRUPT);
  NOTEID id = 0;
  EXPECT_EQ(NSFDbGetNoteInfoByUNID(db, &unknown, &id, nullptr, nullptr, nullptr), ERR_DB_CORRUPT);
  TIMEDATE until;
  DHANDLE table = NULLHANDLE;
  EXPECT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, TIMEDATE{}, &until, &table), ERR_DB_CORRUPT);
  NSFDbClose(db);
}

TEST_F(DamagedStoreTest, ADamagedFolderFailsItsCountAndItsWalk) {
  const Sample sample = makeStore("mail.nsf");
  damagePage("mail.nsf", "folders");
  damagePage("mail.nsf", "sqlite_autoindex_folders_1");  // what a folder's listing reads
  DBHANDLE db = openStore("mail.nsf");
  DWORD count = 0;
  EXPECT_EQ(FolderDocCount(db, db, sample.folder, 0, &count), ERR_DB_CORRUPT);
  DWORD entries = 0;
  EXPECT_EQ(walkView(db, sample.folder, &entries), ERR_DB_CORRUPT);
  NSFDbClose(db);
}

TEST_F(DamagedStoreTest, AStoreWhoseTablesOrHeaderAreDamagedDoesNotOpen) {
  makeStore("schema.nsf");
  runSql("schema.nsf",
         "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = 9999 WHERE name = 'items';");
  makeStore("header.nsf");
  runSql("header.nsf", "UPDATE header SET value = x'01' WHERE key = 'dbid'");
  std::ofstream(fileOf("text.nsf")) << "not a database, however long this line is made to be";
  for (const char* path : {"schema.nsf", "header.nsf", "text.nsf"}) {
    STATUS status = 0;
    openStore(path, &status);
    EXPECT_EQ(status, ERR_DB_CORRUPT) << path;
  }
}

TEST_F(DamagedStoreTest, ReadsThatFailOnTheDiskFailTheCall) {
  const Sample sample = makeStore("mail.nsf");
  TestFileLayer layer(TestFileLayer::Mode::FailingReads);
  DBHANDLE db = openStore("mail.nsf");
  ASSERT_NE(db, 0u);
  TestFileLayer::failReads(true);
  for (const auto& [name, reader] : readers()) {
    EXPECT_EQ(reader(db, sample), ERR_DB_IO) << name;
  }
  TestFileLayer::failReads(false);
  NSFDbClose(db);
}

TEST_F(DamagedStoreTest, ANameLookupInADamagedBookFails) {
  DBHANDLE book = createAndOpen("names.nsf");
  addView(book, "People|($Users)", "Form = \"Person\"", {"FullName"}, "", "M");
  addNote(book, {{"Form", {"Person"}}, {"FullName", {"CN=Jane Doe/O=Acme", "Jane Doe"}}});
  NSFDbClose(book);
  const char items[] = "FullName";
  DHANDLE buffer = NULLHANDLE;
  ASSERT_EQ(NAMELookup(nullptr, 0, 1, "($Users)", 1, "Jane Doe", 1, items, &buffer), NOERROR);
  OSMemFree(buffer);
  ASSERT_EQ(restartNotes(), NOERROR);  // lets go of the book kept open for lookups
  damagePage("names.nsf", "items");
  buffer = NULLHANDLE;
  EXPECT_EQ(NAMELookup(nullptr, 0, 1, "($Users)", 1, "Jane Doe", 1, items, &buffer), ERR_DB_CORRUPT);
  EXPECT_EQ(buffer, NULLHANDLE);
}

TEST_F(DamagedStoreTest, AStoreInAFolderThatCannotBeWrittenIsReportedAsSuch) {
  const Sample sample = makeStore("mail.nsf");
  {
    // Nothing keeps the store's log: SQLite cannot make one beside it.
    TestFileLayer layer(TestFileLayer::Mode::ReadOnlyFolder);
    STATUS status = 0;
    openStore("mail.nsf", &status);
    EXPECT_EQ(status, ERR_DB_READ_ONLY);
    EXPECT_EQ(NSFDbCreate("new.nsf", DBCLASS_NOTEFILE, FALSE), ERR_DB_READ_ONLY);
    EXPECT_FALSE(std::filesystem::exists(fileOf("new.nsf")));  // no half-made store left behind
  }
  {
    // Another program keeps the log open: the store reads, but takes no change.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(fileOf("mail.nsf").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr), SQLITE_OK);
    TestFileLayer layer(TestFileLayer::Mode::ReadOnlyFolder);
    STATUS status = 0;
    DBHANDLE db = openStore("mail.nsf", &status);
    ASSERT_EQ(status, NOERROR);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteOpen(db, sample.memo, 0, &note), NOERROR);
    NSFItemSetText(note, "Subject", "changed", 7);
    EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_DB_READ_ONLY);
    NSFNoteClose(note);
    EXPECT_EQ(NSFNoteDelete(db, sample.memo, 0), ERR_DB_READ_ONLY);
    NSFDbClose(db);
    sqlite3_close(other);
  }
  char text[128];
  OSLoadString(nullptr, ERR_DB_READ_ONLY, text, sizeof text);
  EXPECT_STREQ(text, "Cannot write or create file (file or disk is read-only)");
  // Nothing was lost.
  DBHANDLE db = openStore("mail.nsf");
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteOpen(db, sample.memo, 0, &note), NOERROR);
  char subject[32];
  NSFItemGetText(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "first");
  NSFNoteClose(note);
  NSFDbClose(db);
}

TEST_F(DamagedStoreTest, ADeleteThatFailsIsNotReportedAsAMissingStore) {
  // What cannot be removed (here a folder with something in it) is still there.
  std::filesystem::create_directories(fileOf("kept.nsf") / "inside");
  EXPECT_EQ(NSFDbDelete("kept.nsf"), ERR_DB_IO);
  EXPECT_TRUE(std::filesystem::exists(fileOf("kept.nsf")));
  EXPECT_EQ(NSFDbDelete("missing.nsf"), ERR_DB_NOT_FOUND);
}

TEST_F(DamagedStoreTest, ANoteIdCounterBehindTheNotesRefusesANewNoteRatherThanReplaceOne) {
  const Sample sample = makeStore("lagging.nsf");
  setNextNoteId("lagging.nsf", sample.memo);
  DBHANDLE db = openStore("lagging.nsf");
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  NSFItemSetText(note, "Subject", "third", 5);
  EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_INVALID_ARGUMENT);
  NSFNoteClose(note);
  ASSERT_EQ(NSFNoteOpen(db, sample.memo, 0, &note), NOERROR);
  char subject[16] = {};
  NSFItemGetText(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "first");
  NSFNoteClose(note);
  NSFDbClose(db);
}

// Inside a transaction a new note is stored without a savepoint of its own
// while no row has an id the counter hands out. One refused because its id is
// taken all the same (here by a note without items, which its items would not
// run into) leaves nothing of itself behind, and the transaction's other
// updates still stand.
TEST_F(DamagedStoreTest, ANewNoteRefusedInsideATransactionLeavesNothingBehind) {
  DBHANDLE db = createAndOpen("lagging.nsf");
  const NOTEID empty = addNote(db, {});
  const NOTEID kept = addNote(db, {{"Subject", {"kept"}}});
  ASSERT_EQ(NSFDbClose(db), NOERROR);
  setNextNoteId("lagging.nsf", empty);

  db = openStore("lagging.nsf");
  ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteOpen(db, kept, 0, &note), NOERROR);
  NSFItemSetText(note, "Subject", "changed", 7);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  NSFItemSetText(note, "Subject", "third", 5);
  NSFItemSetText(note, "Extra", "x", 1);
  EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_INVALID_ARGUMENT);
  NSFNoteClose(note);
  ASSERT_EQ(NSFTransactionCommit(db, 0), NOERROR);
  ASSERT_EQ(NSFDbClose(db), NOERROR);

  db = openStore("lagging.nsf");
  ASSERT_EQ(NSFNoteOpen(db, empty, 0, &note), NOERROR);
  EXPECT_FALSE(NSFItemIsPresent(note, "Subject", 7));
  EXPECT_FALSE(NSFItemIsPresent(note, "Extra", 5));
  NSFNoteClose(note);
  ASSERT_EQ(NSFNoteOpen(db, kept, 0, &note), NOERROR);
  char subject[16] = {};
  NSFItemGetText(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "changed");
  NSFNoteClose(note);
  NSFDbClose(db);
}

// Inside a transaction a new note is stored on the id its counter hands out
// only while no row holds that id or a later one. With the counter lagging
// behind the notes (damage), a new note never runs into the note that holds
// the id: that note and its items stay as they were, before and after the
// commit, and the new note is refused or stored under an id of its own.
TEST_F(DamagedStoreTest, ABatchedNewNoteNeverTakesTheIdOfAStoredOne) {
  DBHANDLE db = createAndOpen("lagging.nsf");
  const NOTEID held = addNote(db, {{"Subject", {"held"}}, {"Body", {"kept"}}});
  (void)addNote(db, {{"Subject", {"later"}}});
  ASSERT_EQ(NSFDbClose(db), NOERROR);
  setNextNoteId("lagging.nsf", held);

  db = openStore("lagging.nsf");
  auto expectHeld = [&] {
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteOpen(db, held, 0, &note), NOERROR);
    char text[16] = {};
    NSFItemGetText(note, "Subject", text, sizeof text);
    EXPECT_STREQ(text, "held");
    NSFItemGetText(note, "Body", text, sizeof text);
    EXPECT_STREQ(text, "kept");
    NSFNoteClose(note);
  };
  ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  NSFItemSetText(note, "Subject", "new", 3);
  const STATUS saved = NSFNoteUpdate(note, 0);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  if (saved == NOERROR) {
    EXPECT_NE(id, held);
  }
  expectHeld();
  ASSERT_EQ(NSFTransactionCommit(db, 0), NOERROR);
  ASSERT_EQ(NSFDbClose(db), NOERROR);
  db = openStore("lagging.nsf");
  expectHeld();
  NSFDbClose(db);
}

// A transaction whose writes meet a full disk is lost whole: SQLite rolls it
// back itself, so a later update in it is refused (not stored on its own once
// the disk has room again) and its commit fails; the file keeps what it held.
TEST_F(DamagedStoreTest, ATransactionThatMeetsAFullDiskIsLostWhole) {
  TestFileLayer layer(TestFileLayer::Mode::FailingWrites);
  DBHANDLE db = createAndOpen("full.nsf");
  (void)addNote(db, {{"Subject", {"before"}}});
  TestFileLayer::writeBudget(64LL * 1024);
  ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
  // More than the page cache holds, so that SQLite writes before the commit.
  const std::string body(20000, 'x');
  STATUS failed = NOERROR;
  for (int i = 0; i < 400 && failed == NOERROR; ++i) {
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Body", body.data(), static_cast<WORD>(body.size()));
    failed = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }
  ASSERT_NE(failed, NOERROR) << "the disk never filled";
  TestFileLayer::writeBudget(-1);
  NOTEHANDLE late = 0;
  ASSERT_EQ(NSFNoteCreate(db, &late), NOERROR);
  NSFItemSetText(late, "Subject", "late", 4);
  EXPECT_NE(NSFNoteUpdate(late, 0), NOERROR);
  NSFNoteClose(late);
  EXPECT_NE(NSFTransactionCommit(db, 0), NOERROR);
  ASSERT_EQ(NSFDbClose(db), NOERROR);

  db = openStore("full.nsf");
  int matches = 0;
  ASSERT_EQ(searchAll(db, nullptr, &matches), NOERROR);
  EXPECT_EQ(matches, 1);  // the note from before alone
  NSFDbClose(db);
}

}  // namespace
}  // namespace notes::test
