// Writes that fail for a reason other than damage say what it was, so that
// the caller tells the user the right remedy and may try again: a full disk,
// a file at its size limit, another program's lock, a folder that cannot be
// made. The mailbox is left as it was and the next attempt works.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mapi_fixture.h"
#include "notes/testing/store_write_lock.h"
#include "notes/testing/test_file_layer.h"
#include "win/testing/file_size_limit.h"

namespace mapi::test {
namespace {

namespace fs = std::filesystem;

class WriteFailure : public FolderFixture {
 protected:
  void SetUp() override {
    FolderFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(openFolder("State"));
  }

  [[nodiscard]] fs::path mailbox() const { return _dir / "mailboxes" / "jdoe.db"; }

  // The store's id for a name of the public set: 0 when it has none.
  static HRESULT nameId(IMsgStore* store, LONG lid, ULONG flags, ULONG* id) {
    MAPINAMEID name;
    name.lpguid = const_cast<win::GUID*>(&PS_PUBLIC_STRINGS);
    name.ulKind = MNID_ID;
    name.Kind.lID = lid;
    MAPINAMEID* names[1] = {&name};
    Buffer<SPropTagArray> tags;
    const HRESULT hr = store->GetIDsFromNames(1, names, flags, tags.out());
    *id = tags.p != nullptr && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR ? PROP_ID(tags->aulPropTag[0]) : 0;
    return hr;
  }

  static ULONG messagesIn(IMAPIFolder* folder) {
    Ref<IMAPITable> table;
    ULONG count = 0;
    EXPECT_EQ(folder->GetContentsTable(0, table.out()), S_OK);
    EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
    return count;
  }
};

// The commit of a new name is the only write of GetIDsFromNames: when the
// disk refuses it (SQLite then ends the transaction itself), the name is not
// made, the failure is the disk's and never damage, and once there is room
// the same call makes it.
TEST_F(WriteFailure, ANewNamedPropertyWhoseCommitTheDiskRefusesIsNotMadeAndTheNextAttemptMakesIt) {
  using Layer = notes::test::TestFileLayer;
  const fs::path log = mailbox().string() + "-wal";
  struct Case {
    const char* disk;
    // Refuses the writes while the returned object is in scope.
    std::function<std::shared_ptr<void>()> refuse;
    HRESULT expected;
  };
  const std::vector<Case> cases = {
      {"a full disk",
       [] {
         Layer::writeBudget(0);
         return std::shared_ptr<void>(nullptr, [](void*) { Layer::writeBudget(-1); });
       },
       MAPI_E_NOT_ENOUGH_DISK},
      // The log may not grow past its present length: a real write refused
      // by the system (EFBIG), as on a disk with no room left for it.
      {"a log at the file size limit",
       [&log] { return std::make_shared<win::testing::FileSizeLimit>(fs::file_size(log)); },
       MAPI_E_DISK_ERROR},
  };
  LONG lid = 0x4100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    ++lid;
    Layer layer(Layer::Mode::FailingWrites);
    {
      Ref<IMAPISession> session(logon());
      Ref<IMsgStore> store(openStore(session.get()));
      ASSERT_NE(store.get(), nullptr);
      ULONG id = 0;
      ASSERT_EQ(nameId(store.get(), 0x4000, MAPI_CREATE, &id), S_OK);  // the log holds a commit
      ASSERT_GT(fs::file_size(log), 0u);
      {
        const auto refused = c.refuse();
        EXPECT_EQ(nameId(store.get(), lid, MAPI_CREATE, &id), c.expected);
      }
      EXPECT_EQ(nameId(store.get(), lid, 0, &id), MAPI_W_ERRORS_RETURNED);
      EXPECT_EQ(nameId(_store.get(), lid, 0, &id), MAPI_W_ERRORS_RETURNED);  // nothing half made
      ASSERT_EQ(nameId(store.get(), lid, MAPI_CREATE, &id), S_OK);
      EXPECT_GE(id, 0x8000u);
      ULONG again = 0;
      EXPECT_EQ(nameId(_store.get(), lid, 0, &again), S_OK);
      EXPECT_EQ(again, id);
    }
  }
}

// A save larger than SQLite's page cache writes pages out before its
// commit: when the disk is full there, SQLite ends the save's transaction
// itself and the statements after fail for that reason. The save is a full
// disk (the first failure's), not a disk error or damage; nothing of it is
// stored, and the same save works once there is room.
TEST_F(WriteFailure, ASaveThatMeetsAFullDiskBeforeItsCommitIsAFullDisk) {
  using Layer = notes::test::TestFileLayer;
  Layer layer(Layer::Mode::FailingWrites);
  Ref<IMAPISession> session(logon());
  Ref<IMsgStore> store(openStore(session.get()));
  ASSERT_NE(store.get(), nullptr);
  Buffer<SPropValue> id;
  ASSERT_EQ(HrGetOneProp(_folder.get(), PR_ENTRYID, id.out()), S_OK);
  Ref<IMAPIFolder> folder;
  ULONG type = 0;
  ASSERT_EQ(store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type,
                             folder.unknown()),
            S_OK);
  const std::string body(std::size_t{6} * 1024 * 1024, 'x');  // three times SQLite's page cache
  Ref<IMessage> message;
  ASSERT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK);
  SPropValue values[2] = {longProp(kRefId, 7), textProp(PR_BODY_A, body.c_str())};
  ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
  Layer::writeBudget(1024LL * 1024);
  EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_NOT_ENOUGH_DISK);
  // The disk filled before the commit: what was left could not hold the pages written out early.
  EXPECT_LT(Layer::budgetLeft(), 64 * 1024);
  Layer::writeBudget(-1);
  EXPECT_EQ(messagesIn(_folder.get()), 0u);
  EXPECT_EQ(message->SaveChanges(0), S_OK);
  EXPECT_EQ(messagesIn(_folder.get()), 1u);
}

// Another program holding the mailbox's write lock longer than the wait
// makes a write fail as busy, not as a disk error or damage, and leaves
// nothing behind: the same write works once the lock has gone.
TEST_F(WriteFailure, ALockThatOutlastsTheWaitIsBusyAndTheNextAttemptWrites) {
  ULONG id = 0;
  {
    notes::test::StoreWriteLock lock(mailbox());
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(saveNewMessage(_folder.get(), 1), MAPI_E_BUSY);
    EXPECT_EQ(nameId(_store.get(), 0x4200, MAPI_CREATE, &id), MAPI_E_BUSY);
  }
  EXPECT_EQ(messagesIn(_folder.get()), 0u);
  EXPECT_EQ(saveNewMessage(_folder.get(), 1), S_OK);
  EXPECT_EQ(nameId(_store.get(), 0x4200, MAPI_CREATE, &id), S_OK);
  EXPECT_EQ(messagesIn(_folder.get()), 1u);
}

// A data folder that cannot be made where it should be (its parent is not
// the user's to write) is no access, not a disk error: the remedy is the
// folder's owner, not the disk. Run as a user other than root, for whom
// every folder can be made.
TEST_F(WriteFailure, AStoreFolderThatCannotBeMadeIsNoAccess) {
  const fs::path locked = _dir / "locked";
  ASSERT_TRUE(fs::create_directory(locked));
  fs::permissions(_dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const fs::path data = locked / "data";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(90);
    ::setenv("QV_MAPI_DATA", data.c_str(), 1);
    IProfAdmin* admin = nullptr;
    if (MAPIAdminProfiles(0, &admin) != S_OK) ::_exit(91);
    const HRESULT hr = admin->CreateProfile("Elsewhere", nullptr, 0, 0);
    admin->Release();
    ::_exit(hr == MAPI_E_NO_ACCESS ? 0 : hr == MAPI_E_DISK_ERROR ? 1 : hr == S_OK ? 2 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a disk error, 2: made, 3: another failure";
  EXPECT_FALSE(fs::exists(data));
}

}  // namespace
}  // namespace mapi::test
