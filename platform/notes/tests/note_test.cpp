/*
 * Tests the note life cycle in one database: notes get their ID and originator ID on first update;
 * they are opened by ID, UNID or profile name, copied, deleted and given response tables. NoteTest
 * opens a new "mail.nsf" for every test. Its helpers read a note's ID and OID, or build and save a
 * response whose $REF list names a parent. NoteConflictTest stores one note and opens it through
 * two handles, so a save through one makes the other stale until it is forced or reopened. The
 * last tests repeat such saves from a forked process and from several threads inside the runtime.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>

#include "notes/idtable.h"
#include "notes/nsfitem.h"
#include "notes_fixture.h"

namespace notes::test {
namespace {

class NoteTest : public NotesFixture {
 protected:
  void SetUp() override {
    NotesFixture::SetUp();
    _db = createAndOpen("mail.nsf");
  }
  NOTEHANDLE create() {
    NOTEHANDLE note = 0;
    EXPECT_EQ(NSFNoteCreate(_db, &note), NOERROR);
    return note;
  }
  // A note that was never updated yields 0, as the first test shows.
  static NOTEID idOf(NOTEHANDLE note) {
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
  static ORIGINATORID oidOf(NOTEHANDLE note) {
    ORIGINATORID oid;
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    return oid;
  }
  // The value layout is a little-endian WORD count of 1, then the parent's UNID. The response is
  // saved at once, so it is stored and has its own ID when a test counts responses.
  NOTEHANDLE response(const UNID& parent) {
    NOTEHANDLE note = create();
    BYTE value[2 + sizeof(UNID)];
    WORD count = 1;
    std::memcpy(value, &count, 2);
    std::memcpy(value + 2, &parent, sizeof parent);
    EXPECT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, value, sizeof value), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    return note;
  }
  DBHANDLE _db = 0;
};

TEST_F(NoteTest, IdsComeWithTheFirstUpdateAndSequencesBump) {
  NOTEHANDLE note = create();
  // A new note has no ID until its first update, but it already carries an OID whose sequence is
  // 0.
  EXPECT_EQ(idOf(note), 0u);
  ORIGINATORID created = oidOf(note);
  EXPECT_EQ(created.Sequence, 0u);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = idOf(note);
  EXPECT_NE(id, 0u);
  // IDs are expected to be multiples of 4, which is why other tests probe id + 4 and childId + 400
  // as IDs that find no note.
  EXPECT_EQ(id % 4, 0u);
  ORIGINATORID first = oidOf(note);
  EXPECT_EQ(first.Sequence, 1u);
  // The UNID part of the OID (File and Note) stays what it was at creation; updates change only
  // the sequence and its time.
  EXPECT_TRUE(sameUnid(UNID{first.File, first.Note}, UNID{created.File, created.Note}));
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  ORIGINATORID second = oidOf(note);
  EXPECT_EQ(second.Sequence, 2u);
  // Each update stamps a later sequence time: -1 means the first time is earlier.
  EXPECT_EQ(TimeDateCompare(&first.SequenceTime, &second.SequenceTime), -1);
  EXPECT_EQ(idOf(note), id);
  NOTEHANDLE other = create();
  ASSERT_EQ(NSFNoteUpdate(other, 0), NOERROR);
  EXPECT_NE(idOf(other), id);
}

TEST_F(NoteTest, AnOidSetBeforeTheFirstUpdateFixesTheUnid) {
  NOTEHANDLE source = create();
  ASSERT_EQ(NSFNoteUpdate(source, 0), NOERROR);
  // wanted is the OID of a note stored in mail.nsf. It is set on a new note in a second database
  // before that note's first update.
  ORIGINATORID wanted = oidOf(source);

  DBHANDLE other = createAndOpen("state.nsf");
  NOTEHANDLE state = 0;
  ASSERT_EQ(NSFNoteCreate(other, &state), NOERROR);
  NSFNoteSetInfo(state, _NOTE_OID, &wanted);
  ASSERT_EQ(NSFNoteUpdate(state, 0), NOERROR);
  NOTEHANDLE byUnid = 0;
  UNID unid{wanted.File, wanted.Note};
  // The UNID taken from that OID finds the state note, so the OID set before the update decided
  // the UNID.
  ASSERT_EQ(NSFNoteOpenByUNID(other, &unid, 0, &byUnid), NOERROR);
  EXPECT_EQ(idOf(byUnid), idOf(state));

  // A second new note under the same UNID replaces the first one.
  NOTEHANDLE again = 0;
  ASSERT_EQ(NSFNoteCreate(other, &again), NOERROR);
  NSFNoteSetInfo(again, _NOTE_OID, &wanted);
  NSFItemSetText(again, "Form", "fCalItem", 8);
  ASSERT_EQ(NSFNoteUpdate(again, 0), NOERROR);
  // again takes the ID of the note it replaced.
  EXPECT_EQ(idOf(again), idOf(state));
}

TEST_F(NoteTest, ACopyWithANewOidIsANewNote) {
  NOTEHANDLE source = create();
  NSFItemSetText(source, "Subject", "hello", 5);
  ASSERT_EQ(NSFNoteUpdate(source, 0), NOERROR);
  NOTEHANDLE copy = 0;
  ASSERT_EQ(NSFNoteCopy(source, &copy), NOERROR);
  // The copy keeps the source's ID, so saving it unchanged would write over the source.
  EXPECT_EQ(idOf(copy), idOf(source));  // the copy starts as a twin
  ORIGINATORID fresh;
  ASSERT_EQ(NSFDbGenerateOID(_db, &fresh), NOERROR);
  // With a new OID and the ID cleared through a null value, the update stores a separate note.
  NSFNoteSetInfo(copy, _NOTE_OID, &fresh);
  NSFNoteSetInfo(copy, _NOTE_ID, nullptr);
  ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
  EXPECT_NE(idOf(copy), idOf(source));
  EXPECT_FALSE(sameUnid(unidOf(copy), unidOf(source)));
  char subject[16];
  // The items travel with the copy.
  NSFItemGetText(copy, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "hello");
}

TEST_F(NoteTest, OpenByIdOrUnidReportsMissingAndDeletedNotes) {
  NOTEHANDLE note = create();
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = idOf(note);
  UNID unid = unidOf(note);
  NOTEHANDLE h = 0;
  // id + 4 is the next multiple of 4 after the only stored note, so no note exists under it.
  EXPECT_EQ(NSFNoteOpen(_db, id + 4, 0, &h), ERR_NOTE_NOT_FOUND);
  UNID unknown{};
  unknown.File.Innards[0] = 1;
  EXPECT_EQ(NSFNoteOpenByUNID(_db, &unknown, 0, &h), ERR_NOTE_NOT_FOUND);
  // After the delete, opening by ID or UNID, deleting again and looking up by UNID all report
  // ERR_NOTE_DELETED rather than not found.
  ASSERT_EQ(NSFNoteDelete(_db, id, UPDATE_FORCE), NOERROR);
  EXPECT_EQ(NSFNoteOpen(_db, id, 0, &h), ERR_NOTE_DELETED);
  EXPECT_EQ(NSFNoteOpenByUNID(_db, &unid, 0, &h), ERR_NOTE_DELETED);
  EXPECT_EQ(NSFNoteDelete(_db, id, UPDATE_FORCE), ERR_NOTE_DELETED);
  EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_NOTE_DELETED);  // the open copy does not bring it back
  NOTEID found = 0;
  EXPECT_EQ(NSFDbGetNoteInfoByUNID(_db, &unid, &found, nullptr, nullptr, nullptr), ERR_NOTE_DELETED);
  // The failed opens leave the output handle at 0.
  EXPECT_EQ(h, 0u);
}

TEST_F(NoteTest, ResponsesAreNotesWhoseFirstRefIsTheParent) {
  NOTEHANDLE parent = create();
  ASSERT_EQ(NSFNoteUpdate(parent, 0), NOERROR);
  UNID parentUnid = unidOf(parent);
  NOTEHANDLE r1 = response(parentUnid);
  NOTEHANDLE r2 = response(parentUnid);
  NOTEHANDLE unrelated = create();
  NSFNoteUpdate(unrelated, 0);
  // nested responds to r1, so it counts for r1 and not for the parent; unrelated has no $REF at
  // all.
  NOTEHANDLE nested = response(unidOf(r1));

  DWORD count = 0;
  // Only direct responses are counted: r1 and r2 give 2.
  NSFNoteGetInfo(parent, _NOTE_RESPONSE_COUNT, &count);
  EXPECT_EQ(count, 2u);
  NOTEID parentId = 0;
  NSFNoteGetInfo(nested, _NOTE_PARENT_NOTEID, &parentId);
  EXPECT_EQ(parentId, idOf(r1));

  NOTEHANDLE withTable = 0;
  // The response table is filled in only when the note is opened with OPEN_RESPONSE_ID_TABLE, and
  // it belongs to that note handle.
  ASSERT_EQ(NSFNoteOpen(_db, idOf(parent), OPEN_RESPONSE_ID_TABLE, &withTable), NOERROR);
  DHANDLE table = 0;
  NSFNoteGetInfo(withTable, _NOTE_RESPONSES, &table);
  ASSERT_NE(table, 0u);
  EXPECT_EQ(IDEntries(table), 2u);
  EXPECT_TRUE(IDIsPresent(table, idOf(r1)));
  EXPECT_TRUE(IDIsPresent(table, idOf(r2)));
  NSFNoteClose(withTable);
  EXPECT_EQ(IDEntries(table), 0u);  // the table went with its note

  // Deleting r2 drops the count to 1, read through the parent handle opened earlier.
  NSFNoteDelete(_db, idOf(r2), UPDATE_FORCE);
  NSFNoteGetInfo(parent, _NOTE_RESPONSE_COUNT, &count);
  EXPECT_EQ(count, 1u);
}

TEST_F(NoteTest, ANoteOpenedOrMadeAfterOneClosedStartsClean) {
  // The entry of the note closed last serves the next note opened or made:
  // nothing of the closed one (items, response table, profile) may show.
  NOTEHANDLE parent = create();
  NSFItemSetText(parent, "Subject", "parent", 6);
  ASSERT_EQ(NSFNoteUpdate(parent, 0), NOERROR);
  const NOTEID parentId = idOf(parent);
  NOTEHANDLE child = response(unidOf(parent));
  const NOTEID childId = idOf(child);
  NSFNoteClose(child);
  auto tableOf = [](NOTEHANDLE note) {
    // Starts at 1, so a result of 0 shows that NSFNoteGetInfo actually wrote "no table".
    DHANDLE table = 1;
    NSFNoteGetInfo(note, _NOTE_RESPONSES, &table);
    return table;
  };

  NOTEHANDLE withTable = 0;
  // The note with a response table is closed right before fresh is made, so fresh is the one that
  // would inherit that table.
  ASSERT_EQ(NSFNoteOpen(_db, parentId, OPEN_RESPONSE_ID_TABLE, &withTable), NOERROR);
  NSFNoteClose(withTable);
  NOTEHANDLE fresh = create();
  EXPECT_FALSE(NSFItemIsPresent(fresh, "Subject", 7));
  EXPECT_EQ(tableOf(fresh), 0u);
  NSFNoteClose(fresh);

  NOTEHANDLE profile = 0;
  // The profile handle is closed without an update, so the next note made must not turn into that
  // profile.
  ASSERT_EQ(NSFProfileOpen(_db, "settings", 8, "Jane", 4, FALSE, &profile), NOERROR);
  NSFNoteClose(profile);
  fresh = create();
  ASSERT_EQ(NSFNoteUpdate(fresh, 0), NOERROR);  // a plain new note, not that profile
  NSFNoteClose(fresh);
  ASSERT_EQ(NSFProfileOpen(_db, "settings", 8, "Jane", 4, FALSE, &profile), NOERROR);
  // ID 0 means the profile was never stored: the plain note saved in between did not become it.
  EXPECT_EQ(idOf(profile), 0u);
  NSFNoteClose(profile);

  // A failed open hands its entry back; the next open reads its own note.
  NOTEHANDLE missing = 0;
  EXPECT_EQ(NSFNoteOpen(_db, childId + 400, 0, &missing), ERR_NOTE_NOT_FOUND);
  NOTEHANDLE reopened = 0;
  ASSERT_EQ(NSFNoteOpen(_db, childId, 0, &reopened), NOERROR);
  // The reopened child shows only its own state: its $REF, not the parent's Subject, no response
  // table, and the database it was opened from.
  EXPECT_FALSE(NSFItemIsPresent(reopened, "Subject", 7));
  EXPECT_TRUE(NSFItemIsPresent(reopened, "$REF", 4));
  EXPECT_EQ(tableOf(reopened), 0u);
  DBHANDLE db = 0;
  NSFNoteGetInfo(reopened, _NOTE_DB, &db);
  EXPECT_EQ(db, _db);
}

TEST_F(NoteTest, ProfilesAreFoundByNameAndUser) {
  NOTEHANDLE profile = 0;
  ASSERT_EQ(NSFProfileOpen(_db, "kvn_configuration_info_public", 29, nullptr, 0, TRUE, &profile), NOERROR);
  EXPECT_FALSE(NSFItemIsPresent(profile, "ALPEnabled", 10));  // a new, empty profile
  NUMBER one = 1;
  NSFItemSetNumber(profile, "ALPEnabled", &one);
  ASSERT_EQ(NSFNoteUpdate(profile, 0), NOERROR);
  NOTEHANDLE mine = 0;
  ASSERT_EQ(NSFProfileOpen(_db, "calendarprofile", 15, "Jane", 4, FALSE, &mine), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(mine, 0), NOERROR);

  NOTEHANDLE again = 0;
  // The profile name matches in any case, and an empty user name finds the profile stored with a
  // null one.
  ASSERT_EQ(NSFProfileOpen(_db, "KVN_Configuration_Info_Public", 29, "", 0, TRUE, &again), NOERROR);
  EXPECT_EQ(idOf(again), idOf(profile));
  NUMBER value = 0;
  EXPECT_TRUE(NSFItemGetNumber(again, "ALPEnabled", &value));
  NOTEHANDLE other = 0;
  ASSERT_EQ(NSFProfileOpen(_db, "calendarprofile", 15, "Joe", 3, FALSE, &other), NOERROR);
  // Another user's profile of the same name is a new, unsaved note with ID 0.
  EXPECT_EQ(idOf(other), 0u);
  NOTEHANDLE janes = 0;
  // User names match in any case too.
  ASSERT_EQ(NSFProfileOpen(_db, "calendarprofile", 15, "jane", 4, FALSE, &janes), NOERROR);
  EXPECT_EQ(idOf(janes), idOf(mine));
  // An empty profile name is refused.
  EXPECT_EQ(NSFProfileOpen(_db, "", 0, nullptr, 0, TRUE, &other), ERR_INVALID_ARGUMENT);

  // Two writers that both started a new profile end with one profile.
  NOTEHANDLE first = 0, second = 0;
  // Both opens happen before either update, so both handles start as new notes.
  ASSERT_EQ(NSFProfileOpen(_db, "race", 4, nullptr, 0, TRUE, &first), NOERROR);
  ASSERT_EQ(NSFProfileOpen(_db, "race", 4, nullptr, 0, TRUE, &second), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(first, 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(second, 0), NOERROR);
  // The second update lands on the first stored profile instead of adding another note.
  EXPECT_EQ(idOf(second), idOf(first));
  EXPECT_TRUE(sameUnid(unidOf(second), unidOf(first)));
}

TEST_F(NoteTest, ClosedHandlesAreRefused) {
  NOTEHANDLE note = create();
  ASSERT_EQ(NSFNoteClose(note), NOERROR);
  // A second close of the same handle is refused, and so is any later use of it.
  EXPECT_EQ(NSFNoteClose(note), ERR_INVALID_HANDLE);
  EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_INVALID_HANDLE);
  EXPECT_EQ(NSFItemSetText(note, "A", "b", 1), ERR_INVALID_HANDLE);
  EXPECT_EQ(NSFDbClose(_db), NOERROR);
  EXPECT_EQ(NSFDbClose(_db), ERR_INVALID_HANDLE);
  // Once the database is closed, creating a note in it is refused.
  EXPECT_EQ(NSFNoteCreate(_db, &note), ERR_INVALID_HANDLE);
}

TEST_F(NoteTest, AFailedUpdateChangesNothingStored) {
  NOTEHANDLE note = create();
  NSFItemSetText(note, "Subject", "one", 3);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFItemSetText(note, "Subject", "two", 3);
  // failCall makes NSFNoteUpdate fail with ERR_DB_IO, so the test can observe a save that fails
  // partway.
  testing::failCall("NSFNoteUpdate", ERR_DB_IO);
  EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_DB_IO);
  NOTEHANDLE reread = 0;
  // The stored data and sequence are still those of the first save: Subject "one", sequence 1.
  ASSERT_EQ(NSFNoteOpen(_db, idOf(note), 0, &reread), NOERROR);
  char subject[8];
  NSFItemGetText(reread, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "one");
  EXPECT_EQ(oidOf(reread).Sequence, 1u);
}

class NoteConflictTest : public NoteTest {
 protected:
  // A stored note with Subject "base" and two handles open on it.
  void SetUp() override {
    NoteTest::SetUp();
    NOTEHANDLE note = create();
    NSFItemSetText(note, "Subject", "base", 4);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    _id = idOf(note);
    NSFNoteClose(note);
    // Both handles are opened on the same stored version, with sequence 1.
    ASSERT_EQ(NSFNoteOpen(_db, _id, 0, &_first), NOERROR);
    ASSERT_EQ(NSFNoteOpen(_db, _id, 0, &_second), NOERROR);
  }
  // Sets Subject and saves with the given update flags, returning the update's status.
  static STATUS save(NOTEHANDLE note, const char* subject, WORD flags = 0) {
    NSFItemSetText(note, "Subject", subject, static_cast<WORD>(std::strlen(subject)));
    return NSFNoteUpdate(note, flags);
  }
  // Reads through a new handle, so the result shows what is stored, not what a test handle holds.
  std::string stored() {
    NOTEHANDLE note = 0;
    EXPECT_EQ(NSFNoteOpen(_db, _id, 0, &note), NOERROR);
    char subject[32] = "";
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    NSFNoteClose(note);
    return subject;
  }
  NOTEID _id = 0;
  NOTEHANDLE _first = 0, _second = 0;
};

TEST_F(NoteConflictTest, AStaleHandleIsRefusedAndChangesNothing) {
  ASSERT_EQ(save(_first, "first"), NOERROR);
  const ORIGINATORID stamped = oidOf(_first);
  // _second still holds the version from before _first's save, so its update is refused.
  EXPECT_EQ(save(_second, "second"), ERR_CONFLICT);
  EXPECT_EQ(stored(), "first");
  NOTEHANDLE reread = 0;
  ASSERT_EQ(NSFNoteOpen(_db, _id, 0, &reread), NOERROR);
  // The refused save did not bump the stored sequence either.
  EXPECT_EQ(oidOf(reread).Sequence, stamped.Sequence);
  // Still stale on a second try; a fresh copy saves.
  EXPECT_EQ(save(_second, "second"), ERR_CONFLICT);
  EXPECT_EQ(save(reread, "reread"), NOERROR);
  EXPECT_EQ(stored(), "reread");
  char text[64] = "";
  // The conflict status has its own message text.
  OSLoadString(nullptr, ERR_CONFLICT, text, sizeof text);
  EXPECT_STREQ(text, "Someone else modified this document at the same time");
}

TEST_F(NoteConflictTest, ForceOverwritesAndTheSavingHandleStaysCurrent) {
  ASSERT_EQ(save(_first, "first"), NOERROR);
  // UPDATE_FORCE saves over the newer stored version.
  ASSERT_EQ(save(_second, "forced", UPDATE_FORCE), NOERROR);
  EXPECT_EQ(stored(), "forced");
  // The handle that saved last saves again; the other is now stale.
  EXPECT_EQ(save(_second, "again"), NOERROR);
  EXPECT_EQ(save(_second, "and again"), NOERROR);
  // _first's version is older than the forced save, so it is now stale.
  EXPECT_EQ(save(_first, "late"), ERR_CONFLICT);
  EXPECT_EQ(stored(), "and again");
}

TEST_F(NoteConflictTest, NewNotesNeverConflict) {
  ASSERT_EQ(save(_first, "first"), NOERROR);
  // A new note under the stored note's UNID replaces it, whatever changed.
  NOTEHANDLE fresh = create();
  ORIGINATORID oid = oidOf(_second);
  // With sequence 0 and the stored note's UNID, fresh is a new note under that UNID. Its save
  // replaces the stored note and takes its ID.
  oid.Sequence = 0;
  NSFNoteSetInfo(fresh, _NOTE_OID, &oid);
  EXPECT_EQ(save(fresh, "fresh"), NOERROR);
  EXPECT_EQ(idOf(fresh), _id);
  EXPECT_EQ(stored(), "fresh");
  // A copy that was given a new identity is a new note.
  NOTEHANDLE copy = 0;
  ASSERT_EQ(NSFNoteCopy(_second, &copy), NOERROR);
  ORIGINATORID other;
  ASSERT_EQ(NSFDbGenerateOID(_db, &other), NOERROR);
  NSFNoteSetInfo(copy, _NOTE_OID, &other);
  NSFNoteSetInfo(copy, _NOTE_ID, nullptr);
  EXPECT_EQ(save(copy, "copy"), NOERROR);
  EXPECT_NE(idOf(copy), _id);
}

TEST_F(NoteConflictTest, AnotherProcessSavingFirstMakesThisHandleStale) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child saves through its copy of _second and leaves with _exit, which skips atexit handlers
  // and stdio flushing, so the test framework's exit work does not run twice. The exit code
  // reports whether the save succeeded.
  if (child == 0) _exit(save(_second, "child") == NOERROR ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child's save is seen in this process and makes _first stale.
  EXPECT_EQ(save(_first, "parent"), ERR_CONFLICT);
  EXPECT_EQ(stored(), "child");
}

}  // namespace
}  // namespace notes::test

namespace notes::test {
namespace {

TEST_F(NoteTest, ThreadsInsideTheRuntimeShareADatabase) {
  // 4 threads each store 15 notes, 60 in all.
  constexpr int kThreads = 4, kNotes = 15;
  std::vector<std::vector<NOTEID>> ids(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, so each thread writes only its own ids[t] and no vector is shared
    // between threads.
    threads.emplace_back([&, t] {
      // Each thread joins the runtime before its first call and leaves it before it ends.
      ASSERT_EQ(NotesInitThread(), NOERROR);
      for (int i = 0; i < kNotes; ++i) {
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFNoteCreate(_db, &note), NOERROR);
        std::string subject = std::to_string(t) + "/" + std::to_string(i);
        NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        ids[t].push_back(idOf(note));
        NSFNoteClose(note);
      }
      NotesTermThread();
    });
  }
  for (auto& th : threads) th.join();
  std::set<NOTEID> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // All 60 IDs must be distinct: no two saves, in any thread, got the same ID.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kNotes));
}

}  // namespace
}  // namespace notes::test
