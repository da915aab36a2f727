// A mailbox file replaced or removed under a logged-on session (its data
// folder loaded anew): the session's connection still has the old file open,
// and whatever it wrote there nobody would read again. Every write from then
// on fails as a store that cannot be written, and the file now at the path
// is left as it was.
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mapi_fixture.h"
#include "notes/testing/store_rows.h"

namespace mapi::test {
namespace {

namespace fs = std::filesystem;

// Every row of a closed or open store file, read by a connection of its own.
std::string storeRows(const fs::path& file) {
  return notes::test::StoreRows(file, {"SELECT key, quote(value) FROM meta ORDER BY key",
                                       "SELECT id, kind, parent, version FROM objects ORDER BY id",
                                       "SELECT object, tag, hex(value) FROM props ORDER BY object, tag",
                                       "SELECT id, lid FROM names ORDER BY id"});
}

// Runs `replace` from inside the first row change a mailbox connection
// opened from now on makes: the file is replaced after the save's
// transaction began and before it commits.
class ReplaceAtFirstChange {
 public:
  explicit ReplaceAtFirstChange(std::function<void()> replace) {
    pending() = std::move(replace);
    (void)sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onOpen));
  }
  ~ReplaceAtFirstChange() {
    (void)sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&onOpen));
    pending() = nullptr;
  }
  ReplaceAtFirstChange(const ReplaceAtFirstChange&) = delete;
  ReplaceAtFirstChange& operator=(const ReplaceAtFirstChange&) = delete;

 private:
  static std::function<void()>& pending() {
    static std::function<void()> replace;
    return replace;
  }
  static int onOpen(sqlite3* db, char**, const void*) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file == nullptr || fs::path(file).filename() != "jdoe.db") return SQLITE_OK;
    sqlite3_update_hook(
        db,
        [](void*, int, const char*, const char*, sqlite3_int64) {
          if (auto replace = std::exchange(pending(), nullptr)) replace();
        },
        nullptr);
    return SQLITE_OK;
  }
};

class ReplacedStore : public FolderFixture {
 protected:
  void SetUp() override {
    FolderFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(openFolder("State"));
  }

  [[nodiscard]] fs::path mailboxes() const { return _dir / "mailboxes"; }
  [[nodiscard]] fs::path mailbox() const { return mailboxes() / "jdoe.db"; }

  // The mailboxes' folder made anew with a copy of the mailbox as it stands,
  // as a data folder removed and loaded again leaves it.
  void reload() const {
    const fs::path staged = _dir / "staged";
    fs::create_directory(staged);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(mailbox().c_str(), &db), SQLITE_OK);
    const std::string copy = "VACUUM INTO '" + (staged / "jdoe.db").string() + "'";
    EXPECT_EQ(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    fs::remove_all(mailboxes());
    fs::rename(staged, mailboxes());
  }

  void remove() const {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(mailbox().string() + suffix);
  }

  static HRESULT newName(IMsgStore* store, LONG lid) {
    MAPINAMEID name;
    name.lpguid = const_cast<win::GUID*>(&PS_PUBLIC_STRINGS);
    name.ulKind = MNID_ID;
    name.Kind.lID = lid;
    MAPINAMEID* names[1] = {&name};
    Buffer<SPropTagArray> tags;
    return store->GetIDsFromNames(1, names, MAPI_CREATE, tags.out());
  }
};

// The file replaced (or removed) between two writes, between a hold's saves
// and its release, or inside a save: the write fails as a disk error, the
// file at the path keeps what it had, and another session there writes.
TEST_F(ReplacedStore, WritesToAFileNoLongerAtItsPathFailAndTheNewFileIsLeftAlone) {
  ASSERT_EQ(saveNewMessage(_folder.get(), 1), S_OK);
  struct Case {
    const char* what;
    bool removed;  // else replaced by a copy
    // The writes of the session, with the file replaced where `replace` is run.
    std::function<HRESULT(const std::function<void()>& replace)> write;
  };
  const std::vector<Case> cases = {
      {"a save after the file was replaced", false,
       [this](const std::function<void()>& replace) {
         replace();
         return saveNewMessage(_folder.get(), 2);
       }},
      {"a new name after the file was removed", true,
       [this](const std::function<void()>& replace) {
         replace();
         return newName(_store.get(), 0x4100);
       }},
      {"held saves released after the file was replaced", false,
       [this](const std::function<void()>& replace) {
         EXPECT_EQ(HrHoldStoreSaves(_store.get()), S_OK);
         EXPECT_EQ(saveNewMessage(_folder.get(), 2), S_OK);
         replace();
         return HrReleaseStoreSaves(_store.get());
       }},
      {"a save whose file is replaced before it commits", false,
       [this](const std::function<void()>& replace) {
         ReplaceAtFirstChange during(replace);
         // A logon of its own, whose connection is opened with the hook.
         Ref<IMAPISession> session(logon());
         Ref<IMsgStore> store(openStore(session.get()));
         Buffer<SPropValue> id;
         EXPECT_EQ(HrGetOneProp(_folder.get(), PR_ENTRYID, id.out()), S_OK);
         Ref<IMAPIFolder> folder;
         ULONG type = 0;
         EXPECT_EQ(store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS,
                                    &type, folder.unknown()),
                   S_OK);
         return saveNewMessage(folder.get(), 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string rowsAfter;
    const HRESULT hr = c.write([this, &c, &rowsAfter] {
      if (c.removed) {
        remove();
      } else {
        reload();
        rowsAfter = storeRows(mailbox());
      }
    });
    EXPECT_EQ(hr, MAPI_E_DISK_ERROR);
    if (c.removed) {
      EXPECT_FALSE(fs::exists(mailbox()));
    } else {
      EXPECT_EQ(storeRows(mailbox()), rowsAfter);
    }
    // A new session works on the file the path names now.
    _folder.p->Release();
    _folder.p = nullptr;
    _store.p->Release();
    _store.p = nullptr;
    _session.p->Release();
    _session.p = nullptr;
    if (c.removed) {
      std::string error;
      ASSERT_TRUE(data::createMailbox(_dir, "jdoe", "Mailbox - Jane Doe", &error)) << error;
    }
    ASSERT_NO_FATAL_FAILURE(openFolder(("State " + std::string(c.what)).c_str()));
    EXPECT_EQ(saveNewMessage(_folder.get(), 3), S_OK);
  }
}

}  // namespace
}  // namespace mapi::test
