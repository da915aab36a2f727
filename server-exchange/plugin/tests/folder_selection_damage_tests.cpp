// The folder selection of a mailbox with a damaged folder, through the
// loaded module (QVServerExchange.dll with dlopen, its boxes through this
// program's test driver, its texts from the real Exchange texts module): a
// folder the walk cannot read never has its siblings' selection written
// over, and a folder that is gone from the mailbox loses its selection.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "kvn/server_call_table.h"
#include "loaded_plugin_fixture.h"
#include "mapi/fixture.h"
#include "mapi/testing.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "ui/test_driver.h"
#include "ui/user_input.h"
#include "win/messages.h"
#include "win/module.h"

namespace qvexch::test {
namespace {

using namespace mapi;

// Jane's mailbox, activated: Projects with Roadmap and Broken, and Stray
// beside Projects; the selection folder holds the
// selection of a folder deleted long ago (key 0102).
constexpr const char* kProjectsMailbox = R"({"kind": "mapi",
  "users": [{"dn": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe", "name": "Jane Doe", "server": "EXCH1",
             "organization": "/o=Acme/ou=Site", "mailbox": "jdoe", "proxies": ["SMTP:jane.doe@acme.example"]}],
  "profiles": [{"name": "Jane", "default": true, "user": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe",
                "server": "EXCH1"}],
  "mailboxes": [{"name": "jdoe", "displayName": "Mailbox - Jane Doe", "folders": [
    {"path": "Top of Information Store/Projects", "props": {"PR_CONTAINER_CLASS_A": "IPF.Note"}},
    {"path": "Top of Information Store/Projects/Roadmap", "props": {"PR_CONTAINER_CLASS_A": "IPF.Note"}},
    {"path": "Top of Information Store/Projects/Broken", "props": {"PR_CONTAINER_CLASS_A": "IPF.Note"}},
    {"path": "Top of Information Store/Stray", "props": {"PR_CONTAINER_CLASS_A": "IPF.Note"}},
    {"path": "QuorvelHandheldInfo", "messages": [
      {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.Handheld.Config", "0x6015001E": "S1234"}}]},
    {"path": "QuorvelHandheldInfo/QuorvelSynch", "messages": [
      {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.Synch",
                 "PS_PUBLIC_STRINGS:PR_KVN_SYNCH_ENTRYID:PT_BINARY": "0102"}}]}]}]})";

// The text of the one message box expected when the refresh finds the mailbox damaged.
constexpr const char16_t* kDamagedText =
    u"Your mailbox is damaged and cannot be read. Please contact your administrator.";

using Key = std::vector<std::uint8_t>;

// One folder as the module lists it: its full slash-joined path, its state (2 counts as selected
// in selectedPaths), and the module's node handle for later calls.
struct ShownFolder {
  std::string path;
  int state;
  kvn::FolderNode* node;
};

// Context for collectShown at one level of the tree: the call table to recurse with, the path so
// far ending in "/", and the shared output list.
struct FolderWalk {
  const kvn::ServerCallTable* table;
  std::string prefix;
  std::vector<ShownFolder>* out;
};

int collectShown(void* ctx, const char16_t* name, int state, int, kvn::FolderNode* folder) {
  auto* walk = static_cast<FolderWalk*>(ctx);
  std::string path = walk->prefix;
  // Each UTF-16 unit is narrowed to char, which keeps the fixture's ASCII names intact.
  for (const char16_t* p = name; *p != 0; ++p) path += static_cast<char>(*p);
  walk->out->push_back({path, state, folder});
  // Recurses depth-first: each child is listed right after its parent, with paths like "Mailbox -
  // Jane Doe/Projects/Roadmap". The nested enumeration's result becomes this callback's return
  // value.
  FolderWalk below{walk->table, path + "/", walk->out};
  return walk->table->enumerateFolders(folder, &collectShown, &below);
}

class FolderSelectionTest : public PluginUiTest {
 protected:
  void SetUp() override {
    PluginUiTest::SetUp();
    std::string error;
    ASSERT_TRUE(fixture::loadFixture(kProjectsMailbox, _root / "mapi", &error)) << error;
  }

  // A logon of the module; after the first, MAPI asks for the profile.
  void logOn(bool again) {
    if (again) {
      // The chooser handler is registered before sessionBegin so it is in place when MAPI shows
      // the dialog; it picks "Jane" and clicks control 1.
      _driver->whenShown(mapi::testing::kProfileChooserDialog, [](ui::Dialog& d) {
        EXPECT_TRUE(ui::input::selectText(d, mapi::testing::kProfileList, u"Jane"));
        EXPECT_TRUE(ui::input::click(d, 1));
      });
    }
    ASSERT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0);
  }
  std::vector<ShownFolder> shown() {
    std::vector<ShownFolder> out;
    FolderWalk walk{&_t, "", &out};
    // Starts from the null node, the top of the tree, with an empty prefix.
    EXPECT_EQ(_t.enumerateFolders(nullptr, &collectShown, &walk), 0);
    return out;
  }
  kvn::FolderNode* node(const std::string& path) {
    for (const ShownFolder& f : shown()) {
      // Paths are given without the mailbox's display name, which this prepends.
      if (f.path == "Mailbox - Jane Doe/" + path) return f.node;
    }
    // A non-fatal failure: the test goes on, and the nullptr is passed to the module.
    ADD_FAILURE() << "no folder " << path;
    return nullptr;
  }
  std::vector<std::string> selectedPaths() {
    std::vector<std::string> out;
    for (const ShownFolder& f : shown()) {
      if (f.state == 2) out.push_back(f.path);
    }
    return out;
  }

  // The keys of the selection messages, read by this program's own MAPI.
  std::vector<Key> storedKeys() {
    std::vector<Key> keys;
    EXPECT_EQ(MAPIInitialize(nullptr), S_OK);
    {
      MapiRef<IMAPISession> session;
      MapiRef<IMsgStore> store;
      MapiRef<IMAPIFolder> root;
      MapiRef<IMAPIFolder> info;
      MapiRef<IMAPIFolder> synch;
      MapiBuffer<SPropTagArray> tags;
      MapiRef<IMAPITable> table;
      MapiRows rows;
      ULONG keyTag = 0;
      EXPECT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                            session.out()),
                S_OK);
      EXPECT_EQ(openDefaultStore(session.get(), store.out()), 0);
      EXPECT_EQ(store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown()),
                S_OK);
      EXPECT_EQ(findOrCreateFolder(root.get(), "QuorvelHandheldInfo", info.out()), 0);
      EXPECT_EQ(findOrCreateFolder(info.get(), "QuorvelSynch", synch.out()), 0);
      MAPINAMEID name;
      name.lpguid = &PS_PUBLIC_STRINGS;
      name.ulKind = MNID_STRING;
      name.Kind.lpwstrName = const_cast<char16_t*>(u"PR_KVN_SYNCH_ENTRYID");
      MAPINAMEID* names[] = {&name};
      EXPECT_EQ(synch->GetIDsFromNames(1, names, 0, tags.out()), S_OK);
      // The named property's id comes from the mailbox, so the tag is looked up each time and
      // forced to PT_BINARY. If the lookup fails keyTag stays 0, no row matches, and the list
      // comes back empty.
      if (tags && tags->cValues == 1) keyTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_BINARY);
      SizedPropTagArray<1> columns;
      columns.aulPropTag[0] = keyTag;
      EXPECT_EQ(synch->GetContentsTable(0, table.out()), S_OK);
      EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
      for (ULONG i = 0; i < rows.count(); ++i) {
        const SPropValue& v = rows[i].lpProps[0];
        if (v.ulPropTag == keyTag) keys.emplace_back(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
      }
      // Sorting makes the comparisons independent of the contents table's row order.
      std::sort(keys.begin(), keys.end());
      if (session) session->Logoff(0, 0, 0);
    }
    MAPIUninitialize();
    return keys;
  }
};

// The same key, hex 0102, as the selection message seeded in kProjectsMailbox for the folder that
// no longer exists.
const Key kGoneFolder{0x01, 0x02};

TEST_F(FolderSelectionTest, AFolderGoneFromTheMailboxLosesItsSelectionAndTheOthersStay) {
  logOn(false);
  ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  ASSERT_EQ(_t.setFolderSelected(node("Projects/Roadmap"), true), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  // Committing with Roadmap selected leaves exactly one key, and it is not the gone folder's, so
  // the stale selection was removed rather than kept.
  const std::vector<Key> keys = storedKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_NE(keys[0], kGoneFolder);
  ASSERT_EQ(_t.refreshSettings(), 0);
  EXPECT_EQ(selectedPaths(), std::vector<std::string>{"Mailbox - Jane Doe/Projects/Roadmap"});
  EXPECT_TRUE(_driver->messageBoxes().empty());
}

// Where the damaged folder is: each case's folder cannot be read, Roadmap can.
struct DamagedFolder {
  const char* name;
  const char16_t* folder;
};

// Lets gtest print a parameter by its case name in failure messages.
void PrintTo(const DamagedFolder& d, std::ostream* out) { *out << d.name; }

class DamagedFolderTest : public FolderSelectionTest, public ::testing::WithParamInterface<DamagedFolder> {};

TEST_P(DamagedFolderTest, TheSelectionOfTheFoldersBesideItIsNeverWrittenOver) {
  // A first session selects Roadmap and Stray.
  logOn(false);
  ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  ASSERT_EQ(_t.setFolderSelected(node("Projects/Roadmap"), true), 0);
  ASSERT_EQ(_t.setFolderSelected(node("Stray"), true), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  _t.sessionEnd(nullptr);
  const std::vector<Key> before = storedKeys();
  // Two keys, Roadmap's and Stray's, with the seeded 0102 key no longer present.
  ASSERT_EQ(before.size(), 2u);  // the gone folder's selection went

  std::string error;
  // A name that matches no folder must make the damage helper report failure, which shows the next
  // call really changed a folder.
  EXPECT_FALSE(mapi::testing::damageFolderName(_root / "mapi" / "mailboxes" / "jdoe.db", u"Nowhere", &error));
  ASSERT_TRUE(
      mapi::testing::damageFolderName(_root / "mapi" / "mailboxes" / "jdoe.db", GetParam().folder, &error))
      << error;
  // The second logon passes true because MAPI now asks for the profile.
  logOn(true);
  // Clears the log so the checks below see only what this refresh logs.
  qvlog::testing::clearLog();
  // The refresh says what is wrong, as for the rest of the mailbox.
  EXPECT_EQ(_t.refreshSettings(), 3);
  EXPECT_EQ(_driver->messageBoxes().size(), 1u);
  for (const auto& box : _driver->messageBoxes()) EXPECT_EQ(box.text, kDamagedText);
  const std::string log = qvlog::testing::loggedText();
  EXPECT_NE(log.find("LM_2090\tThe mail store cannot be used.\tStore: mailbox\tHRESULT: -2147219968"),
            std::string::npos)
      << log;
  // The program's OK in Select Folders over what it was shown, and its
  // Apply: nothing is written.
  std::vector<ShownFolder> offered;
  FolderWalk walk{&_t, "", &offered};
  (void)_t.enumerateFolders(nullptr, &collectShown, &walk);
  // Re-applies every state the module showed, as pressing OK in Select Folders would. The commit
  // must still be refused and the stored keys must stay exactly as before.
  for (const ShownFolder& f : offered) (void)_t.setFolderSelected(f.node, f.state == 2);
  EXPECT_NE(_t.commitSettings(false), 0);
  EXPECT_EQ(storedKeys(), before);
}

INSTANTIATE_TEST_SUITE_P(Folders, DamagedFolderTest,
                         ::testing::Values(DamagedFolder{"BesideTheSelectedFolder", u"Broken"},
                                           DamagedFolder{"AtTheTop", u"Stray"}),
                         [](const ::testing::TestParamInfo<DamagedFolder>& info) {
                           // The case name becomes the test's suffix, as in
                           // BesideTheSelectedFolder.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qvexch::test
