// The folder selection dialog, shown from the Advanced page and run silently
// after an inbox-only apply, against the scripted server plug-in's folders.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "dialogs/about_dialog.h"
#include "dialogs/select_folders_dialog.h"
#include "pages/advanced_page.h"
#include "ui/user_input.h"

namespace qvtest {
namespace {

using namespace qvconfig;
using Writes = std::vector<std::pair<std::u16string, bool>>;

// The fixture's folder list has six entries. The last field is the parent's index in the list, -1
// for the root. The second field matches the state image the tree shows: 0 for Mailbox, 2 for
// Inbox.
class Folders : public AppTest {
 protected:
  Folders() {
    // Mailbox (root) > Inbox, Sent Items > Old, Projects > Alpha.
    server().folders = {{u"Mailbox", 0, 0, -1}, {u"Inbox", 2, 2, 0},    {u"Sent Items", 1, 4, 0},
                        {u"Old", 1, 5, 2},      {u"Projects", 1, 5, 0}, {u"Alpha", 2, 5, 4}};
  }
  // Casts the page held by the controller's Advanced part to AdvancedPage to reach its modified
  // flag.
  AdvancedPage& advanced() { return *static_cast<AdvancedPage*>(controller().advancedPC().page()); }
  // Names in the tree's depth-first order, each parent before its children.
  std::vector<std::u16string> treeNames(ui::Dialog& dialog) {
    ui::TreeView& tree = dialog.treeView(kIdFolderTree);
    std::vector<std::u16string> names;
    for (const ui::TreeItem item : tree.depthFirst()) names.push_back(tree.itemText(item));
    return names;
  }
  // Returns the first item with that text, or 0 when no item has it.
  ui::TreeItem itemNamed(ui::Dialog& dialog, const std::u16string& name) {
    ui::TreeView& tree = dialog.treeView(kIdFolderTree);
    for (const ui::TreeItem item : tree.depthFirst()) {
      if (tree.itemText(item) == name) return item;
    }
    return 0;
  }
  // Opens the folder dialog from the Advanced page. Any whenShown script must be registered before
  // this call.
  void chooseFolders(ui::Dialog& dialog) {
    EXPECT_TRUE(ui::input::selectPage(dialog, kAdvancedTab));
    EXPECT_TRUE(ui::input::click(dialog, kIdChooseFolders));
  }
};

TEST_F(Folders, TheTreeRoundTripsThroughTheSlots) {
  bool modified = false;
  EXPECT_EQ(
      runApp([&](ui::Dialog& dialog) {
        _driver.whenShown(kSelectFoldersTemplate, [&](ui::Dialog& folders) {
          EXPECT_EQ(folders.caption(), text(2900));
          EXPECT_EQ(treeNames(folders), (std::vector<std::u16string>{u"Mailbox", u"Inbox", u"Sent Items",
                                                                     u"Old", u"Projects", u"Alpha"}));
          ui::TreeView& tree = folders.treeView(kIdFolderTree);
          EXPECT_EQ(tree.stateImage(itemNamed(folders, u"Mailbox")), 0);
          EXPECT_EQ(tree.stateImage(itemNamed(folders, u"Inbox")), 2);
          // OK stays disabled until a state changes.
          EXPECT_FALSE(folders.control(ui::IDOK).isEnabled());
          // Projects is toggled by its state icon and Alpha by Space on the selected item. Both
          // ways flip the folder's state.
          EXPECT_TRUE(ui::input::clickTreeStateIcon(folders, kIdFolderTree, itemNamed(folders, u"Projects")));
          EXPECT_TRUE(tree.selectItem(itemNamed(folders, u"Alpha")));
          EXPECT_TRUE(ui::input::key(folders, kIdFolderTree, ui::VK_SPACE));
          EXPECT_TRUE(folders.control(ui::IDOK).isEnabled());
          EXPECT_TRUE(ui::input::click(folders, ui::IDOK));
        });
        chooseFolders(dialog);
        modified = advanced().isModified();
        advanced().setModified(false);
        controller().setSettingsChanged(false);
      }),
      0);
  EXPECT_TRUE(modified);
  // Every folder but the root is written once, in tree order. Projects and Alpha carry their
  // toggled states.
  EXPECT_EQ(server().folderWrites, (Writes{{u"Inbox", true},
                                           {u"Sent Items", false},
                                           {u"Old", false},
                                           {u"Projects", true},
                                           {u"Alpha", false}}));
  // One value of 0 goes to the Sent Items redirection.
  EXPECT_EQ(server().redirectFromSentSet, std::vector<int>{0});
}

TEST_F(Folders, ClearingEveryFolderAsksFirst) {
  EXPECT_EQ(
      runApp([&](ui::Dialog& dialog) {
        _driver.whenShown(kSelectFoldersTemplate, [&](ui::Dialog& folders) {
          // Inbox and Alpha are the only selected folders. Alpha's icon is clicked after its
          // parent Projects is expanded, which leaves none selected.
          EXPECT_TRUE(ui::input::clickTreeStateIcon(folders, kIdFolderTree, itemNamed(folders, u"Inbox")));
          EXPECT_TRUE(folders.treeView(kIdFolderTree).expand(itemNamed(folders, u"Projects")));
          EXPECT_TRUE(ui::input::clickTreeStateIcon(folders, kIdFolderTree, itemNamed(folders, u"Alpha")));
          _driver.answerMessageBox(ui::IDNO);
          EXPECT_TRUE(ui::input::click(folders, ui::IDOK));
          // Answering No to the empty-selection question keeps the dialog open and unended. Yes
          // lets OK proceed, so the same text appears twice.
          EXPECT_TRUE(folders.isOpen() && !folders.hasEnded());
          _driver.answerMessageBox(ui::IDYES);
          EXPECT_TRUE(ui::input::click(folders, ui::IDOK));
        });
        chooseFolders(dialog);
        advanced().setModified(false);
        controller().setSettingsChanged(false);
      }),
      0);
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(2905), text(2905)}));
  for (const auto& write : server().folderWrites)
    EXPECT_FALSE(write.second) << std::string(write.first.begin(), write.first.end());
  // All five non-root folders are written as not selected.
  EXPECT_EQ(server().folderWrites.size(), 5u);
}

TEST_F(Folders, HelpOpensTheDialogsTopic) {
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              _driver.whenShown(kSelectFoldersTemplate, [&](ui::Dialog& folders) {
                EXPECT_TRUE(ui::input::click(folders, ui::IDHELP));
                EXPECT_TRUE(ui::input::click(folders, ui::IDCANCEL));
              });
              chooseFolders(dialog);
              EXPECT_FALSE(advanced().isModified());
            }),
            0);
  ASSERT_EQ(_driver.helpRequests().size(), 1u);
  EXPECT_EQ(_driver.helpRequests()[0].topic, u"dm_QVConfig22.html");
  // Cancel after Help writes no folder.
  EXPECT_TRUE(server().folderWrites.empty());
}

TEST_F(Folders, FoldersThatCannotBeListedCloseTheDialogWithNothingChanged) {
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              // When enumeration fails, text 4003 is shown, the page stays unmodified and nothing
              // is written.
              server().queued["enumerateFolders"] = {kFoldersUnavailable};
              chooseFolders(dialog);
              EXPECT_FALSE(advanced().isModified());
            }),
            0);
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(4003)});
  EXPECT_TRUE(server().folderWrites.empty());
}

TEST_F(Folders, AFailedFolderWriteIsReportedNotClaimedApplied) {
  EXPECT_EQ(
      runApp([&](ui::Dialog& dialog) {
        _driver.whenShown(kSelectFoldersTemplate, [&](ui::Dialog& folders) {
          EXPECT_TRUE(ui::input::clickTreeStateIcon(folders, kIdFolderTree, itemNamed(folders, u"Projects")));
          // The first folder write succeeds and the second returns 6. Writing stops there (two
          // writes), the failure is shown as text 2906 and logged with its code, and the page is
          // not marked as applied.
          server().queued["setFolderSelected"] = {0, 6};
          EXPECT_TRUE(ui::input::click(folders, ui::IDOK));
        });
        chooseFolders(dialog);
        EXPECT_FALSE(advanced().isModified());
      }),
      0);
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(2906)});
  EXPECT_EQ(server().folderWrites.size(), 2u);
  EXPECT_TRUE(logged("LM_0291\tSaving the folder selection failed.  Error code: 6"));
}

// One silent-run case: the name used in test output, whether the server can redirect Sent Items,
// the expected folder writes and the expected redirection values.
struct SilentCase {
  const char* name;
  bool sentItemsCapable;
  Writes writes;
  std::vector<int> sentStatus;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentRun : public Folders, public ::testing::WithParamInterface<SilentCase> {};

// After an Inbox-only Apply, the stored folder states are written without showing the folder
// dialog, and the settings no longer count as changed.
TEST_P(SilentRun, AfterAnInboxOnlyApplyWritesTheStoredStatesWithoutAWindow) {
  const SilentCase& c = GetParam();
  server().syncSentItemsCapable = c.sentItemsCapable;
  std::size_t shownBefore = 0;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              shownBefore = _driver.shownDialogs().size();
              EXPECT_TRUE(ui::input::selectPage(dialog, kAdvancedTab));
              EXPECT_TRUE(ui::input::click(dialog, kIdInboxOnly));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              EXPECT_FALSE(controller().settingsChanged());
            }),
            0);
  // Only dialogs shown after the main one came up are checked, so earlier windows do not count.
  for (std::size_t i = shownBefore; i < _driver.shownDialogs().size(); ++i) {
    EXPECT_NE(_driver.shownDialogs()[i], kSelectFoldersTemplate);
  }
  EXPECT_EQ(server().folderWrites, c.writes);
  EXPECT_EQ(server().redirectFromSentSet, c.sentStatus);
  EXPECT_TRUE(_driver.messageBoxes().empty());
}

// When Sent Items cannot be redirected, neither it nor its child Old is written, and no
// redirection value is sent.
INSTANTIATE_TEST_SUITE_P(
    SentItems, SilentRun,
    ::testing::Values(SilentCase{"SentItemsRedirected",
                                 true,
                                 {{u"Inbox", true},
                                  {u"Sent Items", true},
                                  {u"Old", false},
                                  {u"Projects", false},
                                  {u"Alpha", true}},
                                 {1}},
                      // Sent items that cannot be redirected are skipped with their subfolders.
                      SilentCase{"SentItemsNotRedirectable",
                                 false,
                                 {{u"Inbox", true}, {u"Projects", false}, {u"Alpha", true}},
                                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Folders, TheAboutBoxShowsTitleAndVersion) {
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              _driver.whenShown(kAboutTemplate, [&](ui::Dialog& about) {
                EXPECT_EQ(about.caption(), text(2600));
                EXPECT_EQ(about.itemText(kIdAboutTitle), text(2000));
                EXPECT_EQ(about.itemText(kIdAboutLine3), text(2607));
                EXPECT_TRUE(ui::input::click(about, ui::IDOK));
              });
              EXPECT_TRUE(ui::input::click(dialog, kIdAbout));
            }),
            0);
  // No whenShown script is left unused, so the About script really ran.
  EXPECT_EQ(_driver.unusedScripts(), 0u);
}

}  // namespace
}  // namespace qvtest
