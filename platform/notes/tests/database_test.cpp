/*
 * Tests for the database layer of the notes library, driven through NotesFixture. They cover how
 * network paths are built, parsed and mapped onto folders under dir(), and how opening or creating
 * fails for bad paths. They also check database metadata, modified-note tables and transactions,
 * and that a killed child process never leaves a half-written note. Crash cases fork a child that
 * shares the parent's open handles and ends in _exit with a known code. The parent then closes its
 * own handles and calls restartNotes before it reads the stored state back.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <utility>

#include "notes/idtable.h"
#include "notes/memory.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "notes/security.h"
#include "notes_fixture.h"

namespace notes::test {
namespace {

// Adds nothing to NotesFixture, so every test below runs with that fixture's setup and teardown.
class DatabaseTest : public NotesFixture {};

TEST_F(DatabaseTest, NetworkPathsAreBuiltAndSplit) {
  char path[MAXPATH];
  // Server and file are joined with "!!" between them.
  ASSERT_EQ(OSPathNetConstruct(nullptr, "Mail1/Acme", "QVH\\QuorvelProfiles.nsf", path), NOERROR);
  EXPECT_STREQ(path, "Mail1/Acme!!QVH\\QuorvelProfiles.nsf");
  // An empty server name yields the file name alone, with no "!!" prefix.
  ASSERT_EQ(OSPathNetConstruct(nullptr, "", "names.nsf", path), NOERROR);
  EXPECT_STREQ(path, "names.nsf");
  // A 300-character file name is refused with ERR_INVALID_PATH.
  EXPECT_EQ(OSPathNetConstruct(nullptr, "s", std::string(300, 'x').c_str(), path), ERR_INVALID_PATH);

  // Each row is a path with its expected parts: two "!!" give port, server and file, one gives
  // server and file, and none gives only the file.
  struct Case {
    const char* path;
    const char* port;
    const char* server;
    const char* file;
  } cases[] = {
      {"names.nsf", "", "", "names.nsf"},
      {"Mail1/Acme!!mail\\jdoe.nsf", "", "Mail1/Acme", "mail\\jdoe.nsf"},
      {"TCPIP!!Mail1!!a.nsf", "TCPIP", "Mail1", "a.nsf"},
  };
  for (const auto& c : cases) {
    char port[MAXPATH], server[MAXPATH], file[MAXPATH];
    ASSERT_EQ(OSPathNetParse(c.path, port, server, file), NOERROR);
    EXPECT_STREQ(port, c.port);
    EXPECT_STREQ(server, c.server);
    EXPECT_STREQ(file, c.file);
  }
}

// Each kind of open failure must come back as its own status code.
TEST_F(DatabaseTest, OpenFailuresTellWhatIsWrong) {
  DBHANDLE db = 0;
  // A missing local file is reported as not found, and the handle stays 0.
  EXPECT_EQ(NSFDbOpen("missing.nsf", &db), ERR_DB_NOT_FOUND);
  EXPECT_EQ(db, 0u);
  // The server "Nowhere/Acme" was never registered with addServer, so the open is reported as the
  // server not responding rather than the file not existing.
  EXPECT_EQ(NSFDbOpen("Nowhere/Acme!!a.nsf", &db), ERR_SERVER_NOT_RESPONDING);
  // Parent-directory escapes with either slash, absolute paths, drive letters and the empty string
  // are all refused by both open and create.
  for (const char* bad : {"../outside.nsf", "/etc/passwd", "a\\..\\..\\b.nsf", "C:\\x.nsf", ""}) {
    EXPECT_EQ(NSFDbOpen(bad, &db), ERR_INVALID_PATH) << bad;
    EXPECT_EQ(NSFDbCreate(bad, DBCLASS_NOTEFILE, FALSE), ERR_INVALID_PATH) << bad;
  }
  // Once the server and a user ID exist, a remote open gets far enough to find that the file is
  // missing.
  addServer("mail1_acme");
  createIdFile((dir() / "user.id").string(), "CN=Jane Doe/O=Acme", nullptr, 1000);
  STATUS remote = NSFDbOpen("CN=Mail1/O=Acme!!mail\\missing.nsf", &db);
  EXPECT_EQ(ERR(remote), ERR_DB_NOT_FOUND);
  EXPECT_NE(remote & STS_REMOTE, 0);
  // A file that is not a database is reported, not crashed on.
  { std::ofstream(dir() / "local" / "junk.nsf") << "not a database"; }
  // Only a non-success status is required here, not a particular code.
  EXPECT_NE(NSFDbOpen("junk.nsf", &db), NOERROR);
}

// Database paths match whatever their letter case and slash kind.
TEST_F(DatabaseTest, PathsCompareWithoutCaseAndSlashKind) {
  DBHANDLE first = createAndOpen("QVH\\Profiles.NSF");
  DBHANDLE second = 0;
  ASSERT_EQ(NSFDbOpen("qvh/profiles.nsf", &second), NOERROR);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(first, &note), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NOTEHANDLE seen = 0;
  // Opening through the second handle finds the note saved through the first one.
  EXPECT_EQ(NSFNoteOpen(second, id, 0, &seen), NOERROR);  // the same database
  char canonical[MAXPATH], expanded[MAXPATH];
  ASSERT_EQ(NSFDbPathGet(second, canonical, expanded), NOERROR);
  // The canonical path is spelled as it was passed to this handle's open, not as it was when the
  // database was created.
  EXPECT_STREQ(canonical, "qvh/profiles.nsf");
  // A create under another spelling of an existing path counts as a duplicate.
  EXPECT_EQ(NSFDbCreate("qvh\\PROFILES.nsf", DBCLASS_NOTEFILE, FALSE), ERR_DB_EXISTS);
}

// "Mail1/Acme" and "CN=Mail1/O=Acme" name the same server, whose files sit in the lowercased
// folder servers/mail1_acme.
TEST_F(DatabaseTest, ServerDatabasesLiveInTheServersFolder) {
  addServer("mail1_acme");
  createIdFile((dir() / "user.id").string(), "CN=Jane Doe/O=Acme", nullptr, 1000);
  DBHANDLE db = createAndOpen("Mail1/Acme!!QVH\\QuorvelProfiles.nsf");
  ASSERT_NE(db, 0u);
  EXPECT_TRUE(std::filesystem::exists(dir() / "servers" / "mail1_acme" / "qvh" / "quorvelprofiles.nsf"));
  DBHANDLE canonicalName = 0;
  // The canonical server name together with forward slashes reaches the database created just
  // above.
  EXPECT_EQ(NSFDbOpen("CN=Mail1/O=Acme!!qvh/quorvelprofiles.nsf", &canonicalName), NOERROR);
  char canonical[MAXPATH];
  ASSERT_EQ(NSFDbPathGet(db, canonical, nullptr), NOERROR);
  // Here the canonical path keeps the spelling given at create time, because db came from that
  // call.
  EXPECT_STREQ(canonical, "Mail1/Acme!!QVH\\QuorvelProfiles.nsf");
}

// Every folder the library makes, nested ones included, must be owner-only (0700), and every file
// in them must be owner read and write only (0600).
TEST_F(DatabaseTest, StoresAndIdFilesAreTheOwnersOnly) {
  namespace fs = std::filesystem;
  ASSERT_NE(createAndOpen("qvh\\deeper\\Profiles.nsf"), 0u);
  ASSERT_EQ(createIdFile((dir() / "ids" / "user.id").string(), "CN=Jane Doe/O=Acme", nullptr, 1000), NOERROR);
  const fs::perms owner = fs::perms::owner_all;
  const fs::perms ownerFile = fs::perms::owner_read | fs::perms::owner_write;
  for (const fs::path& folder : {dir() / "local" / "qvh", dir() / "local" / "qvh" / "deeper", dir() / "ids"})
    EXPECT_EQ(fs::status(folder).permissions(), owner) << folder;
  for (const auto& entry :
       fs::directory_iterator(dir() / "local" / "qvh" / "deeper"))  // with the journal files
    EXPECT_EQ(entry.status().permissions(), ownerFile) << entry.path();
  EXPECT_EQ(fs::status(dir() / "ids" / "user.id").permissions(), ownerFile);
}

// The title and categories set in the information buffer must survive a close and reopen.
TEST_F(DatabaseTest, InformationBufferCarriesTheTitle) {
  DBHANDLE db = createAndOpen("names.nsf");
  // The buffer starts zeroed so NSFDbInfoModify works on empty fields.
  char info[NSF_INFO_SIZE] = {};
  NSFDbInfoModify(info, INFOPARSE_TITLE, "Jane's Directory");
  NSFDbInfoModify(info, INFOPARSE_CATEGORIES, "People");
  ASSERT_EQ(NSFDbInfoSet(db, info), NOERROR);
  NSFDbClose(db);
  ASSERT_EQ(NSFDbOpen("names.nsf", &db), NOERROR);
  char read[NSF_INFO_SIZE], title[NSF_INFO_SIZE], categories[NSF_INFO_SIZE];
  ASSERT_EQ(NSFDbInfoGet(db, read), NOERROR);
  NSFDbInfoParse(read, INFOPARSE_TITLE, title, sizeof title);
  NSFDbInfoParse(read, INFOPARSE_CATEGORIES, categories, sizeof categories);
  EXPECT_STREQ(title, "Jane's Directory");
  EXPECT_STREQ(categories, "People");
}

// A DBCLASS_V4NOTEFILE database reports a build version of at most 147, and a default one reports
// a higher version.
TEST_F(DatabaseTest, BuildVersionAndIdentifiers) {
  DBHANDLE current = createAndOpen("new.nsf");
  DBHANDLE old = createAndOpen("old.nsf", DBCLASS_V4NOTEFILE);
  WORD version = 0;
  ASSERT_EQ(NSFDbGetBuildVersion(current, &version), NOERROR);
  EXPECT_GT(version, 147);
  ASSERT_EQ(NSFDbGetBuildVersion(old, &version), NOERROR);
  EXPECT_LE(version, 147);
  DBREPLICAINFO a, b;
  NSFDbReplicaInfoGet(current, &a);
  NSFDbReplicaInfoGet(old, &b);
  // Two separately created databases must not share a replica ID.
  EXPECT_FALSE(a.ID.Innards[0] == b.ID.Innards[0] && a.ID.Innards[1] == b.ID.Innards[1]);
  DBID id1, id2;
  DBHANDLE again = 0;
  ASSERT_EQ(NSFDbOpen("new.nsf", &again), NOERROR);
  // Two handles to the same file report the same database ID.
  NSFDbIDGet(current, &id1);
  NSFDbIDGet(again, &id2);
  EXPECT_EQ(id1.Innards[0], id2.Innards[0]);
  // A number that was never returned as a handle is rejected.
  EXPECT_EQ(NSFDbGetBuildVersion(12345, &version), ERR_INVALID_HANDLE);
}

// Creates a note of the given class, saves it, closes it and returns its ID. EXPECT rather than
// ASSERT lets a failed step still return, with the ID left at 0 if it was never filled in.
NOTEID saveNew(DBHANDLE db, WORD noteClass = NOTE_CLASS_DOCUMENT) {
  NOTEHANDLE note = 0;
  EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
  NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

// Collects a table's IDs in scan order: IDScan with TRUE starts at the first entry, FALSE moves on
// to the next, and the loop stops when it returns FALSE.
std::vector<NOTEID> idsOf(DHANDLE table) {
  std::vector<NOTEID> ids;
  DWORD id = 0;
  for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id)) ids.push_back(id);
  return ids;
}

TEST_F(DatabaseTest, ModifiedNoteTablesFollowTheDatabaseClock) {
  DBHANDLE db = createAndOpen("a.nsf");
  NOTEID doc1 = saveNew(db);
  NOTEID view = saveNew(db, NOTE_CLASS_VIEW);
  NOTEID doc2 = saveNew(db);

  TIMEDATE since;
  // since is both the starting point and the output, so each call below begins where the previous
  // one ended.
  TimeConstant(TIMEDATE_WILDCARD, &since);
  DHANDLE table = 0;
  ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &since, &table), NOERROR);
  // The view is left out because only NOTE_CLASS_DOCUMENT was asked for.
  EXPECT_EQ(idsOf(table), (std::vector<NOTEID>{doc1, doc2}));
  IDDestroyTable(table);

  // Nothing changed since: the status says so, and no table comes back.
  EXPECT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &since, &table), ERR_NO_MODIFIED_NOTES);
  EXPECT_EQ(table, 0u);

  // Changes within the same clock tick are still told apart.
  ASSERT_EQ(NSFNoteDelete(db, doc1, UPDATE_FORCE), NOERROR);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteOpen(db, view, 0, &note), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  // NOTE_CLASS_ALL lets the updated view in along with the deleted document.
  ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_ALL, since, &since, &table), NOERROR);
  EXPECT_EQ(idsOf(table), (std::vector<NOTEID>{view, doc1 | RRV_DELETED}));
  EXPECT_TRUE(IDIsPresent(table, view));
  EXPECT_FALSE(IDIsPresent(table, doc1));
  EXPECT_EQ(IDEntries(table), 2u);
  IDDestroyTable(table);
}

// _exit ends the process at once, without destructors or atexit handlers, as a kill would, and the
// code 7 shows the parent that the hook fired.
void interruptUpdate() { _exit(7); }

// Killing a process during an update must leave the previous version of the note in place.
TEST_F(DatabaseTest, AKillDuringAnUpdateLeavesThePreviousNote) {
  DBHANDLE db = createAndOpen("a.nsf");
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Subject", "before", 6), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);

  // The child inherits the parent's open database and note handles, so it rewrites the very note
  // the parent saved.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child rewrites the note and dies between writing and committing.
    NSFItemSetText(note, "Subject", "after", 5);
    NSFItemSetText(note, "Extra", "x", 1);
    // The hook is set only in the child, so the parent's updates are never cut short.
    testing::setUpdateInterruptHook(&interruptUpdate);
    NSFNoteUpdate(note, 0);
    // Reached only if the hook never fired, and the parent's check for 7 then fails.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);

  // The parent drops its copies and restarts the library so that the note is read from storage as
  // it stands after the crash.
  NSFNoteClose(note);
  NSFDbClose(db);
  ASSERT_EQ(restartNotes(), NOERROR);
  ASSERT_EQ(NSFDbOpen("a.nsf", &db), NOERROR);
  ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
  char subject[32];
  NSFItemGetText(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "before");
  EXPECT_FALSE(NSFItemIsPresent(note, "Extra", 5));
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  // A sequence of 1, the value after the single completed save, shows the interrupted update left
  // nothing in the originator ID.
  EXPECT_EQ(oid.Sequence, 1u);
}

// The subject of a note as stored, read through a handle of its own.
std::string storedSubject(const char* path, NOTEID id) {
  // A handle of its own reads stored state instead of the caller's in-memory note; the strings
  // "(no database)" and "(no note)" mark which open failed.
  DBHANDLE db = 0;
  if (NSFDbOpen(path, &db) != NOERROR) return "(no database)";
  NOTEHANDLE note = 0;
  std::string subject = "(no note)";
  if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
    // Zeroed so the result is empty if no text is written into it.
    char text[32] = {};
    NSFItemGetText(note, "Subject", text, sizeof text);
    subject = text;
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  return subject;
}

// A transaction's updates are stored together on commit, or all dropped on rollback.
TEST_F(DatabaseTest, ATransactionStoresItsUpdatesTogetherOrNotAtAll) {
  DBHANDLE db = createAndOpen("t.nsf");
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Subject", "first", 5), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);

  // Rolled back: the update is gone, also for a handle opened during it.
  ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Subject", "second", 6), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(storedSubject("t.nsf", id), "second");  // this process sees its own updates
  ASSERT_EQ(NSFTransactionRollback(db), NOERROR);
  EXPECT_EQ(storedSubject("t.nsf", id), "first");
  NSFNoteClose(note);

  // Committed: both updates stand.
  ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
  ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Subject", "third", 5), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEHANDLE other = 0;
  ASSERT_EQ(NSFNoteCreate(db, &other), NOERROR);
  ASSERT_EQ(NSFItemSetText(other, "Subject", "new", 3), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(other, 0), NOERROR);
  NOTEID otherId = 0;
  NSFNoteGetInfo(other, _NOTE_ID, &otherId);
  // The commit covers both the update of the existing note and the creation of the new one, and
  // both show after a restart.
  ASSERT_EQ(NSFTransactionCommit(db, 0), NOERROR);
  NSFNoteClose(other);
  NSFNoteClose(note);
  NSFDbClose(db);
  ASSERT_EQ(restartNotes(), NOERROR);
  EXPECT_EQ(storedSubject("t.nsf", id), "third");
  EXPECT_EQ(storedSubject("t.nsf", otherId), "new");
}

// Note ids and the database's modification time handed out inside a
// transaction stand after its commit (also for a fresh process); after a
// rollback the time is the one stored before it.
TEST_F(DatabaseTest, ATransactionsNoteIdsAndModificationTimeAreStoredWithIt) {
  DBHANDLE db = createAndOpen("t.nsf");
  const NOTEID before = addNote(db, {{"Subject", {"before"}}});
  TIMEDATE stamped;
  // stamped is the modification time before any transaction, for comparison after the rollback.
  ASSERT_EQ(NSFDbModifiedTime(db, &stamped, nullptr), NOERROR);

  ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
  (void)addNote(db, {{"Subject", {"lost"}}});
  TIMEDATE during;
  ASSERT_EQ(NSFDbModifiedTime(db, &during, nullptr), NOERROR);
  EXPECT_GT(TimeDateCompare(&during, &stamped), 0);  // the batch's own writes count
  ASSERT_EQ(NSFTransactionRollback(db), NOERROR);
  TIMEDATE afterRollback;
  ASSERT_EQ(NSFDbModifiedTime(db, &afterRollback, nullptr), NOERROR);
  // The rollback also restores the database's modification time.
  EXPECT_EQ(TimeDateCompare(&afterRollback, &stamped), 0);

  ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
  const NOTEID first = addNote(db, {{"Subject", {"first"}}});
  const NOTEID second = addNote(db, {{"Subject", {"second"}}});
  ASSERT_EQ(NSFTransactionCommit(db, 0), NOERROR);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteOpen(db, second, 0, &note), NOERROR);
  TIMEDATE secondModified;
  NSFNoteGetInfo(note, _NOTE_MODIFIED, &secondModified);
  NSFNoteClose(note);
  NSFDbClose(db);
  ASSERT_EQ(restartNotes(), NOERROR);
  ASSERT_EQ(NSFDbOpen("t.nsf", &db), NOERROR);
  TIMEDATE stored;
  ASSERT_EQ(NSFDbModifiedTime(db, &stored, nullptr), NOERROR);
  // After the restart, the database's stored modification time equals that of the last note saved
  // in the committed transaction.
  EXPECT_EQ(TimeDateCompare(&stored, &secondModified), 0);
  const NOTEID after = addNote(db, {{"Subject", {"after"}}});
  // Four distinct IDs show that a note added after the restart gets none of the IDs handed out in
  // the committed transaction.
  std::set<NOTEID> ids = {before, first, second, after};
  EXPECT_EQ(ids.size(), 4u) << "a note id was handed out twice";
  NSFDbClose(db);
  // Each subject is read through a fresh handle after db is closed, so only stored data is
  // checked.
  for (auto [id, subject] :
       {std::pair{before, "before"}, {first, "first"}, {second, "second"}, {after, "after"}}) {
    EXPECT_EQ(storedSubject("t.nsf", id), subject);
  }
}

// Misused transaction calls return errors instead of changing state.
TEST_F(DatabaseTest, TransactionMisuseIsRefused) {
  DBHANDLE db = createAndOpen("t.nsf");
  DBHANDLE second = 0;
  ASSERT_EQ(NSFDbOpen("t.nsf", &second), NOERROR);
  EXPECT_EQ(NSFTransactionCommit(db, 0), ERR_NO_TRANSACTION);
  EXPECT_EQ(NSFTransactionRollback(db), ERR_NO_TRANSACTION);
  // The only flags value these tests accept is 0.
  EXPECT_EQ(NSFTransactionBegin(db, 1), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(NSFTransactionBegin(0, 0), ERR_INVALID_HANDLE);
  ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
  EXPECT_EQ(NSFTransactionBegin(db, 0), ERR_TRANSACTION_ACTIVE);
  EXPECT_EQ(NSFTransactionBegin(second, 0), ERR_TRANSACTION_ACTIVE);  // one per database
  EXPECT_EQ(NSFTransactionCommit(second, 0), ERR_NO_TRANSACTION);     // only its own handle ends it

  // Closing the handle that began it rolls it back.
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(second, &note), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Subject", "lost", 4), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  ASSERT_EQ(NSFDbClose(db), NOERROR);
  // The note saved through the other handle was rolled back with the transaction.
  EXPECT_EQ(storedSubject("t.nsf", id), "(no note)");
  EXPECT_EQ(NSFTransactionBegin(second, 0), NOERROR);  // free again
  EXPECT_EQ(NSFTransactionCommit(second, 0), NOERROR);
}

// A process killed before it commits leaves neither the updated note nor the added one.
TEST_F(DatabaseTest, AKillDuringATransactionLeavesTheNotesAsTheyWereBeforeIt) {
  DBHANDLE db = createAndOpen("a.nsf");
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Subject", "before", 6), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child updates the note and adds another in a transaction, then
    // dies before committing.
    NSFTransactionBegin(db, 0);
    NSFItemSetText(note, "Subject", "after", 5);
    NSFNoteUpdate(note, 0);
    NOTEHANDLE added = 0;
    NSFNoteCreate(db, &added);
    NSFItemSetText(added, "Subject", "added", 5);
    NSFNoteUpdate(added, 0);
    // Dies with the transaction still open.
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);

  NSFNoteClose(note);
  NSFDbClose(db);
  ASSERT_EQ(restartNotes(), NOERROR);
  // The note's update from the child did not survive.
  EXPECT_EQ(storedSubject("a.nsf", id), "before");
  ASSERT_EQ(NSFDbOpen("a.nsf", &db), NOERROR);
  DHANDLE table = 0;
  TIMEDATE until;
  TIMEDATE since{};
  ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &until, &table), NOERROR);
  // Only the note saved before the fork is a document, so a single entry means the child's added
  // note was not kept.
  EXPECT_EQ(IDEntries(table), 1u);  // nothing was added
  IDDestroyTable(table);
  NSFDbClose(db);
}

}  // namespace
}  // namespace notes::test

namespace notes::test {
namespace {

// Reads held together see one snapshot: this process's own updates (also
// from a search's callback and inside a transaction) end it, another
// process's update is seen once the hold is released or its handle closed.
TEST_F(DatabaseTest, HeldReadsSeeOneSnapshotAndThisProcesssUpdates) {
  // Holds belong to the process: while any handle in it holds reads, even a newly opened handle
  // sees the snapshot.
  DBHANDLE db = createAndOpen("h.nsf");
  const NOTEID first = addNote(db, {{"Subject", {"one"}}});
  const NOTEID second = addNote(db, {{"Subject", {"two"}}});
  DBHANDLE other = 0;
  ASSERT_EQ(NSFDbOpen("h.nsf", &other), NOERROR);
  // The pipe makes the child wait until both holds are in place before it updates.
  int toChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process updates the first note once told to.
    char go = 0;
    // Exit codes 2, 3 and 4 tell the parent which of the child's steps failed.
    if (read(toChild[0], &go, 1) != 1) _exit(2);
    NOTEHANDLE note = 0;
    if (NSFNoteOpen(db, first, 0, &note) != NOERROR) _exit(3);
    NSFItemSetText(note, "Subject", "child", 5);
    _exit(NSFNoteUpdate(note, 0) == NOERROR ? 0 : 4);
  }

  // Releasing without a hold on this handle is refused.
  EXPECT_EQ(NSFDbReleaseReads(db), ERR_INVALID_ARGUMENT);  // no hold of this handle
  ASSERT_EQ(NSFDbHoldReads(db), NOERROR);
  ASSERT_EQ(NSFDbHoldReads(other), NOERROR);
  // A new handle opened under the hold still reads the old subject.
  EXPECT_EQ(storedSubject("h.nsf", first), "one");
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(storedSubject("h.nsf", first), "one");  // the snapshot of the hold
  // The child's update shows once both holds are gone (one released, one
  // closed with its handle).
  ASSERT_EQ(NSFDbReleaseReads(db), NOERROR);
  // The hold through other still stands, so the snapshot remains.
  EXPECT_EQ(storedSubject("h.nsf", first), "one");
  ASSERT_EQ(NSFDbClose(other), NOERROR);
  // Closing other ended its hold, and with no hold left the child's update is visible.
  EXPECT_EQ(storedSubject("h.nsf", first), "child");

  // A search's callback updates each note it is given; the search goes on.
  ASSERT_EQ(NSFDbHoldReads(db), NOERROR);
  DHANDLE formula = 0;
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "@IsAvailable(Subject)", 0, &formula, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr),
            NOERROR);
  struct Seen {
    DBHANDLE db;
    std::vector<NOTEID> ids;
    STATUS update = NOERROR;
  } seen{db, {}, NOERROR};
  ASSERT_EQ(NSFSearch(
                db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                [](void* ctx, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                  auto* s = static_cast<Seen*>(ctx);
                  s->ids.push_back(match->ID.NoteID);
                  NOTEHANDLE note = 0;
                  // A failed open is returned and so ends the search. A failed update is only
                  // recorded, so the search goes on.
                  if (STATUS open = NSFNoteOpen(s->db, match->ID.NoteID, 0, &note)) return open;
                  NSFItemSetText(note, "Topic", "searched", 8);
                  if (STATUS update = NSFNoteUpdate(note, 0)) s->update = update;
                  NSFNoteClose(note);
                  return NOERROR;
                },
                &seen, nullptr),
            NOERROR);
  OSMemFree(formula);
  EXPECT_EQ(seen.update, NOERROR);
  // The callback's own updates neither stopped the search nor made it see a note twice.
  EXPECT_EQ(seen.ids, (std::vector<NOTEID>{first, second}));

  // An update and a transaction inside the hold: both read back at once.
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteOpen(db, second, 0, &note), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Subject", "own", 3), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
  // This process's update is read back at once through a new handle, even during the hold.
  EXPECT_EQ(storedSubject("h.nsf", second), "own");
  ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
  const NOTEID added = addNote(db, {{"Subject", {"batched"}}});
  ASSERT_EQ(NSFTransactionCommit(db, 0), NOERROR);
  EXPECT_EQ(storedSubject("h.nsf", added), "batched");
  // The first note still shows the child's update, which came before this hold.
  EXPECT_EQ(storedSubject("h.nsf", first), "child");
  ASSERT_EQ(NSFDbReleaseReads(db), NOERROR);
  // Both ends of the pipe are closed now that the child has exited.
  close(toChild[0]);
  close(toChild[1]);
  NSFDbClose(db);
}

}  // namespace
}  // namespace notes::test
