// The session's folder tree through the folder slots: built from the mail
// file or from the reconciled folder documents, selected, saved and read
// back in a later session.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "folders_fixture.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "qvnotes/folder_sync.h"
#include "qvnotes/user_sync_db.h"

namespace qvnotes::test {
namespace {

// Integration tests that drive a session through FoldersFixture. Each test seeds a mail file and a
// sync database from fixture JSON, opens a session, lists tree levels through enumerateFolders and
// the collect callback, changes selections and commits, and then reads the user information
// document back straight from the sync database. A nonzero second argument to foldersFixtureJson
// turns on the server's folder management, as the parameter names of ManyFoldersTest show.
// FolderSyncTest runs SyncMailFolders directly against the two databases, edits view design notes
// between runs and compares name-to-id maps. Injected call failures check that a sync which cannot
// read or save reports it and keeps the folders.
struct Seen {
  std::u16string name;
  int state;
  int kind;
  kvn::FolderNode* node;
};

// Appends each reported folder to the vector passed as ctx and always returns 0.
int collect(void* ctx, const char16_t* name, int state, int kind, kvn::FolderNode* node) {
  static_cast<std::vector<Seen>*>(ctx)->push_back({name, state, kind, node});
  return 0;
}

class FolderTreeTest : public FoldersFixture {
 protected:
  // Lists the direct children of parent, or the top-level roots when parent is nullptr, and fails
  // the test when enumeration reports an error.
  std::vector<Seen> children(kvn::FolderNode* parent) {
    std::vector<Seen> seen;
    EXPECT_EQ(enumerateFolders(*currentSession(), parent, collect, &seen), 0);
    return seen;
  }
  // Returns the first entry with that name, or nullptr when there is none.
  static const Seen* named(const std::vector<Seen>& seen, const std::u16string& name) {
    for (const Seen& s : seen) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
  // Opens the sync database anew, so it reads what was saved, not what the session holds in
  // memory. It returns an empty list when the user information document cannot be opened.
  static std::vector<std::string> redirectNames() {
    ScopedDb db(kSyncPath);
    UserSyncDB sync(db.get());
    UserInfoNote info;
    std::vector<std::string> out;
    if (info.open(sync) != 0) return out;
    notes::WORD count = notes::NSFItemGetTextListEntries(info.note(), "RedirectFolderNames");
    for (notes::WORD i = 0; i < count; ++i) {
      char buffer[512] = {};
      notes::WORD n =
          notes::NSFItemGetTextListEntry(info.note(), "RedirectFolderNames", i, buffer, sizeof buffer);
      out.emplace_back(buffer, n);
    }
    return out;
  }
  // value starts at -1, which is returned when the user information document cannot be opened.
  static double userInfoNumber(const char* item) {
    ScopedDb db(kSyncPath);
    UserSyncDB sync(db.get());
    UserInfoNote info;
    notes::NUMBER value = -1;
    if (info.open(sync) == 0) notes::NSFItemGetNumber(info.note(), item, &value);
    return value;
  }
  // Loads FolderList from the folder documents now stored in the sync database, and fails the test
  // when the load reports an error.
  static FolderList syncedFolders() {
    ScopedDb db(kSyncPath);
    UserSyncDB sync(db.get());
    FolderList folders;
    EXPECT_EQ(folders.load(sync), 0);
    return folders;
  }
};

// The session tests below show that (Private) and Drafts view do not appear in the tree. ($Trash)
// is kept out of the shown tree as well.
const std::vector<FolderDesign> kMailFolders = {
    {"($Inbox)"}, {"($Sent)"}, {"($Trash)"}, {"(Private)"}, {"Projects\\Acme"}, {"Drafts view", ""},
};

// Without folder management every id is 0. Projects appears only as a level (state 0), and
// ($Trash) is written to the saved list although it is never shown. The first commit writes a list
// with the selection flags that no longer contains the ($Trash) entry.
TEST_F(FolderTreeTest, MailFileTreeSelectionSurvivesANewSession) {
  seed(foldersFixtureJson(kMailFolders, 0));
  ASSERT_NE(openSession(), nullptr);

  auto roots = children(nullptr);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].name, kRoot);
  EXPECT_EQ(roots[0].state, 0);
  EXPECT_EQ(roots[0].kind, 0);

  auto top = children(roots[0].node);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].name, u"Inbox");
  EXPECT_EQ(top[0].kind, 2);
  EXPECT_EQ(top[1].name, u"Sent");
  EXPECT_EQ(top[1].kind, 4);
  EXPECT_EQ(top[2].name, u"Projects");
  EXPECT_EQ(top[2].state, 0);  // only a level of Projects\Acme
  auto projects = children(top[2].node);
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].name, u"Acme");
  EXPECT_EQ(projects[0].state, 1);

  // The trash is never shown but its entry is written with the tree.
  EXPECT_EQ(redirectNames(), (std::vector<std::string>{"0,0,Jane Doe/Acme", "0,0,($Inbox)", "0,0,($Trash)",
                                                       "0,0,($Sent)", "0,0,Projects", "0,0,Projects\\Acme"}));

  // A level cannot be selected and returns 1. Acme and Inbox change state and return 0.
  EXPECT_EQ(setFolderSelected(top[2].node, true), 1);
  EXPECT_EQ(setFolderSelected(projects[0].node, true), 0);
  EXPECT_EQ(setFolderSelected(top[0].node, true), 0);
  ASSERT_EQ(currentSession()->commitFolderList(), 0);
  EXPECT_EQ(redirectNames(), (std::vector<std::string>{"0,0,Jane Doe/Acme", "0,1,($Inbox)", "0,0,($Sent)",
                                                       "0,0,Projects", "0,1,Projects\\Acme"}));

  // After a new session the states come from the saved list: Inbox and Acme are selected (2) and
  // Sent is not (1).
  closeNotesSession();
  ASSERT_NE(openSession(), nullptr);
  roots = children(nullptr);
  ASSERT_EQ(roots.size(), 1u);
  top = children(roots[0].node);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].state, 2);
  EXPECT_EQ(top[1].state, 1);
  EXPECT_EQ(children(top[2].node).at(0).state, 2);
}

// With folder management the ids count down from 0xFFFFFFFE: the root, Inbox, Sent and then
// ($Trash), which gets a document but no node. Six documents use six values, so LastFolderID ends
// at 65529, whose low 16 bits give 0xFFFFFFF9, the last id handed out.
TEST_F(FolderTreeTest, ServerManagedFoldersGetStableIdsAndSavedRedirects) {
  seed(foldersFixtureJson(kMailFolders, 1));
  ASSERT_NE(openSession(), nullptr);

  auto roots = children(nullptr);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(fromTableNode(roots[0].node)->getId(), 0xFFFFFFFEu);
  auto top = children(roots[0].node);
  const Seen* inbox = named(top, u"Inbox");
  const Seen* sent = named(top, u"Sent");
  const Seen* projects = named(top, u"Projects");
  ASSERT_TRUE(inbox && sent && projects);
  EXPECT_EQ(named(top, u"($Trash)"), nullptr);
  EXPECT_EQ(fromTableNode(inbox->node)->getId(), 0xFFFFFFFDu);
  EXPECT_EQ(inbox->state, 2);  // the inbox starts redirected
  EXPECT_EQ(fromTableNode(sent->node)->getId(), 0xFFFFFFFCu);
  EXPECT_EQ(projects->state, 0);
  auto below = children(projects->node);
  ASSERT_EQ(below.size(), 1u);
  const std::uint32_t acmeId = fromTableNode(below[0].node)->getId();

  FolderList folders = syncedFolders();
  ASSERT_EQ(folders.size(), 6u);
  EXPECT_EQ(folders.find(u"($Trash)")->second->id, 0xFFFFFFFBu);
  EXPECT_EQ(userInfoNumber("LastFolderID"), 65529);
  EXPECT_EQ(userInfoNumber("FolderManagementRevision"), 33685505);

  // Committing writes redirect 1 into Acme's folder document, clears the node's modified mark, and
  // saves both Acme and the Inbox, which starts redirected, as selected.
  ASSERT_EQ(setFolderSelected(below[0].node, true), 0);
  ASSERT_EQ(currentSession()->commitFolderList(), 0);
  EXPECT_FALSE(fromTableNode(below[0].node)->isModified());
  folders = syncedFolders();
  EXPECT_EQ(folders.find(u"Projects\\Acme")->second->redirect, 1u);
  const std::string acmeEntry = std::to_string(acmeId) + ",1,Projects\\Acme";
  auto names = redirectNames();
  EXPECT_NE(std::find(names.begin(), names.end(), acmeEntry), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "4294967293,1,($Inbox)"), names.end());
}

// With no folder design notes at all, the tree still gets a root with an Inbox and a Sent, and the
// Inbox has no children.
TEST_F(FolderTreeTest, WithoutFolderDesignNotesTheTreeIsRootInboxAndSent) {
  seed(foldersFixtureJson({}, 0));
  ASSERT_NE(openSession(), nullptr);
  auto roots = children(nullptr);
  ASSERT_EQ(roots.size(), 1u);
  auto top = children(roots[0].node);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].name, u"Inbox");
  EXPECT_EQ(top[1].name, u"Sent");
  EXPECT_TRUE(children(top[0].node).empty());
}

// For a path listed twice the later entry wins, so Acme gets id 14 and state 1. "broken" is
// ignored, ($Inbox) takes id 9 and is selected, and "x5" gives Projects id 0.
TEST_F(FolderTreeTest, SavedListDecidesIdsAndSelectionLaterEntriesWinning) {
  seed(foldersFixtureJson(kMailFolders, 0, "",
                          R"json(["12,1,Projects\\Acme", "14,0,Projects\\Acme", "9,1,($Inbox)", "broken",
                              "x5,1,Projects"])json"));
  ASSERT_NE(openSession(), nullptr);
  auto top = children(children(nullptr).at(0).node);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(fromTableNode(top[0].node)->getId(), 9u);
  EXPECT_EQ(top[0].state, 2);
  EXPECT_EQ(fromTableNode(top[2].node)->getId(), 0u);  // "x5": no number
  auto acme = children(top[2].node).at(0);
  EXPECT_EQ(fromTableNode(acme.node)->getId(), 14u);
  EXPECT_EQ(acme.state, 1);
}

// Views are read 255 entries at a time: a user with more folders than that
// must find every one of them in the tree, under the same id, session after
// session, and in the saved list. With and without the server's folder
// management (the folder documents are read in batches too).
class ManyFoldersTest : public FolderTreeTest, public ::testing::WithParamInterface<double> {};

// 300 folders plus Inbox and Sent. Each session must show all 302 names with the same ids as the
// first session, and the saved list must hold more than 300 entries with exactly one for Folder
// 299. With folder management there are 303 documents, because the root counts too.
TEST_P(ManyFoldersTest, MoreFoldersThanOneViewReadHoldsAreAllShownAndKept) {
  constexpr std::size_t kFolders = 300;
  std::vector<FolderDesign> many = {{"($Inbox)"}, {"($Sent)"}};
  for (std::size_t i = 0; i < kFolders; ++i) {
    char title[16];
    (void)std::snprintf(title, sizeof title, "Folder %03zu", i);
    many.emplace_back(title);
  }
  seed(foldersFixtureJson(many, GetParam()));
  std::map<std::u16string, std::uint32_t> first;
  for (int session = 0; session < 2; ++session) {
    ASSERT_NE(openSession(), nullptr);
    auto top = children(children(nullptr).at(0).node);
    std::map<std::u16string, std::uint32_t> shown;
    for (const Seen& s : top) shown[s.name] = fromTableNode(s.node)->getId();
    ASSERT_EQ(shown.size(), kFolders + 2) << session;  // and Inbox, Sent
    EXPECT_EQ(shown.count(u"Folder 299"), 1u);
    if (session == 0) first = shown;
    EXPECT_EQ(shown, first) << session;
    // The saved list holds every folder, after the 255th too.
    const auto names = redirectNames();
    EXPECT_GT(names.size(), kFolders) << session;
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.ends_with(",Folder 299"); }),
              1)
        << session;
    if (GetParam() != 0) {
      EXPECT_EQ(syncedFolders().size(), kFolders + 3) << session;  // and the root, Inbox, Sent
    }
    closeNotesSession();
  }
}

// 0.0 and 1.0 run the suite without and with folder management, and the generated name says which.
INSTANTIATE_TEST_SUITE_P(ServerSupport, ManyFoldersTest, ::testing::Values(0.0, 1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return std::string(info.param != 0 ? "WithFolderManagement"
                                                              : "WithoutFolderManagement");
                         });

// Deleting the mail file after the session opens makes enumeration return
// kFolderServerUnreachable, report no folder, and leave the session without a folder list.
TEST_F(FolderTreeTest, UnreachableMailFileIsReportedAsServerFailure) {
  seed(foldersFixtureJson(kMailFolders, 0));
  ASSERT_NE(openSession(), nullptr);
  ASSERT_EQ(notes::NSFDbDelete(kMailPath), 0);
  std::vector<Seen> seen;
  EXPECT_EQ(enumerateFolders(*currentSession(), nullptr, collect, &seen), kFolderServerUnreachable);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(currentSession()->getFolderList(), nullptr);
}

class FolderSyncTest : public FolderTreeTest {
 protected:
  // Runs SyncMailFolders on new handles to the mail file and the sync database, apart from the
  // session's own tree.
  notes::STATUS sync(FolderList* folders) {
    ScopedDb mail(kMailPath);
    ScopedDb state(kSyncPath);
    NotesDB mailFile;
    mailFile.Attach(mail.get());
    UserSyncDB syncDb(state.get());
    return SyncMailFolders(mailFile, syncDb, *folders);
  }
  // Gives the view design note a new $TITLE, or deletes it when newTitle is nullptr. A title that
  // cannot be found fails the test.
  static void editDesign(const char* title, const char* newTitle) {
    ScopedDb mail(kMailPath);
    notes::NOTEID id = 0;
    ASSERT_EQ(notes::NIFFindDesignNote(mail.get(), title, notes::NOTE_CLASS_VIEW, &id), 0) << title;
    if (newTitle == nullptr) {
      ASSERT_EQ(notes::NSFNoteDelete(mail.get(), id, 0), 0);
      return;
    }
    notes::NOTEHANDLE note = 0;
    ASSERT_EQ(notes::NSFNoteOpen(mail.get(), id, 0, &note), 0);
    ASSERT_EQ(
        notes::NSFItemSetText(note, "$TITLE", newTitle, static_cast<notes::WORD>(std::strlen(newTitle))), 0);
    ASSERT_EQ(notes::NSFNoteUpdate(note, 0), 0);
    notes::NSFNoteClose(note);
  }
  // Maps each folder name to its id so that two sync runs can be compared as a whole.
  static std::map<std::u16string, std::uint32_t> ids(const FolderList& folders) {
    std::map<std::u16string, std::uint32_t> out;
    for (const auto& [name, folder] : folders) out[name] = folder->id;
    return out;
  }
};

// "Reports|Rpt" is listed as Reports. Hidden and Own get no documents. Old\Notes brings a level
// named Old, which takes 0xFFFFFFFB before Notes takes 0xFFFFFFFA.
TEST_F(FolderSyncTest, FirstSyncThenRenameMoveAndDelete) {
  seed(foldersFixtureJson({{"($Inbox)"}, {"Reports|Rpt"}, {"Hidden", "Fp"}, {"Own", "Fo"}, {"Old\\Notes"}},
                          1));
  ASSERT_NE(openSession(), nullptr);
  FolderList folders;
  ASSERT_EQ(sync(&folders), 0);
  auto first = ids(folders);
  EXPECT_EQ(first, (std::map<std::u16string, std::uint32_t>{{kRoot, 0xFFFFFFFEu},
                                                            {u"($Inbox)", 0xFFFFFFFDu},
                                                            {u"Reports", 0xFFFFFFFCu},
                                                            {u"Old", 0xFFFFFFFBu},
                                                            {u"Old\\Notes", 0xFFFFFFFAu}}));

  // A rename keeps the id; a move under a new parent makes a level for it.
  editDesign("Reports", "Quarterly");
  // The move keeps 0xFFFFFFFA. The new level Archive takes the next id, 0xFFFFFFF9, and Old is
  // removed once no folder remains under it.
  editDesign("Old\\Notes", "Archive\\Notes");
  FolderList second;
  ASSERT_EQ(sync(&second), 0);
  auto after = ids(second);
  EXPECT_EQ(after.at(u"Quarterly"), 0xFFFFFFFCu);
  EXPECT_EQ(after.at(u"Archive\\Notes"), 0xFFFFFFFAu);
  EXPECT_EQ(after.at(u"Archive"), 0xFFFFFFF9u);
  EXPECT_EQ(after.count(u"Old"), 0u);  // its only folder moved away
  EXPECT_EQ(after.count(u"Reports"), 0u);
  EXPECT_EQ(ids(syncedFolders()), after);

  // A real folder named like an existing level replaces the level's document.
  editDesign("Quarterly", "Archive");
  // After this rename, Archive is a real folder that keeps 0xFFFFFFFC. The level's 0xFFFFFFF9 is
  // gone, and only one Archive document is left.
  FolderList third;
  ASSERT_EQ(sync(&third), 0);
  EXPECT_EQ(third.count(u"Archive"), 1u);
  EXPECT_EQ(third.find(u"Archive")->second->id, 0xFFFFFFFCu);
  EXPECT_EQ(syncedFolders().count(u"Archive"), 1u);

  // Deleting the folder below removes nothing it still needs.
  editDesign("Archive\\Notes", nullptr);
  // Archive stays after its only child is deleted, because it is now a real folder.
  FolderList fourth;
  ASSERT_EQ(sync(&fourth), 0);
  EXPECT_EQ(ids(fourth), (std::map<std::u16string, std::uint32_t>{
                             {kRoot, 0xFFFFFFFEu}, {u"($Inbox)", 0xFFFFFFFDu}, {u"Archive", 0xFFFFFFFCu}}));
  EXPECT_EQ(ids(syncedFolders()), ids(fourth));
}

// Once Projects\Acme is deleted, the Projects level goes too, and only the root document is left.
TEST_F(FolderSyncTest, EmptiedLevelIsDeletedWithItsLastFolder) {
  seed(foldersFixtureJson({{"Projects\\Acme"}}, 1));
  ASSERT_NE(openSession(), nullptr);
  FolderList folders;
  ASSERT_EQ(sync(&folders), 0);
  EXPECT_EQ(folders.count(u"Projects"), 1u);
  editDesign("Projects\\Acme", nullptr);
  FolderList after;
  ASSERT_EQ(sync(&after), 0);
  EXPECT_EQ(ids(syncedFolders()), (std::map<std::u16string, std::uint32_t>{{kRoot, 0xFFFFFFFEu}}));
}

// The loop makes a different design lookup fail on each pass. A sync must then either fail with
// that status or return the earlier folders unchanged, and the stored documents must match the
// first run in every case.
TEST_F(FolderSyncTest, AMailFileThatCannotBeReadDropsNoSystemFolder) {
  seed(foldersFixtureJson({{"($Inbox)"}, {"Reports"}}, 1));
  ASSERT_NE(openSession(), nullptr);
  FolderList first;
  ASSERT_EQ(sync(&first), 0);
  const auto before = ids(syncedFolders());
  ASSERT_EQ(before.count(u"($Inbox)"), 1u);
  // Whichever design lookup fails, the run fails or keeps every folder: a
  // lookup that could not read the mail file is no folder gone from it.
  for (int skip = 0; skip < 8; ++skip) {
    SCOPED_TRACE(skip);
    notes::testing::failCall("NIFFindDesignNote", notes::ERR_DB_CORRUPT, 1, skip);
    FolderList folders;
    const notes::STATUS status = sync(&folders);
    notes::testing::clearFaults();
    EXPECT_TRUE(status == notes::ERR_DB_CORRUPT || (status == 0 && ids(folders) == before)) << status;
    EXPECT_EQ(ids(syncedFolders()), before);
  }
}

// The sync must return the failed update's status, while the list in memory still holds both the
// root and Projects.
TEST_F(FolderSyncTest, AFolderCounterThatCannotBeSavedFailsTheSync) {
  seed(foldersFixtureJson({{"Projects"}}, 1));
  ASSERT_NE(openSession(), nullptr);
  // The root's and the folder's documents are written; the counters are not.
  notes::testing::failCall("NSFNoteUpdate", notes::ERR_DB_IO, 1, 2);
  FolderList folders;
  EXPECT_EQ(sync(&folders), notes::ERR_DB_IO);
  notes::testing::clearFaults();
  EXPECT_EQ(folders.size(), 2u);
}

TEST_F(FolderSyncTest, SyncFailsCleanlyWithoutTheFolderView) {
  std::string json = foldersFixtureJson({{"Projects"}}, 1);
  // 12 is the length of "vMailFolders". The replacement has the same length, so the rest of the
  // JSON stays as it was.
  json.replace(json.find("vMailFolders"), 12, "vOtherFolder");
  seed(json);
  ASSERT_NE(openSession(), nullptr);
  FolderList folders;
  EXPECT_NE(sync(&folders), 0);
  // The slot reports the failed synchronisation and builds no tree.
  std::vector<Seen> seen;
  // After a failed sync, enumeration returns kFolderSyncFailed and reports no folder.
  EXPECT_EQ(enumerateFolders(*currentSession(), nullptr, collect, &seen), kFolderSyncFailed);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace qvnotes::test
