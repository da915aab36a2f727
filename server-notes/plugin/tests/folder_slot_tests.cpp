#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvn/encrypt_key.h"
#include "notes/testing/store_write_lock.h"
#include "plugin_fixture.h"

namespace qvnotes::test {
namespace {

struct Seen {
  std::u16string name;
  int state;
  int kind;
  kvn::FolderNode* node;
};
int collectFolder(void* ctx, const char16_t* name, int state, int kind, kvn::FolderNode* node) {
  static_cast<std::vector<Seen>*>(ctx)->push_back({name, state, kind, node});
  return 0;
}
int stopAtFirst(void*, const char16_t*, int, int, kvn::FolderNode*) { return 42; }

class FolderSlotTest : public PluginFixture {
 protected:
  // The seeded data folder plus folders in the mail file and the sync
  // database's folder view and user information document; with
  // `serverManaged` the server keeps the choices in folder documents.
  void beginWithFolders(bool serverManaged = false) {
    std::string json = sessionFixtureJson(accountItems(kUser, ""));
    auto replace = [&json](const std::string& from, const std::string& to) {
      std::size_t at = json.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      json.replace(at, from.size(), to);
    };
    replace(
        R"j("title": "Jane Doe"})j",
        R"j("title": "Jane Doe", "views": [{"title": "($Inbox)", "flags": "F"}, {"title": "($Sent)", "flags": "F"},
                                              {"title": "Projects", "flags": "F"}]})j");
    replace(R"j("views": [{"title": "vUserInfo", "selection": "Form = \"fUserInfo\""}])j",
            R"j("views": [{"title": "vUserInfo", "selection": "Form = \"fUserInfo\""},
                        {"title": "vMailFolders", "selection": "Form = \"fMailFolder\"",
                         "columns": ["FolderID", "FolderName", "FolderType", "FolderAttributes", "FolderRedirect"]}],
               "notes": [{"items": [{"name": "Form", "type": "text", "value": "fUserInfo"},
                                    {"name": "UserName", "type": "text", "value": "CN=Jane Doe/O=Acme"}]}])j");
    if (!serverManaged) {
      replace(R"j("OTAFolderManagementServerSupport", "type": "number", "value": 3.7)j",
              R"j("OTAFolderManagementServerSupport", "type": "number", "value": 0)j");
    }
    seed(json);
    _accountId = kPolicyNoteId + 4;  // as beginSessionWith has it
    begin();
  }
  void begin() {
    ASSERT_EQ(table().sessionBegin(
                  reinterpret_cast<win::HWND>(0x10),
                  [](win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }, nullptr),
              0);
  }
  // The user sync database's file in the data folder.
  std::filesystem::path syncDatabaseFile() const {
    return root() / "notes" / "servers" / "mail1_acme" / "qvh" / "state" / "jdoe.nsf";
  }
  // The Projects folder below the root, as the session now shows it.
  Seen projects() {
    std::vector<Seen> root = children(nullptr);
    EXPECT_EQ(root.size(), 1u);
    if (root.empty()) return {};
    std::vector<Seen> top = children(root[0].node);
    const Seen* found = find(top, u"Projects");
    EXPECT_NE(found, nullptr);
    return found == nullptr ? Seen{} : *found;
  }

  std::vector<Seen> children(kvn::FolderNode* parent) {
    std::vector<Seen> seen;
    EXPECT_EQ(table().enumerateFolders(parent, &collectFolder, &seen), 0);
    return seen;
  }
  // Runs `sql` on the sync database through a connection of the test's own,
  // as another program would; the number of rows changed.
  int changeSyncDatabase(const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(syncDatabaseFile().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    const int changed = sqlite3_changes(db);
    sqlite3_close(db);
    return changed;
  }
  // The first column of the first row a query of the sync database gives.
  std::string queryInSyncDatabase(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::string first;
    EXPECT_EQ(sqlite3_open(syncDatabaseFile().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      if (const unsigned char* text = sqlite3_column_text(st, 0)) first = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return first;
  }
  // The top folder of that name, as the session now shows it.
  Seen top(const std::u16string& name) {
    std::vector<Seen> root = children(nullptr);
    EXPECT_EQ(root.size(), 1u);
    if (root.empty()) return {};
    std::vector<Seen> seen = children(root[0].node);
    const Seen* found = find(seen, name);
    EXPECT_NE(found, nullptr);
    return found == nullptr ? Seen{} : *found;
  }
  const Seen* find(const std::vector<Seen>& seen, const std::u16string& name) {
    for (const auto& s : seen) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
};

TEST_F(FolderSlotTest, SelectionOfTheInboxSurvivesCommitAndReopen) {
  beginWithFolders();
  std::vector<Seen> root = children(nullptr);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].kind, 0);
  std::vector<Seen> top = children(root[0].node);
  const Seen* inbox = find(top, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->kind, 2);
  ASSERT_NE(find(top, u"Sent"), nullptr);
  ASSERT_NE(find(top, u"Projects"), nullptr);
  EXPECT_EQ(find(top, u"Projects")->kind, 5);
  EXPECT_EQ(table().enumerateFolders(root[0].node, &stopAtFirst, nullptr), 42);

  bool select = inbox->state != 2;
  ASSERT_EQ(table().setFolderSelected(inbox->node, select), 0);
  ASSERT_EQ(table().commitSettings(false), 0);
  table().sessionEnd(nullptr);
  ASSERT_EQ(table().sessionBegin(
                reinterpret_cast<win::HWND>(0x10),
                [](win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }, nullptr),
            0);
  root = children(nullptr);
  ASSERT_EQ(root.size(), 1u);
  top = children(root[0].node);
  inbox = find(top, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->state, select ? 2 : 1);
}

// The commit opens the sync database for the folder selection, and that
// open refreshes the settings: what the commit just wrote must stay in
// memory, not fall back to the values from before the commit.
TEST_F(FolderSlotTest, CommitWithTheFolderTreeLoadedKeepsWhatItWrote) {
  beginWithFolders();
  ASSERT_EQ(children(nullptr).size(), 1u);

  kvn::EncryptKey current;
  current.setType(kvn::EncryptKey::kTripleDes);
  current.setText("K1");
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  current.setKey(16, bytes);
  kvn::EncryptKey none;
  std::int64_t date = 1700000000;
  ASSERT_EQ(table().setKeys(&none, &current, &none, &none, &none, &none, &date), 0);
  const std::vector<std::uint8_t> blob = {0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(table().setFilters(blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(table().commitSettings(false), 0);

  kvn::EncryptKey out[6];
  std::int64_t readDate = 0;
  ASSERT_EQ(table().getKeys(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &readDate), 0);
  EXPECT_EQ(out[1].text(), "K1");
  std::uint32_t length = 0;
  const std::uint8_t* key = nullptr;
  out[1].getKey(&length, &key);
  ASSERT_EQ(length, 16u);
  EXPECT_EQ(std::vector<std::uint8_t>(key, key + length), std::vector<std::uint8_t>(bytes, bytes + 16));
  EXPECT_EQ(readDate, date);
  std::vector<std::uint8_t> read;
  EXPECT_EQ(table().getFilters(&collectBlob, &read), 0);
  EXPECT_EQ(read, blob);
}

// The server keeps the choice in the folder's document. While another writer
// holds the sync database, the Apply fails (after the Account document was
// stored, which the log says) and the choice stays pending: the next Apply
// writes it, and the next session shows it.
TEST_F(FolderSlotTest, AFolderChoiceTheLockedSyncDatabaseRefusedGoesWithTheNextApply) {
  beginWithFolders(true);
  Seen chosen = projects();
  ASSERT_EQ(chosen.state, 1);
  ASSERT_EQ(table().setFolderSelected(chosen.node, true), 0);
  ASSERT_EQ(table().setAutoSignature("Sent from the road"), 0);
  {
    notes::test::StoreWriteLock lock(syncDatabaseFile());
    ASSERT_TRUE(lock.held());
    clearLog();
    EXPECT_NE(table().commitSettings(false), 0);
  }
  EXPECT_EQ(documentText("Signature"), "Sent from the road");
  EXPECT_TRUE(qvlog::testing::logContains("LM_0450")) << loggedText();

  EXPECT_EQ(table().commitSettings(false), 0);
  table().sessionEnd(nullptr);
  begin();
  EXPECT_EQ(projects().state, 2);
}

// The folder's document is updated, and then the sync database refuses the
// folder list (another program's rule on that one write): the Apply fails,
// and the next Apply writes the list, whose entry for the folder then says
// it is chosen.
TEST_F(FolderSlotTest, AFolderListRefusedAfterTheFolderDocumentWasUpdatedGoesWithTheNextApply) {
  beginWithFolders(true);
  const Seen chosen = projects();
  ASSERT_EQ(chosen.state, 1);
  auto listHolds = [this](const char* entry) {
    return queryInSyncDatabase(
               std::string("SELECT count(*) FROM items WHERE name = CAST('RedirectFolderNames' AS "
                           "BLOB) AND instr(value, CAST('") +
               entry + "' AS BLOB)) > 0") == "1";
  };
  auto documentChoice = [this] {
    return queryInSyncDatabase(
        "SELECT hex(value) FROM items WHERE name = CAST('FolderRedirect' AS BLOB) AND note_id IN (SELECT "
        "note_id"
        " FROM items WHERE name = CAST('FolderName' AS BLOB) AND instr(value, CAST('Projects' AS BLOB)) > "
        "0)");
  };
  const std::string notChosen = documentChoice();  // none yet, or "not chosen"
  ASSERT_TRUE(listHolds(",0,Projects"));
  ASSERT_EQ(table().setFolderSelected(chosen.node, true), 0);
  for (const char* when : {"INSERT", "UPDATE"}) {
    const std::string rule = std::string("CREATE TRIGGER refuse_list_") + when + " BEFORE " + when +
                             " ON items WHEN NEW.name = CAST('RedirectFolderNames' AS BLOB)"
                             " BEGIN SELECT RAISE(ABORT, 'the list is refused'); END";
    changeSyncDatabase(rule.c_str());
  }
  clearLog();
  EXPECT_NE(table().commitSettings(false), 0);
  EXPECT_TRUE(qvlog::testing::logContains("LM_0450")) << loggedText();
  EXPECT_TRUE(listHolds(",0,Projects"));
  // The document was updated before the list was refused.
  const std::string chosenInDocument = documentChoice();
  EXPECT_FALSE(chosenInDocument.empty());
  EXPECT_NE(chosenInDocument, notChosen);
  changeSyncDatabase("DROP TRIGGER refuse_list_INSERT; DROP TRIGGER refuse_list_UPDATE");

  EXPECT_EQ(table().commitSettings(false), 0);
  EXPECT_TRUE(listHolds(",1,Projects"));
  table().sessionEnd(nullptr);
  begin();
  EXPECT_EQ(projects().state, 2);
}

// Two folder choices, and the document of the second cannot be updated
// while the first's was: the Apply fails, and the next Apply updates the
// second one's document too (its choice was not taken as stored), so the
// next session shows both chosen.
TEST_F(FolderSlotTest, AFolderDocumentThatFailsWhileAnotherWasUpdatedGoesWithTheNextApply) {
  beginWithFolders(true);
  const Seen inbox = top(u"Inbox");
  const Seen chosen = projects();
  const bool selectInbox = inbox.state != 2;
  ASSERT_EQ(chosen.state, 1);
  ASSERT_EQ(table().setFolderSelected(inbox.node, selectInbox), 0);
  ASSERT_EQ(table().setFolderSelected(chosen.node, true), 0);
  const char* projectsDocument =
      "note_id IN (SELECT note_id FROM items WHERE name = CAST('FolderName' AS BLOB)"
      " AND instr(value, CAST('Projects' AS BLOB)) > 0)";
  ASSERT_EQ(
      changeSyncDatabase((std::string("UPDATE notes SET deleted = 1 WHERE ") + projectsDocument).c_str()), 1);
  clearLog();
  EXPECT_NE(table().commitSettings(false), 0);
  EXPECT_TRUE(qvlog::testing::logContains("LM_0450")) << loggedText();
  ASSERT_EQ(
      changeSyncDatabase((std::string("UPDATE notes SET deleted = 0 WHERE ") + projectsDocument).c_str()), 1);

  EXPECT_EQ(table().commitSettings(false), 0);
  table().sessionEnd(nullptr);
  begin();
  EXPECT_EQ(top(u"Inbox").state, selectInbox ? 2 : 1);
  EXPECT_EQ(projects().state, 2);
}

// An Apply with no folder chosen since the selection was stored does not
// open the sync database, so it is not failed by one that cannot be opened
// (there, a disk too full for its files); a folder chosen then is kept for
// the Apply that can store it.
TEST_F(FolderSlotTest, AnApplyWithoutAFolderChoiceLeavesTheSyncDatabaseAlone) {
  beginWithFolders();
  Seen chosen = projects();
  ASSERT_EQ(chosen.state, 1);
  const std::filesystem::path file = syncDatabaseFile();
  const std::filesystem::path away = file.string() + ".away";
  std::filesystem::rename(file, away);

  ASSERT_EQ(table().setAutoSignature("Sent from the road"), 0);
  clearLog();
  EXPECT_EQ(table().commitSettings(false), 0);
  EXPECT_EQ(documentText("Signature"), "Sent from the road");
  EXPECT_FALSE(qvlog::testing::logContains("LM_6501")) << loggedText();

  ASSERT_EQ(table().setFolderSelected(chosen.node, true), 0);
  EXPECT_NE(table().commitSettings(false), 0);
  std::filesystem::rename(away, file);
  EXPECT_EQ(table().commitSettings(false), 0);
  table().sessionEnd(nullptr);
  begin();
  EXPECT_EQ(projects().state, 2);
}

// A user sync database that cannot be opened answers its own code, 14 (not
// the mail file's 13 or a Notes failure's 17), both when the folders are
// listed and when a folder choice is applied; the choice stays pending for
// the Apply after the database is back.
TEST_F(FolderSlotTest, ASyncDatabaseThatCannotBeOpenedAnswersItsOwnCode) {
  beginWithFolders();
  const std::filesystem::path file = syncDatabaseFile();
  const std::filesystem::path away = file.string() + ".away";
  std::filesystem::rename(file, away);
  std::vector<Seen> seen;
  EXPECT_EQ(table().enumerateFolders(nullptr, &collectFolder, &seen), 14);
  EXPECT_TRUE(seen.empty());
  std::filesystem::rename(away, file);

  const Seen chosen = projects();
  ASSERT_EQ(chosen.state, 1);
  ASSERT_EQ(table().setFolderSelected(chosen.node, true), 0);
  std::filesystem::rename(file, away);
  EXPECT_EQ(table().commitSettings(false), 14);
  std::filesystem::rename(away, file);
  EXPECT_EQ(table().commitSettings(false), 0);
  table().sessionEnd(nullptr);
  begin();
  EXPECT_EQ(projects().state, 2);
}

TEST_F(FolderSlotTest, NullArgumentsAndMissingSessionAnswerTheirCodes) {
  EXPECT_EQ(table().setFolderSelected(nullptr, true), 1);
  std::vector<Seen> seen;
  EXPECT_EQ(table().enumerateFolders(nullptr, &collectFolder, &seen), 2);
  beginSession();
  EXPECT_EQ(table().enumerateFolders(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(table().setFolderSelected(nullptr, true), 1);
}

}  // namespace
}  // namespace qvnotes::test
