// The selected folders against a seeded mailbox: the tree offered, the
// selection stored as hidden messages, and the failures on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mapi/fixture.h"
#include "mapi/testing.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/server_properties.h"
#include "qvexch/synch_entry_id_list.h"
#include "qvexch/synch_folders.h"
#include "win/testing/temp_folder.h"

namespace qvexch::test {
namespace {

using namespace mapi;

// Jane's mailbox: the standard folders, Sent Items with a subfolder, a mail
// folder with a child, a folder without a container class, a calendar
// folder, and a selection folder holding two messages that are not
// selections (another class; the right class without a key).
constexpr const char* kMailbox = R"({"kind": "mapi",
  "users": [{"dn": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe", "name": "Jane Doe", "server": "EXCH1",
             "mailbox": "jdoe", "proxies": ["SMTP:jane.doe@acme.example"]}],
  "profiles": [{"name": "Jane", "default": true, "user": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe",
                "server": "EXCH1"}],
  "mailboxes": [{"name": "jdoe", "displayName": "Mailbox - Jane Doe", "folders": [
    {"path": "Top of Information Store/Sent Items/Archive", "props": {"PR_CONTAINER_CLASS_A": "IPF.Note"}},
    {"path": "Top of Information Store/Projects", "props": {"PR_CONTAINER_CLASS_A": "ipf.note"}},
    {"path": "Top of Information Store/Projects/Alpha", "props": {"PR_CONTAINER_CLASS_A": "IPF.Note"}},
    {"path": "Top of Information Store/Plain"},
    {"path": "Top of Information Store/Birthdays", "props": {"PR_CONTAINER_CLASS_A": "IPF.Appointment"}},
    {"path": "QuorvelHandheldInfo/QuorvelSynch", "messages": [
      {"props": {"PR_MESSAGE_CLASS_A": "IPM.Note", "PS_PUBLIC_STRINGS:PR_KVN_SYNCH_ENTRYID:PT_BINARY": "0102"}},
      {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.Synch"}}]}]}]})";

struct Shown {
  std::string path;
  int state;
  int kind;
  kvn::FolderNode* node;
};

int collect(void* ctx, const char16_t* name, int state, int kind, kvn::FolderNode* folder);

struct Walk {
  SynchFolders* folders;
  std::string prefix;
  std::vector<Shown>* out;
};

int collect(void* ctx, const char16_t* name, int state, int kind, kvn::FolderNode* folder) {
  auto* walk = static_cast<Walk*>(ctx);
  std::string path = walk->prefix;
  for (const char16_t* p = name; *p != 0; ++p) path += static_cast<char>(*p);
  walk->out->push_back({path, state, kind, folder});
  Walk below{walk->folders, path + "/", walk->out};
  return walk->folders->enumerate(folder, &collect, &below);
}

class SynchFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _temp = std::make_unique<win::testing::TempFolder>("qv-exch-folders");
    setenv("QV_MAPI_DATA", (_temp->path() / "mapi").c_str(), 1);
    std::string error;
    ASSERT_TRUE(fixture::loadFixture(kMailbox, _temp->path() / "mapi", &error)) << error;
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                          _session.out()),
              S_OK);
  }
  void TearDown() override {
    mapi::testing::clearFaults();
    _folders.reset();
    if (_session) _session->Logoff(0, 0, 0);
    _session.reset();
    MAPIUninitialize();
  }

  std::vector<Shown> shown() {
    std::vector<Shown> out;
    Walk walk{&_folders, "", &out};
    EXPECT_EQ(_folders.enumerate(nullptr, &collect, &walk), 0);
    return out;
  }
  kvn::FolderNode* node(const std::string& path) {
    for (const Shown& s : shown()) {
      if (s.path == path) return s.node;
    }
    ADD_FAILURE() << "no folder " << path;
    return nullptr;
  }

  struct Stored {
    std::string messageClass;
    std::vector<std::uint8_t> key;
    bool hasTime = false;
    std::uint64_t time = 0;
  };
  // The messages of QuorvelSynch, in table order.
  std::vector<Stored> stored() {
    MapiRef<IMsgStore> store;
    MapiRef<IMAPIFolder> synch;
    std::vector<Stored> out;
    if (openDefaultStore(_session.get(), store.out()) != 0 ||
        openSynchFolder(store.get(), synch.out()) != 0) {
      ADD_FAILURE() << "no selection folder";
      return out;
    }
    ULONG keyTag = 0;
    ULONG timeTag = 0;
    EXPECT_EQ(namedPropertyTag(synch.get(), kSynchEntryIdName, PT_BINARY, &keyTag), 0);
    EXPECT_EQ(namedPropertyTag(synch.get(), kSelectTimeName, PT_SYSTIME, &timeTag), 0);
    MapiRef<IMAPITable> table;
    MapiRows rows;
    SizedPropTagArray<3> columns;
    columns.aulPropTag[0] = PR_MESSAGE_CLASS_A;
    columns.aulPropTag[1] = keyTag;
    columns.aulPropTag[2] = timeTag;
    EXPECT_EQ(synch->GetContentsTable(0, table.out()), S_OK);
    EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
    for (ULONG i = 0; i < rows.count(); ++i) {
      const SPropValue* p = rows[i].lpProps;
      Stored s;
      s.messageClass = p[0].ulPropTag == PR_MESSAGE_CLASS_A ? p[0].Value.lpszA : "";
      if (p[1].ulPropTag == keyTag) s.key.assign(p[1].Value.bin.lpb, p[1].Value.bin.lpb + p[1].Value.bin.cb);
      s.hasTime = p[2].ulPropTag == timeTag;
      if (s.hasTime)
        s.time =
            (static_cast<std::uint64_t>(p[2].Value.ft.dwHighDateTime) << 32) | p[2].Value.ft.dwLowDateTime;
      out.push_back(s);
    }
    return out;
  }
  std::vector<Stored> selections() {
    std::vector<Stored> out;
    for (const Stored& s : stored()) {
      if (s.messageClass == kSynchMessageClass && !s.key.empty()) out.push_back(s);
    }
    return out;
  }

  std::unique_ptr<win::testing::TempFolder> _temp;
  MapiRef<IMAPISession> _session;
  SynchFolders _folders;
  ServerProperties _settings;
};

TEST_F(SynchFoldersTest, OffersTheMailFoldersBelowTheStoreWithTheirKinds) {
  std::vector<Shown> none;
  Walk walk{&_folders, "", &none};
  EXPECT_EQ(_folders.enumerate(nullptr, &collect, &walk), 0);  // no tree yet
  EXPECT_TRUE(none.empty());

  ASSERT_EQ(_folders.refresh(_session.get()), 0);
  std::vector<std::string> got;
  for (const Shown& s : shown())
    got.push_back(s.path + " " + std::to_string(s.state) + " " + std::to_string(s.kind));
  // No Outbox, Deleted Items, Calendar, Contacts, Journal, Notes, Tasks,
  // Drafts or calendar-class folder; Sent Items without its subfolder; the
  // folder without a container class is kept; the class compares without case.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Mailbox - Jane Doe 0 0", "Mailbox - Jane Doe/Inbox 1 2",
                     "Mailbox - Jane Doe/Sent Items 1 4", "Mailbox - Jane Doe/Projects 1 5",
                     "Mailbox - Jane Doe/Projects/Alpha 1 5", "Mailbox - Jane Doe/Plain 1 5"}));

  // A second refresh gives the same tree (the special-folder lists do not grow).
  ASSERT_EQ(_folders.refresh(_session.get()), 0);
  EXPECT_EQ(shown().size(), got.size());
}

TEST_F(SynchFoldersTest, SelectionIsStoredAsOneMessagePerFolderAndReadBack) {
  ASSERT_EQ(_folders.refresh(_session.get()), 0);
  // The selection as read is what the mailbox holds: nothing to write.
  EXPECT_FALSE(_folders.isDirty());
  EXPECT_EQ(_folders.setSelected(node("Mailbox - Jane Doe"), true), 1);
  EXPECT_EQ(_folders.setSelected(nullptr, true), 1);
  ASSERT_EQ(_folders.setSelected(node("Mailbox - Jane Doe/Projects/Alpha"), true), 0);
  ASSERT_EQ(_folders.setSelected(node("Mailbox - Jane Doe/Inbox"), true), 0);
  ASSERT_EQ(_folders.setSelected(node("Mailbox - Jane Doe/Sent Items"), true), 0);
  ASSERT_EQ(_folders.save(_session.get(), _settings), 0);
  EXPECT_FALSE(_folders.isDirty());

  const auto first = selections();
  ASSERT_EQ(first.size(), 2u);  // Sent Items is a setting, not a message
  for (const Stored& s : first) EXPECT_TRUE(s.hasTime);
  EXPECT_EQ(_settings._serverStatusRedirectFromSentItems.value(), 1u);
  // The two foreign messages are left alone.
  EXPECT_EQ(stored().size(), 4u);

  // Read back: the stored keys select their folders again; the refresh that
  // replaced a tree leaves nothing to write.
  ASSERT_EQ(_folders.refresh(_session.get()), 0);
  EXPECT_FALSE(_folders.isDirty());
  std::vector<std::string> selected;
  for (const Shown& s : shown()) {
    if (s.state == 2) selected.push_back(s.path);
  }
  EXPECT_EQ(selected,
            (std::vector<std::string>{"Mailbox - Jane Doe/Inbox", "Mailbox - Jane Doe/Projects/Alpha"}));
  ASSERT_EQ(_folders.setSelected(node("Mailbox - Jane Doe/Inbox"), true), 0);  // no change
  EXPECT_FALSE(_folders.isDirty());

  // Deselect Inbox, reselect Alpha (no change): Inbox's message goes, Alpha's
  // keeps its select time; Sent Items not selected turns the setting off.
  ASSERT_EQ(_folders.setSelected(node("Mailbox - Jane Doe/Inbox"), false), 0);
  EXPECT_TRUE(_folders.isDirty());
  ASSERT_EQ(_folders.save(_session.get(), _settings), 0);
  const auto second = selections();
  ASSERT_EQ(second.size(), 1u);
  const auto alpha =
      std::find_if(first.begin(), first.end(), [&](const Stored& s) { return s.key == second[0].key; });
  ASSERT_NE(alpha, first.end());
  EXPECT_EQ(alpha->time, second[0].time);
  EXPECT_EQ(_settings._serverStatusRedirectFromSentItems.value(), 0u);
  EXPECT_EQ(stored().size(), 3u);
}

TEST_F(SynchFoldersTest, SaveNeedsATreeAndAFailedSaveStaysDirty) {
  EXPECT_EQ(_folders.save(_session.get(), _settings), 2);
  EXPECT_EQ(_folders.save(nullptr, _settings), 1);
  EXPECT_EQ(_folders.refresh(nullptr), 1);
  ASSERT_EQ(_folders.refresh(_session.get()), 0);
  ASSERT_EQ(_folders.setSelected(node("Mailbox - Jane Doe/Plain"), true), 0);
  mapi::testing::injectFault("IMessage::SaveChanges", MAPI_E_DISK_ERROR);
  clearStoreFailure();
  EXPECT_EQ(_folders.save(_session.get(), _settings), 3);
  EXPECT_EQ(lastStoreFailure(), MAPI_E_DISK_ERROR);  // for the plug-in to tell the user
  EXPECT_TRUE(_folders.isDirty());
  mapi::testing::clearFaults();
  ASSERT_EQ(_folders.save(_session.get(), _settings), 0);
  EXPECT_EQ(selections().size(), 1u);
}

TEST_F(SynchFoldersTest, FailuresWhileReading) {
  // Folders that offer no hierarchy table: the root alone.
  mapi::testing::injectFault("IMAPIFolder::GetHierarchyTable", MAPI_E_NO_SUPPORT, 100);
  ASSERT_EQ(_folders.refresh(_session.get()), 0);
  EXPECT_EQ(shown().size(), 1u);
  mapi::testing::clearFaults();

  // A selection that cannot be read fails the refresh rather than passing
  // for an empty one that the next commit would write over.
  mapi::testing::injectFault("HrQueryAllRows", MAPI_E_CALL_FAILED);
  EXPECT_EQ(_folders.refresh(_session.get()), 3);
  mapi::testing::clearFaults();

  // A folder that cannot be opened ends the walk with 3 and keeps what
  // was built: the root and Inbox (the first two openings are those of the
  // selection folder and its parent).
  mapi::testing::injectFault("IMAPIFolder::OpenEntry", MAPI_E_CALL_FAILED, 1, 2);
  EXPECT_EQ(_folders.refresh(_session.get()), 3);
  EXPECT_EQ(shown().size(), 2u);
}

// The special folders give folders their kinds and hide some: read
// wrongly, a selected Sent Items would be saved as not selected. A read
// that fails fails the refresh, its status kept for the plug-in to tell the
// user; a store without a receive folder only has no Inbox.
TEST_F(SynchFoldersTest, SpecialFoldersThatCannotBeReadFailTheRefresh) {
  struct Fault {
    const char* call;
    HRESULT result;
    int skip;
  };
  for (const Fault& f : {Fault{"IMsgStore::GetProps", MAPI_E_CORRUPT_STORE, 0},
                         Fault{"IMsgStore::GetReceiveFolder", MAPI_E_DISK_ERROR, 0},
                         Fault{"IMsgStore::OpenEntry", MAPI_E_NO_ACCESS, 0},
                         Fault{"IMAPIFolder::GetProps", MAPI_E_CORRUPT_STORE, 0},
                         Fault{"IMsgStore::GetProps", MAPI_E_CORRUPT_STORE, 1},
                         Fault{"IMsgStore::GetProps", MAPI_E_CORRUPT_STORE, 2}}) {
    SCOPED_TRACE(std::string(f.call) + " after " + std::to_string(f.skip));
    mapi::testing::injectFault(f.call, f.result, 1, f.skip);
    clearStoreFailure();
    EXPECT_EQ(_folders.refresh(_session.get()), 3);
    EXPECT_EQ(lastStoreFailure(), f.result);
    mapi::testing::clearFaults();
  }

  mapi::testing::injectFault("IMsgStore::GetReceiveFolder", MAPI_E_NOT_FOUND);
  ASSERT_EQ(_folders.refresh(_session.get()), 0);
  std::vector<std::string> got;
  for (const Shown& s : shown()) got.push_back(s.path + " " + std::to_string(s.kind));
  EXPECT_EQ(got[1], "Mailbox - Jane Doe/Inbox 5");
  EXPECT_EQ(got[2], "Mailbox - Jane Doe/Sent Items 4");
}

// A subfolder that cannot be listed fails the refresh; what it built stays
// to be shown, but is never saved: the folders it lacks would lose their
// selection.
TEST_F(SynchFoldersTest, ATreeTheRefreshCouldNotFinishIsNeverSaved) {
  ASSERT_EQ(_folders.refresh(_session.get()), 0);
  ASSERT_EQ(_folders.setSelected(node("Mailbox - Jane Doe/Projects/Alpha"), true), 0);
  ASSERT_EQ(_folders.save(_session.get(), _settings), 0);
  const auto before = selections();
  ASSERT_EQ(before.size(), 1u);

  // The selection folder and its parent, the top, then Inbox: Inbox's list
  // fails (a store busy for longer than the wait).
  mapi::testing::injectFault("IMAPIFolder::GetHierarchyTable", MAPI_E_BUSY, 1, 3);
  clearStoreFailure();
  EXPECT_EQ(_folders.refresh(_session.get()), 3);
  mapi::testing::clearFaults();
  std::vector<std::string> got;
  for (const Shown& s : shown()) got.push_back(s.path);
  EXPECT_EQ(got, (std::vector<std::string>{"Mailbox - Jane Doe", "Mailbox - Jane Doe/Inbox"}));
  ASSERT_EQ(_folders.setSelected(node("Mailbox - Jane Doe/Inbox"), true), 0);
  EXPECT_EQ(_folders.save(_session.get(), _settings), 2);
  EXPECT_TRUE(_folders.isDirty());
  const auto after = selections();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].key, before[0].key);

  // The first refresh of another session stops before the walk, at the
  // stored selection: its root alone, with nothing selected by the user, is
  // never saved either.
  {
    SynchFolders fresh;
    mapi::testing::injectFault("HrQueryAllRows", MAPI_E_CALL_FAILED, 1, 1);  // after the store's
    EXPECT_EQ(fresh.refresh(_session.get()), 3);
    mapi::testing::clearFaults();
    ASSERT_NE(fresh.tree(), nullptr);
    EXPECT_EQ(fresh.save(_session.get(), _settings), 0);
    EXPECT_EQ(selections().size(), 1u);
  }

  // A whole tree again: saved.
  ASSERT_EQ(_folders.refresh(_session.get()), 0);
  ASSERT_EQ(_folders.setSelected(node("Mailbox - Jane Doe/Inbox"), true), 0);
  ASSERT_EQ(_folders.save(_session.get(), _settings), 0);
  EXPECT_EQ(selections().size(), 2u);
}

}  // namespace
}  // namespace qvexch::test
