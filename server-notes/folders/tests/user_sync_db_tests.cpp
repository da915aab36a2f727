// The user sync database's folder documents and user information document.
#include <cstring>

#include "folders_fixture.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "qvnotes/folder_sync.h"
#include "qvnotes/user_sync_db.h"

namespace qvnotes::test {
namespace {

class UserSyncDBTest : public FoldersFixture {
 protected:
  // Seeds no folder designs and server support 0. A failed ASSERT here returns only from this
  // helper, and the calling test keeps running.
  void open(const std::string& syncNotes) {
    seed(foldersFixtureJson({}, 0, syncNotes));
    ASSERT_NE(openSession(), nullptr);
  }
  static double number(notes::NOTEHANDLE note, const char* item) {
    // Starts at -1, and the lookup's result code is ignored, so a read that leaves value untouched
    // comes back as -1.
    notes::NUMBER value = -1;
    notes::NSFItemGetNumber(note, item, &value);
    return value;
  }
};

// The first allocation gives counter 65534, whose 16-bit sign extension is 0xFFFFFFFE; the next
// gives 65533, or 0xFFFFFFFD.
TEST_F(UserSyncDBTest, AllocatesDownwardFromTheDefaultCounter) {
  open("");
  ScopedDb db(kSyncPath);
  UserSyncDB sync(db.get());
  {
    UserInfoNote info;
    ASSERT_EQ(info.open(sync), 0);
    std::uint32_t id = 0;
    ASSERT_EQ(info.AllocateFolderId(&id), 0);
    EXPECT_EQ(id, 0xFFFFFFFEu);
    EXPECT_EQ(number(info.note(), "LastFolderID"), 65534);
    ASSERT_EQ(info.AllocateFolderId(&id), 0);
    EXPECT_EQ(id, 0xFFFFFFFDu);
    EXPECT_EQ(number(info.note(), "LastFolderID"), 65533);
    EXPECT_EQ(info.upgradeRevision(), 0);
  }
  // Saved when the note object went away.
  UserInfoNote again;
  ASSERT_EQ(again.open(sync), 0);
  EXPECT_EQ(number(again.note(), "LastFolderID"), 65533);
  EXPECT_EQ(number(again.note(), "FolderManagementRevision"), 33685505);
}

TEST_F(UserSyncDBTest, AFailedSaveIsReportedAndKeepsTheChangesPending) {
  open("");
  ScopedDb db(kSyncPath);
  UserSyncDB sync(db.get());
  UserInfoNote info;
  ASSERT_EQ(info.open(sync), 0);
  EXPECT_EQ(info.save(), 0);  // nothing to save
  std::uint32_t id = 0;
  ASSERT_EQ(info.AllocateFolderId(&id), 0);
  // The injected failure affects only the first save here, since the retry below succeeds.
  notes::testing::failCall("NSFNoteUpdate", notes::ERR_DB_IO);
  EXPECT_EQ(info.save(), notes::ERR_DB_IO);
  EXPECT_TRUE(info.isModified());
  ASSERT_EQ(info.save(), 0);
  EXPECT_FALSE(info.isModified());
  UserInfoNote again;
  ASSERT_EQ(again.open(sync), 0);
  // The pending counter from the single allocation, 65534, reached the disk on the retry.
  EXPECT_EQ(number(again.note(), "LastFolderID"), 65534);
}

TEST_F(UserSyncDBTest, AllocationSkipsIdsHeldByOneOrSeveralDocuments) {
  // 0xFFFFFFFE twice (a duplicate must not be handed out a third time) and
  // 0xFFFFFFFD once.
  open(folderDocJson(4294967294.0, "A") + "," + folderDocJson(4294967294.0, "B") + "," +
       folderDocJson(4294967293.0, "C"));
  ScopedDb db(kSyncPath);
  UserSyncDB sync(db.get());
  UserInfoNote info;
  ASSERT_EQ(info.open(sync), 0);
  std::uint32_t id = 0;
  ASSERT_EQ(info.AllocateFolderId(&id), 0);
  EXPECT_EQ(id, 0xFFFFFFFCu);
  EXPECT_EQ(number(info.note(), "LastFolderID"), 65532);
}

TEST_F(UserSyncDBTest, CounterIdsAreSixteenBitSignExtended) {
  // 65534 is 0xFFFE with bit 15 set, so the upper half is filled with ones; 40000 is 0x9C40 and is
  // filled the same way; 1000 is below 0x8000 and stays as it is; 1000.9 is truncated to 1000.
  EXPECT_EQ(folderIdFromCounter(65534), 0xFFFFFFFEu);
  EXPECT_EQ(folderIdFromCounter(40000), 0xFFFF9C40u);
  EXPECT_EQ(folderIdFromCounter(1000), 1000u);
  EXPECT_EQ(folderIdFromCounter(1000.9), 1000u);
}

TEST_F(UserSyncDBTest, RevisionAtOrAboveTheCurrentIsLeftAlone) {
  open("");
  ScopedDb db(kSyncPath);
  UserSyncDB sync(db.get());
  UserInfoNote info;
  ASSERT_EQ(info.open(sync), 0);
  // 0x03000000 is above the revision that upgradeRevision writes (33685505 in the first test), so
  // the note is left unmodified.
  const notes::NUMBER newer = 0x03000000;
  ASSERT_EQ(notes::NSFItemSetNumber(info.note(), "FolderManagementRevision", &newer), 0);
  EXPECT_EQ(info.upgradeRevision(), 0);
  EXPECT_FALSE(info.isModified());
  EXPECT_EQ(number(info.note(), "FolderManagementRevision"), 0x03000000);
}

TEST_F(UserSyncDBTest, FolderDocumentUpdatesAndRewrites) {
  open(folderDocJson(70, "Projects", 5, 0, 0, "00000000000000AA00000000000000BB"));
  ScopedDb db(kSyncPath);
  UserSyncDB sync(db.get());
  notes::UNID unid{};
  // On success unid receives the UNID of document 70, and the rewrite below reuses it.
  ASSERT_EQ(sync.findDocumentByKey("vMailFolders", 70, &unid), 0);
  EXPECT_EQ(sync.findDocumentByKey("vMailFolders", 71, &unid), kSyncNotFound);

  // Nothing to change: no update, result 0.
  EXPECT_EQ(sync.updateFolderById(70, kKeepValue, kKeepValue, kKeepValue, nullptr), 0);
  // Redirect is set to 1 here; the rewrite below passes kKeepValue for it, so the 1 is expected to
  // survive.
  EXPECT_EQ(sync.updateFolderById(70, kKeepValue, kKeepValue, 1, nullptr), 0);
  EXPECT_EQ(sync.updateFolderById(99, kKeepValue, kKeepValue, 1, nullptr), kSyncNotFound);

  // Rewriting by UNID keeps the document and its Form.
  ASSERT_EQ(sync.createFolderDocument(&unid, 71, u"Projects\\Acme", 5, 2, kKeepValue), 0);
  FolderList folders;
  ASSERT_EQ(folders.load(sync), 0);
  ASSERT_EQ(folders.size(), 1u);
  const Folder& f = *folders.begin()->second;
  EXPECT_EQ(f.id, 71u);
  EXPECT_EQ(f.name, u"Projects\\Acme");
  EXPECT_EQ(f.attributes, 2u);
  EXPECT_EQ(f.redirect, 1u);
  EXPECT_EQ(compareUNID(f.unid, unid), 0);
  notes::NOTEHANDLE note = 0;
  ASSERT_EQ(notes::NSFNoteOpenByUNID(db.get(), &unid, 0, &note), 0);
  char form[32] = {};
  notes::NSFItemGetText(note, "Form", form, sizeof form);
  notes::NSFNoteClose(note);
  EXPECT_STREQ(form, "fMailFolder");

  // A new document takes the UNID it is given; deleting it by UNID works.
  notes::UNID fresh = unid;
  // Flipping bits in the first byte gives a UNID that differs from the existing document's.
  fresh.Note.Innards[0] ^= 0x55;
  // 4294967294u is 0xFFFFFFFE, the key looked up below.
  ASSERT_EQ(sync.createFolderDocument(&fresh, 4294967294u, u"Reports", 5, 0, kKeepValue), 0);
  notes::UNID found{};
  ASSERT_EQ(sync.findDocumentByKey("vMailFolders", 0xFFFFFFFEu, &found), 0);
  EXPECT_EQ(compareUNID(found, fresh), 0);
  EXPECT_EQ(sync.deleteDocument(fresh), 0);
  EXPECT_EQ(sync.findDocumentByKey("vMailFolders", 0xFFFFFFFEu, &found), kSyncNotFound);
}

TEST_F(UserSyncDBTest, NoDatabaseIsReported) {
  open("");
  // Built without a database handle, so every call reports kSyncNoDatabase.
  UserSyncDB none;
  notes::NOTEID id = 0;
  EXPECT_EQ(none.findUserInfoNote(&id), kSyncNoDatabase);
  EXPECT_EQ(none.deleteDocument(notes::UNID{}), kSyncNoDatabase);
  EXPECT_EQ(none.createFolderDocument(nullptr, 1, u"A", 5, 0, 0), kSyncNoDatabase);
  // Never opened against a UserSyncDB, so allocation and upgrade return -1.
  UserInfoNote info;
  std::uint32_t folderId = 0;
  EXPECT_EQ(info.AllocateFolderId(&folderId), -1);
  EXPECT_EQ(info.upgradeRevision(), -1);
}

}  // namespace
}  // namespace qvnotes::test
