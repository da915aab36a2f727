/*
 * Tests view and folder collections in names.nsf. Collections are opened with NIFOpenCollection
 * and read with NIFReadEntries, which fills a handle whose layout depends on the read mask. The
 * tests also find entries with NIFFindByName and NIFFindByKey, look up design notes, and put notes
 * into folders and take them out. Every handle returned by OSLockObject's owners is released with
 * OSMemFree. Tumbler[0] is a 1-based position in the collection. The last test shows that
 * collections built once are shared, so an open one changes only when NIFUpdateCollection is
 * called.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "notes/idtable.h"
#include "notes/memory.h"
#include "notes/nif.h"
#include "notes/nsfsearch.h"
#include "notes_fixture.h"

namespace notes::test {
namespace {

class ViewTest : public NotesFixture {
 protected:
  void SetUp() override {
    NotesFixture::SetUp();
    _db = createAndOpen("names.nsf");
  }
  // The same database serves both as the view's home and as the data source; on failure the EXPECT
  // records it and the handle stays 0.
  HCOLLECTION open(NOTEID view) {
    HCOLLECTION c = 0;
    EXPECT_EQ(NIFOpenCollection(_db, _db, view, 0, 0, &c, nullptr, nullptr, nullptr, nullptr), NOERROR);
    return c;
  }
  // Locks the collection data only long enough to copy DocCount, then frees the handle.
  DWORD docCount(HCOLLECTION c) {
    DHANDLE data = 0;
    EXPECT_EQ(NIFGetCollectionData(c, &data), NOERROR);
    DWORD count = static_cast<COLLECTIONDATA*>(OSLockObject(data))->DocCount;
    OSMemFree(data);
    return count;
  }
  // Note ids of one read.
  std::vector<NOTEID> read(HCOLLECTION c, COLLECTIONPOSITION* pos, WORD skipNav, DWORD skip, DWORD count,
                           WORD* signal = nullptr) {
    DHANDLE buffer = 0;
    DWORD returned = 0;
    EXPECT_EQ(NIFReadEntries(c, pos, skipNav, skip, NAVIGATE_NEXT, count, READ_MASK_NOTEID, &buffer, nullptr,
                             nullptr, &returned, signal),
              NOERROR);
    // With only READ_MASK_NOTEID the buffer is a plain array of returned NOTEIDs; when nothing is
    // read the buffer stays 0 and the vector is empty.
    std::vector<NOTEID> ids;
    if (buffer) {
      auto* p = static_cast<NOTEID*>(OSLockObject(buffer));
      ids.assign(p, p + returned);
      OSMemFree(buffer);
    }
    return ids;
  }
  DBHANDLE _db = 0;
};

TEST_F(ViewTest, EntriesComeSortedInBatchesWithTheNavigators) {
  // The selection formula keeps only Person notes, so the Group note added below is left out even
  // though "AAA" would sort first.
  NOTEID view = addView(_db, "People|($VIMPeopleAndGroups)", "Form = \"Person\"", {"LastName"});
  std::vector<int> order(520);
  for (int i = 0; i < 520; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  // Maps each rank to its note so the read order can be checked against the sort order rather than
  // the shuffled insertion order.
  std::map<int, NOTEID> byRank;
  for (int rank : order) {
    char name[16];
    (void)std::snprintf(name, sizeof name, "%s%03d", rank % 2 ? "doe" : "DOE", rank);  // case does not sort
    byRank[rank] = addNote(_db, {{"Form", {"Person"}}, {"LastName", {name}}});
  }
  addNote(_db, {{"Form", {"Group"}}, {"LastName", {"AAA"}}});

  HCOLLECTION c = open(view);
  EXPECT_EQ(docCount(c), 520u);
  COLLECTIONPOSITION pos;
  std::vector<NOTEID> all;
  // Skip 1 with NAVIGATE_NEXT moves one entry past the position before reading and leaves pos on
  // the last entry read. 520 entries therefore come back as 255, 255, 10 and then 0.
  for (int batch = 0; batch < 4; ++batch) {
    auto ids = read(c, &pos, NAVIGATE_NEXT, 1, 255);
    EXPECT_EQ(ids.size(), batch < 2 ? 255u : (batch == 2 ? 10u : 0u));
    all.insert(all.end(), ids.begin(), ids.end());
  }
  ASSERT_EQ(all.size(), 520u);
  for (int rank = 0; rank < 520; ++rank) ASSERT_EQ(all[rank], byRank[rank]) << rank;

  // One entry at a position, without moving first.
  COLLECTIONPOSITION at;
  // Position 300 is 1-based, so it holds rank 299.
  at.Tumbler[0] = 300;
  EXPECT_EQ(read(c, &at, NAVIGATE_CURRENT, 0, 1), std::vector<NOTEID>{byRank[299]});
  // Past the 520 entries, nothing is returned and no error is raised.
  at.Tumbler[0] = 521;
  EXPECT_TRUE(read(c, &at, NAVIGATE_CURRENT, 0, 1).empty());
  EXPECT_EQ(NIFCloseCollection(c), NOERROR);
  // Closing frees the handle, so a second close finds it invalid.
  EXPECT_EQ(NIFCloseCollection(c), ERR_INVALID_HANDLE);
}

// Each summary carries about 404 bytes of Blob and the count is unbounded. The read therefore
// stops when its buffer is full and sets SIGNAL_MORE_TO_DO, and the loop continues from pos until
// all 200 entries are read.
TEST_F(ViewTest, AFullBufferSignalsMoreToDo) {
  NOTEID view = addView(_db, "Big", "", {"Blob"});
  std::string blob(400, 'x');
  for (int i = 0; i < 200; ++i) addNote(_db, {{"Blob", {blob + std::to_string(1000 + i)}}});
  HCOLLECTION c = open(view);
  COLLECTIONPOSITION pos;
  DWORD total = 0;
  int reads = 0;
  WORD signal = 0;
  do {
    DHANDLE buffer = 0;
    DWORD returned = 0;
    ASSERT_EQ(NIFReadEntries(c, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF, READ_MASK_SUMMARY, &buffer,
                             nullptr, nullptr, &returned, &signal),
              NOERROR);
    if (buffer) OSMemFree(buffer);
    total += returned;
    ++reads;
  } while (signal & SIGNAL_MORE_TO_DO);
  EXPECT_EQ(total, 200u);
  EXPECT_GT(reads, 1);
}

TEST_F(ViewTest, SummariesCarryTheColumns) {
  NOTEID view = addView(_db, "vMailFolders", "Form = \"fMailFolder\"", {"FolderID", "FolderName"});
  NOTEHANDLE note = 0;
  NSFNoteCreate(_db, &note);
  // Lengths exclude the terminator: "Projects\\Acme" is 13 characters because the escaped
  // backslash is one byte.
  NSFItemSetText(note, "Form", "fMailFolder", 11);
  NSFItemSetText(note, "FolderName", "Projects\\Acme", 13);
  // Hidden is not a view column, so it must not appear in the summary below.
  NSFItemSetText(note, "Hidden", "x", 1);
  NUMBER id = 4294967294.0;
  NSFItemSetNumber(note, "FolderID", &id);
  NSFNoteUpdate(note, 0);
  UNID unid = unidOf(note);
  NSFNoteClose(note);

  HCOLLECTION c = open(view);
  COLLECTIONPOSITION pos;
  DHANDLE buffer = 0;
  ASSERT_EQ(
      NIFReadEntries(c, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 255, READ_MASK_NOTEUNID | READ_MASK_SUMMARY,
                     &buffer, nullptr, nullptr, nullptr, nullptr),
      NOERROR);
  // With the UNID and summary masks, the entry begins with its UNID and its summary follows right
  // after.
  auto* bytes = static_cast<BYTE*>(OSLockObject(buffer));
  UNID read;
  std::memcpy(&read, bytes, sizeof read);
  EXPECT_TRUE(sameUnid(read, unid));
  char name[64];
  EXPECT_TRUE(NSFGetSummaryValue(bytes + sizeof(UNID), "FolderName", name, sizeof name));
  EXPECT_STREQ(name, "Projects\\Acme");
  EXPECT_FALSE(NSFLocateSummaryValue(bytes + sizeof(UNID), "Hidden", nullptr, nullptr, nullptr));
  const void* value = nullptr;
  WORD type = 0;
  ASSERT_TRUE(NSFLocateSummaryValue(bytes + sizeof(UNID), "FolderID", &value, nullptr, &type));
  EXPECT_EQ(type, TYPE_NUMBER);
  OSMemFree(buffer);
}

// The 18-byte one-number key the folder lookups build.
std::vector<BYTE> numberKey(double number) {
  // Ten fixed header bytes followed by the 8 raw bytes of the double make up the 18 bytes.
  std::vector<BYTE> key(18, 0);
  const BYTE header[] = {18, 0, 1, 0, 0, 0, 10, 0, 0x00, 0x03};
  std::memcpy(key.data(), header, sizeof header);
  std::memcpy(key.data() + 10, &number, 8);
  return key;
}

TEST_F(ViewTest, FindByNameAndByKey) {
  NOTEID names = addView(_db, "($Users)", "", {"LastName"});
  NOTEID ids = addView(_db, "vMailFolders", "", {"FolderID"});
  NOTEID adams = addNote(_db, {{"LastName", {"Adams"}}});
  addNote(_db, {{"LastName", {"Baker"}}});
  NOTEID carter = addNote(_db, {{"LastName", {"Carter"}}});
  // The duplicated 65533 gives the two matches checked below.
  for (double folderId : {65534.0, 65533.0, 65533.0, 4294967294.0}) {
    NOTEHANDLE note = 0;
    NSFNoteCreate(_db, &note);
    NSFItemSetNumber(note, "FolderID", &folderId);
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }
  HCOLLECTION byName = open(names);
  COLLECTIONPOSITION pos;
  // Found positions are offset by 4 because the folder documents have no LastName; among names,
  // Adams is 1, Baker 2 and Carter 3.
  DWORD matches = 0;
  struct Case {
    const char* name;
    WORD flags;
    STATUS status;
    DWORD tumbler;
  } cases[] = {
      {"baker", 0, NOERROR, 2},  // after the four nameless folder documents
      {"Bz", FIND_EQUAL | FIND_GREATER_THAN | FIND_NONCATEGORY_ONLY, NOERROR, 3},
      {"B", FIND_PARTIAL, NOERROR, 2},
      {"Zed", FIND_EQUAL | FIND_GREATER_THAN, ERR_NOT_FOUND, 0},
      {"Bz", 0, ERR_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    pos = COLLECTIONPOSITION{};
    EXPECT_EQ(NIFFindByName(byName, c.name, c.flags, &pos, &matches), c.status) << c.name;
    if (c.status == NOERROR) {
      // "Bz" with FIND_GREATER_THAN lands on the first key above it, Carter; "B" with FIND_PARTIAL
      // lands on Baker.
      EXPECT_EQ(pos.Tumbler[0], c.tumbler + 4) << c.name;
    }
  }
  (void)adams;
  (void)carter;

  HCOLLECTION byId = open(ids);
  auto key = numberKey(65533);
  ASSERT_EQ(NIFFindByKey(byId, key.data(), 0, &pos, &matches), NOERROR);
  EXPECT_EQ(matches, 2u);
  key = numberKey(4294967294.0);
  ASSERT_EQ(NIFFindByKey(byId, key.data(), 0, &pos, &matches), NOERROR);
  EXPECT_EQ(matches, 1u);
  EXPECT_EQ(pos.Tumbler[0], 4u);
  key = numberKey(1);
  EXPECT_EQ(NIFFindByKey(byId, key.data(), 0, &pos, &matches), ERR_NOT_FOUND);
  std::vector<BYTE> broken = {8, 0, 1, 0, 0, 0, 10, 0};  // the value runs past the key
  EXPECT_EQ(NIFFindByKey(byId, broken.data(), 0, &pos, &matches), ERR_INVALID_ARGUMENT);
}

// A view title may carry aliases separated by '|', and every one of them is matched without regard
// to case. NOTE_CLASS_ALL accepts any class, while NOTE_CLASS_FORM rejects a view.
TEST_F(ViewTest, DesignNotesAreFoundByTitleOrAlias) {
  NOTEID inbox = addView(_db, "($Inbox)", "", {}, "F");
  NOTEID users = addView(_db, "People By Name|($Users)|Users", "", {});
  NOTEID found = 0;
  ASSERT_EQ(NIFFindDesignNote(_db, "($users)", NOTE_CLASS_VIEW, &found), NOERROR);
  EXPECT_EQ(found, users);
  ASSERT_EQ(NIFFindDesignNote(_db, "people by name", NOTE_CLASS_VIEW, &found), NOERROR);
  EXPECT_EQ(found, users);
  ASSERT_EQ(NIFFindDesignNote(_db, "($Inbox)", NOTE_CLASS_ALL, &found), NOERROR);
  EXPECT_EQ(found, inbox);
  EXPECT_EQ(NIFFindDesignNote(_db, "($Inbox)", NOTE_CLASS_FORM, &found), ERR_NOT_FOUND);
  EXPECT_EQ(NIFFindDesignNote(_db, "", NOTE_CLASS_VIEW, &found), ERR_NOT_FOUND);

  // The design collection lists every design note with its summary.
  HCOLLECTION design = open(NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN);
  EXPECT_EQ(docCount(design), 2u);
  COLLECTIONPOSITION pos;
  DHANDLE buffer = 0;
  ASSERT_EQ(NIFReadEntries(design, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 255,
                           READ_MASK_NOTEID | READ_MASK_SUMMARY, &buffer, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  auto* bytes = static_cast<BYTE*>(OSLockObject(buffer));
  EXPECT_EQ(*reinterpret_cast<NOTEID*>(bytes), inbox);
  char flags[16];
  EXPECT_TRUE(NSFGetSummaryValue(bytes + 4, "$Flags", flags, sizeof flags));
  EXPECT_STREQ(flags, "F");
  OSMemFree(buffer);
}

// The view's "M" flag gives a document one entry for each value of its column, so DocCount is 2
// but the read returns 3 + 1 = 4 entries.
TEST_F(ViewTest, DocumentsWithSeveralKeysAppearOncePerKey) {
  NOTEID view = addView(_db, "($Users)", "", {"FullName"}, "", "M");
  addNote(_db, {{"FullName", {"CN=Jane Doe/O=Acme", "Jane Doe", "jdoe"}}});
  addNote(_db, {{"FullName", {"Bob"}}});
  HCOLLECTION c = open(view);
  EXPECT_EQ(docCount(c), 2u);
  COLLECTIONPOSITION pos;
  EXPECT_EQ(read(c, &pos, NAVIGATE_NEXT, 1, 255).size(), 4u);
  DWORD matches = 0;
  // Matching ignores case, and only the jdoe entry matches, so the count is 1 and not 3.
  EXPECT_EQ(NIFFindByName(c, "JDOE", 0, &pos, &matches), NOERROR);
  EXPECT_EQ(matches, 1u);
}

TEST_F(ViewTest, FoldersHoldWhatIsPutInThem) {
  NOTEID folder = addView(_db, "($Alarms)", "", {}, "F");
  NOTEID view = addView(_db, "Plain", "", {});
  NOTEID a = addNote(_db, {{"Subject", {"a"}}});
  NOTEID b = addNote(_db, {{"Subject", {"b"}}});
  DHANDLE table = 0;
  IDCreateTable(0, &table);
  IDInsert(table, b, nullptr);
  IDInsert(table, a, nullptr);
  ASSERT_EQ(FolderDocAdd(_db, _db, folder, table, 0), NOERROR);
  // A note already in the folder is not added again, so the count stays 2.
  ASSERT_EQ(FolderDocAdd(_db, _db, folder, table, 0), NOERROR);  // adding twice keeps one
  DWORD count = 0;
  FolderDocCount(_db, _db, folder, 0, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(FolderDocAdd(_db, _db, view, table, 0), ERR_INVALID_ARGUMENT);  // a view is no folder

  HCOLLECTION c = open(folder);
  COLLECTIONPOSITION pos;
  // The folder lists a then b even though the table was filled with b first.
  EXPECT_EQ(read(c, &pos, NAVIGATE_NEXT, 1, 255), (std::vector<NOTEID>{a, b}));

  IDDelete(table, a, nullptr);
  // Only b is left in the table at this point; the second removal finds it gone and reports
  // ERR_NOTE_NOT_IN_FOLDER.
  ASSERT_EQ(FolderDocRemove(_db, _db, folder, table, 0), NOERROR);
  EXPECT_EQ(FolderDocRemove(_db, _db, folder, table, 0), ERR_NOTE_NOT_IN_FOLDER);
  ASSERT_EQ(NSFNoteDelete(_db, a, UPDATE_FORCE), NOERROR);  // a deleted note leaves its folders
  FolderDocCount(_db, _db, folder, 0, &count);
  EXPECT_EQ(count, 0u);
  IDDestroyTable(table);
}

// Runs of equal keys and of keys sharing a prefix, found from either end.
TEST_F(ViewTest, FindByNameOverRunsOfEqualAndPrefixedKeys) {
  NOTEID view = addView(_db, "($Users)", "", {"LastName"});
  // Sorted: 1 ab, 2 ab, 3 ab, 4 abc, 5 abd, 6 b, 7 ba, 8 ba, 9 c
  for (const char* name : {"ba", "ab", "c", "abd", "ab", "b", "abc", "ba", "ab"})
    addNote(_db, {{"LastName", {name}}});
  HCOLLECTION c = open(view);
  struct Case {
    const char* name;
    WORD flags;
    DWORD position;  // 0: not found
    DWORD matches;
  } cases[] = {
      {"ab", 0, 1, 3},
      {"ab", FIND_LAST_EQUAL, 3, 3},
      {"ab", FIND_PARTIAL, 1, 5},
      {"ab", FIND_PARTIAL | FIND_LAST_EQUAL, 5, 5},
      {"ba", FIND_LAST_EQUAL, 8, 2},
      {"b", FIND_PARTIAL | FIND_LAST_EQUAL, 8, 3},
      {"c", FIND_PARTIAL, 9, 1},
      {"abz", FIND_GREATER_THAN, 6, 1},
      {"abz", FIND_LESS_THAN, 5, 1},
      {"a", FIND_LESS_THAN, 0, 0},
      {"c", FIND_GREATER_THAN, 0, 0},
      {"ab", FIND_EQUAL | FIND_GREATER_THAN, 1, 3},
      {"aa", 0, 0, 0},
  };
  // With FIND_PARTIAL, "ab" covers positions 1-5 and FIND_LAST_EQUAL moves to 5. "abz" with
  // FIND_GREATER_THAN lands on "b" at 6, and with FIND_LESS_THAN on "abd" at 5. Both report a
  // single match.
  for (const auto& k : cases) {
    COLLECTIONPOSITION pos;
    DWORD matches = 0;
    const STATUS status = NIFFindByName(c, k.name, k.flags, &pos, &matches);
    if (k.position == 0) {
      EXPECT_EQ(status, ERR_NOT_FOUND) << k.name << " " << k.flags;
      continue;
    }
    ASSERT_EQ(status, NOERROR) << k.name << " " << k.flags;
    EXPECT_EQ(pos.Tumbler[0], k.position) << k.name << " " << k.flags;
    EXPECT_EQ(matches, k.matches) << k.name << " " << k.flags;
  }
}

// Collections built once are shared, so every kind of change must show at
// the next open or update: notes saved or deleted here, folder contents, and
// writes of another process to the file.
TEST_F(ViewTest, ChangesShowAtTheNextOpenOrUpdate) {
  NOTEID view = addView(_db, "All", "", {"Subject"});
  NOTEID folder = addView(_db, "($Inbox)", "", {}, "F");
  NOTEID a = addNote(_db, {{"Subject", {"a"}}});
  HCOLLECTION first = open(view);
  ASSERT_EQ(docCount(first), 1u);

  NOTEID b = addNote(_db, {{"Subject", {"b"}}});
  HCOLLECTION second = open(view);
  EXPECT_EQ(docCount(second), 2u);
  EXPECT_EQ(docCount(first), 1u);  // an open collection keeps what it had until updated
  ASSERT_EQ(NIFUpdateCollection(first), NOERROR);
  EXPECT_EQ(docCount(first), 2u);

  ASSERT_EQ(NSFNoteDelete(_db, a, UPDATE_FORCE), NOERROR);
  ASSERT_EQ(NIFUpdateCollection(first), NOERROR);
  EXPECT_EQ(docCount(first), 1u);

  HCOLLECTION inbox = open(folder);
  EXPECT_EQ(docCount(inbox), 0u);
  DHANDLE table = 0;
  IDCreateTable(0, &table);
  IDInsert(table, b, nullptr);
  ASSERT_EQ(FolderDocAdd(_db, _db, folder, table, 0), NOERROR);
  IDDestroyTable(table);
  ASSERT_EQ(NIFUpdateCollection(inbox), NOERROR);
  EXPECT_EQ(docCount(inbox), 1u);

  // Another process deletes b straight in the file.
  ASSERT_EQ(NIFUpdateCollection(first), NOERROR);
  ASSERT_EQ(docCount(first), 1u);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir() / "local" / "names.nsf").c_str(), &other), SQLITE_OK);
  // The wait lets the outside write stand by for any lock the runtime holds instead of failing at
  // once with SQLITE_BUSY.
  sqlite3_busy_timeout(other, 5000);
  const std::string sql = "UPDATE notes SET deleted = 1 WHERE note_id = " + std::to_string(b);
  EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // A new open sees the row marked deleted by the other process and counts no documents.
  EXPECT_EQ(docCount(open(view)), 0u);
  for (HCOLLECTION c : {first, second, inbox}) NIFCloseCollection(c);
}

}  // namespace
}  // namespace notes::test
