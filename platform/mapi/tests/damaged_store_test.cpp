// Mailboxes, profiles and directories that are damaged: every call that
// reads them fails with MAPI_E_CORRUPT_STORE, never with fewer rows, fewer
// values, "not found" or a lost connection. Files that cannot be written
// fail with MAPI_E_NO_ACCESS.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mapi/fixture.h"
#include "mapi_fixture.h"
#include "notes/testing/test_file_layer.h"
#include "win/error.h"

namespace mapi::test {
namespace {

namespace fs = std::filesystem;

// Runs SQL on a closed store's file.
void runSql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

void damagePage(const fs::path& file, const std::string& table) {
  std::string error;
  ASSERT_TRUE(testing::damageStorePage(file, table, &error)) << error;
}

// Cuts a closed store's file to half its length.
void cutInHalf(const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }

class DamagedStore : public MapiFixture {
 protected:
  // A message with a recipient in the inbox; every object let go again, so
  // that the mailbox's log is folded into its file.
  void SetUp() override {
    MapiFixture::SetUp();
    Ref<IMAPISession> session(logon());
    ASSERT_NE(session.get(), nullptr);
    Ref<IMsgStore> store(openStore(session.get()));
    ASSERT_NE(store.get(), nullptr);
    Ref<IMAPIFolder> inbox(receiveFolder(store.get()));
    ASSERT_NE(inbox.get(), nullptr);
    Ref<IMessage> message;
    ASSERT_EQ(inbox->CreateMessage(nullptr, 0, message.out()), S_OK);
    SPropValue subject = textProp(PR_SUBJECT_A, "kept whole");
    ASSERT_EQ(HrSetOneProp(message.get(), &subject), S_OK);
    SPropValue to[2] = {textProp(PR_DISPLAY_NAME_A, "Jane Doe"), longProp(PR_RECIPIENT_TYPE, MAPI_TO)};
    struct {
      ULONG cRows = 1;
      ADRENTRY aEntries[1];
    } recipients;
    recipients.aEntries[0] = {0, 2, to};
    ASSERT_EQ(message->ModifyRecipients(0, reinterpret_cast<ADRLIST*>(&recipients)), S_OK);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    Buffer<SPropValue> id;
    ASSERT_EQ(HrGetOneProp(message.get(), PR_ENTRYID, id.out()), S_OK);
    _messageId.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
  }

  [[nodiscard]] fs::path mailbox() const { return _dir / "mailboxes" / "jdoe.db"; }

  static IMAPIFolder* receiveFolder(IMsgStore* store) {
    ULONG size = 0;
    Buffer<BYTE> id;
    if (store->GetReceiveFolder(nullptr, 0, &size, id.out(), nullptr) != S_OK) return nullptr;
    IMAPIFolder* folder = nullptr;
    store->OpenEntry(size, id.p, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr,
                     reinterpret_cast<IUnknown**>(&folder));
    return folder;
  }

  // Logs on and opens the mailbox, then runs `step`: the first failure.
  static HRESULT withStore(const std::function<HRESULT(IMsgStore*)>& step) {
    Ref<IMAPISession> session;
    if (HRESULT hr = MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                                 session.out())) {
      return hr;
    }
    Ref<IMAPITable> stores;
    if (HRESULT hr = session->GetMsgStoresTable(0, stores.out())) return hr;
    Rows rows;
    SizedPropTagArray<1> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    if (HRESULT hr = HrQueryAllRows(stores.get(), columns.get(), nullptr, nullptr, 0, rows.out())) return hr;
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    Ref<IMsgStore> store;
    if (HRESULT hr = session->OpenMsgStore(0, id.cb, id.lpb, nullptr, MDB_WRITE, store.out())) return hr;
    return step(store.get());
  }

  static HRESULT readTable(IMAPITable* table, ULONG expectedRows) {
    Rows rows;
    if (HRESULT hr = HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, rows.out())) return hr;
    EXPECT_GE(rows->cRows, expectedRows);  // a read that succeeds reads everything
    return S_OK;
  }

  // The public calls that read a mailbox, each answering its first failure.
  [[nodiscard]] std::vector<std::pair<const char*, std::function<HRESULT(IMsgStore*)>>> readers() const {
    const Bytes messageId = _messageId;
    return {
        {"the store's properties",
         [](IMsgStore* store) {
           Buffer<SPropValue> name;
           return HrGetOneProp(store, PR_DISPLAY_NAME_A, name.out());
         }},
        {"the root folder",
         [](IMsgStore* store) {
           Ref<IMAPIFolder> root;
           return store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown());
         }},
        {"the folder tree",
         [](IMsgStore* store) {
           Ref<IMAPIFolder> root;
           if (HRESULT hr =
                   store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown()))
             return hr;
           Ref<IMAPITable> table;
           if (HRESULT hr = root->GetHierarchyTable(CONVENIENT_DEPTH, table.out())) return hr;
           return readTable(table.get(), 11);  // the standard folders
         }},
        {"the inbox's contents",
         [](IMsgStore* store) {
           ULONG size = 0;
           Buffer<BYTE> id;
           if (HRESULT hr = store->GetReceiveFolder(nullptr, 0, &size, id.out(), nullptr)) return hr;
           Ref<IMAPIFolder> inbox;
           if (HRESULT hr =
                   store->OpenEntry(size, id.p, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, inbox.unknown()))
             return hr;
           Ref<IMAPITable> table;
           if (HRESULT hr = inbox->GetContentsTable(0, table.out())) return hr;
           return readTable(table.get(), 1);
         }},
        {"the message and its recipients",
         [messageId](IMsgStore* store) {
           Ref<IMessage> message;
           if (HRESULT hr = store->OpenEntry(static_cast<ULONG>(messageId.size()), messageId.data(),
                                             &IID_IMessage, MAPI_BEST_ACCESS, nullptr, message.unknown()))
             return hr;
           Buffer<SPropValue> subject;
           if (HRESULT hr = HrGetOneProp(message.get(), PR_SUBJECT_A, subject.out())) return hr;
           Ref<IMAPITable> recipients;
           if (HRESULT hr = message->GetRecipientTable(0, recipients.out())) return hr;
           return readTable(recipients.get(), 1);
         }},
    };
  }

  using Bytes = std::vector<BYTE>;
  Bytes _messageId;
};

TEST_F(DamagedStore, EveryReadOfADamagedMailboxFailsAsDamage) {
  struct Case {
    const char* damage;
    std::function<void(const fs::path&)> apply;
  };
  const std::vector<Case> cases = {
      {"the objects' page overwritten", [](const fs::path& f) { damagePage(f, "objects"); }},
      {"the properties' page overwritten", [](const fs::path& f) { damagePage(f, "props"); }},
      {"values that do not decode", [](const fs::path& f) { runSql(f, "UPDATE props SET value = x'01'"); }},
      {"the properties' table gone",
       [](const fs::path& f) {
         runSql(f,
                "CREATE TABLE gone(x); DROP TABLE props;"
                "CREATE VIEW props AS SELECT x AS object FROM gone; DROP TABLE gone;");
       }},
      {"the file cut in half", cutInHalf},
  };
  for (const auto& [name, reader] : readers()) EXPECT_EQ(withStore(reader), S_OK) << name;
  const fs::path healthy = _dir / "healthy.db";
  fs::copy_file(mailbox(), healthy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    fs::copy_file(healthy, mailbox(), fs::copy_options::overwrite_existing);
    c.apply(mailbox());
    for (const auto& [name, reader] : readers()) EXPECT_EQ(withStore(reader), MAPI_E_CORRUPT_STORE) << name;
  }
}

// The public calls that write a mailbox, each answering its first failure.
std::vector<std::pair<const char*, std::function<HRESULT(IMsgStore*)>>> writers(
    const std::vector<BYTE>& messageId) {
  auto inboxOf = [](IMsgStore* store, IMAPIFolder** inbox) {
    ULONG size = 0;
    Buffer<BYTE> id;
    if (HRESULT hr = store->GetReceiveFolder(nullptr, 0, &size, id.out(), nullptr)) return hr;
    return store->OpenEntry(size, id.p, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr,
                            reinterpret_cast<IUnknown**>(inbox));
  };
  return {
      {"a new message saved",
       [inboxOf](IMsgStore* store) {
         Ref<IMAPIFolder> inbox;
         if (HRESULT hr = inboxOf(store, inbox.out())) return hr;
         Ref<IMessage> message;
         if (HRESULT hr = inbox->CreateMessage(nullptr, 0, message.out())) return hr;
         SPropValue subject = textProp(PR_SUBJECT_A, "new");
         if (HRESULT hr = HrSetOneProp(message.get(), &subject)) return hr;
         return message->SaveChanges(0);
       }},
      {"the message changed and saved",
       [messageId](IMsgStore* store) {
         Ref<IMessage> message;
         if (HRESULT hr = store->OpenEntry(static_cast<ULONG>(messageId.size()), messageId.data(),
                                           &IID_IMessage, MAPI_MODIFY, nullptr, message.unknown()))
           return hr;
         SPropValue subject = textProp(PR_SUBJECT_A, "changed");
         if (HRESULT hr = HrSetOneProp(message.get(), &subject)) return hr;
         return message->SaveChanges(0);
       }},
      {"the message deleted",
       [inboxOf, messageId](IMsgStore* store) {
         Ref<IMAPIFolder> inbox;
         if (HRESULT hr = inboxOf(store, inbox.out())) return hr;
         SBinary id{static_cast<ULONG>(messageId.size()), const_cast<BYTE*>(messageId.data())};
         ENTRYLIST list{1, &id};
         return inbox->DeleteMessages(&list, 0, nullptr, 0);
       }},
      {"a folder made",
       [](IMsgStore* store) {
         Ref<IMAPIFolder> root;
         if (HRESULT hr =
                 store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown()))
           return hr;
         Ref<IMAPIFolder> made;
         return root->CreateFolder(FOLDER_GENERIC, "Made", nullptr, nullptr, 0, made.out());
       }},
      {"the inbox's properties saved",
       [inboxOf](IMsgStore* store) {
         Ref<IMAPIFolder> inbox;
         if (HRESULT hr = inboxOf(store, inbox.out())) return hr;
         SPropValue comment = textProp(PR_COMMENT_A, "changed");
         if (HRESULT hr = HrSetOneProp(inbox.get(), &comment)) return hr;
         return inbox->SaveChanges(0);
       }},
      {"a named property made",
       [](IMsgStore* store) {
         MAPINAMEID name;
         name.lpguid = const_cast<win::GUID*>(&PS_PUBLIC_STRINGS);
         name.ulKind = MNID_ID;
         name.Kind.lID = 0x1234;
         MAPINAMEID* names[1] = {&name};
         Buffer<SPropTagArray> tags;
         return store->GetIDsFromNames(1, names, MAPI_CREATE, tags.out());
       }},
  };
}

// A write that meets damage says so, as a read does: never a disk error
// (no access, a full disk) or a busy file, which would send the user to the
// wrong remedy. Every table and index of the file in turn.
TEST_F(DamagedStore, EveryWriteToADamagedMailboxFailsAsDamage) {
  const fs::path healthy = _dir / "healthy.db";
  fs::copy_file(mailbox(), healthy);
  for (const auto& [name, writer] : writers(_messageId)) {
    fs::copy_file(healthy, mailbox(), fs::copy_options::overwrite_existing);
    EXPECT_EQ(withStore(writer), S_OK) << name;  // each writer works on a whole file
  }
  std::vector<std::string> pages;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(healthy.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE rootpage > 1", -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW)
      pages.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  ASSERT_GE(pages.size(), 7u);  // the tables and their indexes
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    int damaged = 0;
    for (const auto& [name, writer] : writers(_messageId)) {
      SCOPED_TRACE(name);
      fs::copy_file(healthy, mailbox(), fs::copy_options::overwrite_existing);
      damagePage(mailbox(), page);
      const HRESULT hr = withStore(writer);
      // A write that never touches the damaged page may well succeed.
      EXPECT_TRUE(hr == S_OK || hr == MAPI_E_CORRUPT_STORE) << std::hex << hr;
      damaged += hr == MAPI_E_CORRUPT_STORE ? 1 : 0;
    }
    EXPECT_GT(damaged, 0);
  }
}

// Files in a folder the user may not write are no damage, no busy file and
// no disk error either: each failure says no access.
TEST_F(DamagedStore, FilesThatCannotBeWrittenAreNoAccess) {
  using Layer = notes::test::TestFileLayer;
  {
    // Nothing keeps the files' logs, and SQLite cannot make them.
    Layer layer(Layer::Mode::ReadOnlyFolder);
    win::SetLastError(0);
    IMAPISession* session = nullptr;
    EXPECT_EQ(
        MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE, &session),
        MAPI_E_NO_ACCESS);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  }
  // Another program keeps the logs open: everything reads, nothing is written.
  std::vector<sqlite3*> others;
  for (const fs::path& file : {_dir / "profiles.db", _dir / "directory.db", mailbox()}) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    others.push_back(other);
    ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  {
    Layer layer(Layer::Mode::ReadOnlyFolder);
    for (const auto& [name, reader] : readers()) EXPECT_EQ(withStore(reader), S_OK) << name;
    for (const auto& [name, writer] : writers(_messageId))
      EXPECT_EQ(withStore(writer), MAPI_E_NO_ACCESS) << name;
  }
  for (sqlite3* other : others) sqlite3_close(other);
}

// A whole file on a disk that fails to read is a disk error, never damage:
// the box for damage would send the user to the administrator for a file
// that reads again once the disk does. The system's file layer answers EIO
// as a corrupt file system, which SQLite reports as a damaged file.
TEST_F(DamagedStore, AHealthyFileTheDiskFailsToReadIsADiskErrorNotDamage) {
  using Layer = notes::test::TestFileLayer;
  Layer layer(Layer::Mode::FailingReads);
  for (const int readError : {SQLITE_IOERR_READ, SQLITE_IOERR_CORRUPTFS}) {
    Layer::readErrorCode(readError);
    for (const auto& [name, reader] : readers()) {
      SCOPED_TRACE(std::string(name) + ", reads failing with " + sqlite3_errstr(readError));
      // The store's own values are read with the store.
      const HRESULT expected = name == std::string("the store's properties") ? S_OK : MAPI_E_DISK_ERROR;
      // Logged on and the store open before the disk fails; another
      // program's write makes the store read the file again.
      EXPECT_EQ(withStore([this, &reader = reader](IMsgStore* store) {
                  runSql(mailbox(), "UPDATE meta SET value = value + 1 WHERE key = 'change'");
                  Layer::failReads(true);
                  const HRESULT hr = reader(store);
                  Layer::failReads(false);
                  return hr;
                }),
                expected);
      EXPECT_EQ(withStore(reader), S_OK);
    }
  }
}

// One read of a logon and its reads of the profiles, the directory and the
// mailbox failed in turn, as the system's file layer answers EIO: each
// failure is a disk error, never damage.
TEST_F(DamagedStore, AReadTheDiskFailsOnceAnywhereInALogonIsADiskErrorNotDamage) {
  using Layer = notes::test::TestFileLayer;
  Layer layer(Layer::Mode::FailingReads);
  Layer::readErrorCode(SQLITE_IOERR_CORRUPTFS);
  const auto all = readers();
  int failures = 0;
  for (long long nth = 1;; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth) + " fails");
    ASSERT_LT(nth, 500) << "reads that never end";
    Layer::failOneRead(nth);
    const HRESULT hr = withStore([&all](IMsgStore* store) {
      for (const auto& [name, reader] : all) {
        if (HRESULT failed = reader(store)) return failed;
      }
      return S_OK;
    });
    const bool failedRead = Layer::oneReadFailed();
    Layer::failOneRead(-1);
    if (!failedRead) break;  // every read was tried
    if (hr != S_OK) ++failures;
    EXPECT_TRUE(hr == S_OK || hr == MAPI_E_DISK_ERROR) << std::hex << hr;
  }
  EXPECT_GT(failures, 10);
}

TEST_F(DamagedStore, ADamagedFolderListingIsNeverAnEmptyFolder) {
  // Children are found through this index; the objects themselves are whole.
  damagePage(mailbox(), "objects_parent");
  EXPECT_EQ(withStore(readers()[3].second), MAPI_E_CORRUPT_STORE);  // the inbox's contents
  EXPECT_EQ(withStore(readers()[2].second), MAPI_E_CORRUPT_STORE);  // the folder tree
}

TEST_F(DamagedStore, ADamagedMailboxIsNoLostConnectionAndDumpsAsDamage) {
  const fs::path healthy = _dir / "healthy.db";
  fs::copy_file(mailbox(), healthy);
  std::ofstream(mailbox(), std::ios::trunc) << "not a database, however long this line is made to be";
  EXPECT_EQ(withStore([](IMsgStore*) { return S_OK; }), MAPI_E_CORRUPT_STORE);

  fs::copy_file(healthy, mailbox(), fs::copy_options::overwrite_existing);
  damagePage(mailbox(), "props");
  std::string json;
  std::string error;
  EXPECT_FALSE(fixture::dumpDataFolder(_dir, &json, &error));
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

TEST_F(DamagedStore, DamagedProfilesFailTheLogonAndOfferNoEmptyChoice) {
  const fs::path profiles = _dir / "profiles.db";
  const fs::path healthy = _dir / "profiles-healthy.db";
  fs::copy_file(profiles, healthy);
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"the profiles' page overwritten", [](const fs::path& f) { damagePage(f, "profiles"); }},
      {"the services' page overwritten", [](const fs::path& f) { damagePage(f, "services"); }},
      {"the file cut in half", cutInHalf},
      // A file without its tables is damage, not a folder without profiles.
      {"the file emptied", [](const fs::path& f) { fs::resize_file(f, 0); }},
  };
  for (const auto& [damage, apply] : cases) {
    SCOPED_TRACE(damage);
    fs::copy_file(healthy, profiles, fs::copy_options::overwrite_existing);
    apply(profiles);
    std::vector<std::vector<std::string>> offered;
    testing::setProfileChooser([&offered](ULONG_PTR, const std::vector<std::string>& names) {
      offered.push_back(names);
      return names.empty() ? std::optional<std::string>() : std::optional<std::string>(names.front());
    });
    win::SetLastError(0);
    IMAPISession* session = nullptr;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_EXTENDED | MAPI_NEW_SESSION, &session),
              MAPI_E_CORRUPT_STORE);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_CORRUPT);        // what the caller's log line shows
    EXPECT_EQ(MAPILogonFailedStore(), MAPI_LOGON_STORE_PROFILES);   // what the caller's box names
    for (const auto& names : offered) EXPECT_FALSE(names.empty());  // never an empty choice
    EXPECT_EQ(fs::file_size(profiles) == 0, damage == std::string("the file emptied"));  // left as it was
    EXPECT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE, &session),
              MAPI_E_CORRUPT_STORE);
  }
  Ref<IProfAdmin> admin;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
  Ref<IMAPITable> table;
  fs::copy_file(healthy, profiles, fs::copy_options::overwrite_existing);
  damagePage(profiles, "profiles");
  EXPECT_EQ(admin->GetProfileTable(0, table.out()), MAPI_E_CORRUPT_STORE);
}

TEST_F(DamagedStore, ADamagedDirectoryIsNoUnknownUserAndIsNamedAsItself) {
  const fs::path directory = _dir / "directory.db";
  const fs::path healthy = _dir / "directory-healthy.db";
  fs::copy_file(directory, healthy);
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"the users' page overwritten", [](const fs::path& f) { damagePage(f, "users"); }},
      {"the file emptied", [](const fs::path& f) { fs::resize_file(f, 0); }},
  };
  for (const auto& [damage, apply] : cases) {
    SCOPED_TRACE(damage);
    fs::copy_file(healthy, directory, fs::copy_options::overwrite_existing);
    apply(directory);
    win::SetLastError(0);
    IMAPISession* session = nullptr;
    EXPECT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE, &session),
              MAPI_E_CORRUPT_STORE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_CORRUPT);
    EXPECT_EQ(MAPILogonFailedStore(), MAPI_LOGON_STORE_DIRECTORY);
  }
  // A logon that works names no file.
  fs::copy_file(healthy, directory, fs::copy_options::overwrite_existing);
  Ref<IMAPISession> session(logon());
  EXPECT_EQ(MAPILogonFailedStore(), MAPI_LOGON_STORE_NONE);
}

}  // namespace
}  // namespace mapi::test
