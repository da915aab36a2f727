// The plug-in's dialogs as the program meets them: QVServerNotes.dll loaded
// with dlopen, its login dialog, settings dialog and address-book pickers
// shown through this program's test driver.
#include "directory_fixture.h"
#include "plugin_fixture.h"
#include "qvnotes/dialog_ids.h"
#include "qvnotes/notes_local_settings.h"
#include "ui/test_driver.h"
#include "ui/user_input.h"
#include "win/messages.h"
#include "win/module.h"
#include "win/testing/file_size_limit.h"

namespace qvnotes::test {
namespace {

namespace input = ui::input;

win::HMODULE gLocale = nullptr;
win::HMODULE realLocale(win::HMODULE) { return gLocale; }

class DialogSlotTest : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    gLocale = win::LoadLibraryA(QVI18NNOTES_PATH);
    ASSERT_NE(gLocale, nullptr);
    _parent = win::CreateMessageWindow(
        [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; });
    _driver = std::make_unique<ui::TestDriver>();
    _driver->setStuckTimeout(2000);
  }
  void TearDown() override {
    table().sessionEnd(nullptr);
    _driver.reset();
    win::DestroyWindow(_parent);
    win::FreeLibrary(gLocale);
    PluginFixture::TearDown();
  }
  int begin(const std::string& idPassword, win::DWORD popup) {
    seed(directoryData(true, idPassword).dump());
    NotesLocalSettings settings;
    settings.notesServer = kServer;
    settings.lotusLoginPopup = popup;
    EXPECT_TRUE(saveLocalSettings(settings));
    return table().sessionBegin(_parent, &realLocale, "Sent from my handheld");
  }

  win::HWND _parent = nullptr;
  std::unique_ptr<ui::TestDriver> _driver;
};

TEST_F(DialogSlotTest, PickersHandEachChosenAddressToTheCallback) {
  ASSERT_EQ(begin("", 0), 0);
  EXPECT_TRUE(_driver->shownDialogs().empty());
  _driver->whenShown(ids::kAddressBookDialog, [](ui::Dialog& d) {
    EXPECT_EQ(d.listView(ids::kEntries).itemCount(), 8);
    EXPECT_EQ(d.comboBox(ids::kBook).count(), 2);
    EXPECT_TRUE(input::select(d, ids::kEntries, 0));
    EXPECT_TRUE(input::selectAlso(d, ids::kEntries, 4));
    EXPECT_TRUE(input::click(d, ids::kAdd));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  std::vector<std::string> first;
  EXPECT_EQ(table().pickFilterAddressesFirst(_parent, &collectText, &first), 0);
  EXPECT_EQ(first, (std::vector<std::string>{"ann@acme.example", "Sales"}));

  _driver->whenShown(ids::kAddressBookDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::select(d, ids::kBook, 1));
    EXPECT_EQ(d.listView(ids::kEntries).itemText(0), u"Zoe Zimmer");
    EXPECT_TRUE(input::select(d, ids::kEntries, 0));
    EXPECT_TRUE(input::click(d, ids::kAdd));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  std::vector<std::string> second;
  EXPECT_EQ(table().pickFilterAddressesSecond(_parent, &collectText, &second), 0);
  EXPECT_EQ(second, (std::vector<std::string>{"CN=Zoe Zimmer/O=Acme"}));
  EXPECT_EQ(table().pickFilterAddressesSecond(nullptr, &collectText, &second), -1);
  EXPECT_EQ(table().pickFilterAddressesFirst(_parent, nullptr, &second), -1);
  EXPECT_EQ(_driver->unusedScripts(), 0u);
}

TEST_F(DialogSlotTest, LoginDialogWithAPasswordProtectedId) {
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_EQ(d.itemText(ids::kUser), u"Jane Doe/Acme");
    EXPECT_TRUE(input::type(d, ids::kPassword, u"wrong"));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  _driver->answerMessageBox(ui::IDRETRY);
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(begin("open sesame", 0), 0);
  EXPECT_EQ(_driver->shownDialogs(), (std::vector<int>{ids::kLoginDialog, ids::kLoginDialog}));
  std::vector<std::string> address;
  EXPECT_EQ(table().getEmailAddress(&collectText, &address), 0);
}

TEST_F(DialogSlotTest, SettingsDialogThroughSlotFour) {
  ASSERT_EQ(begin("", 0), 0);
  _driver->whenShown(ids::kSettingsDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(table().showSettingsDialog(_parent, u"Restart to use the new settings."), 0);
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text, u"Restart to use the new settings.");
  NotesLocalSettings settings;
  loadLocalSettings(settings);
  EXPECT_EQ(settings.lotusLoginPopup, 1u);
}

// OK on a disk too full for the registry: the dialog says the settings were
// not saved and stays open with what the user chose; the hive keeps the old
// server. With room again the same OK saves them and gives the notice.
TEST_F(DialogSlotTest, SettingsTheRegistryCannotStoreAreReportedAndKeptInTheDialog) {
  ASSERT_EQ(begin("", 0), 0);
  clearLog();
  _driver->whenShown(ids::kSettingsDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::type(d, ids::kSettingsServer, u"CN=Mail2/O=Acme"));
    EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
    {
      win::testing::FileSizeLimit full(16);
      EXPECT_TRUE(input::click(d, ids::kOk));
    }
    NotesLocalSettings stored;
    loadLocalSettings(stored);
    EXPECT_EQ(stored.notesServer, kServer);
    EXPECT_EQ(stored.lotusLoginPopup, 0u);
    EXPECT_EQ(d.comboBox(ids::kSettingsServer).text(), u"CN=Mail2/O=Acme");
    EXPECT_TRUE(d.isItemChecked(ids::kAlwaysShowLogin));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(table().showSettingsDialog(_parent, u"Restart to use the new settings."), 0);
  std::vector<std::u16string> boxes;
  for (const auto& box : _driver->messageBoxes()) boxes.push_back(box.text);
  EXPECT_EQ(boxes,
            (std::vector<std::u16string>{u"The settings could not be saved on this computer (no access, a "
                                         u"disk error or a full disk).",
                                         u"Restart to use the new settings."}));
  EXPECT_TRUE(qvlog::testing::logContains("LM_6503")) << loggedText();
  NotesLocalSettings settings;
  loadLocalSettings(settings);
  EXPECT_EQ(settings.notesServer, "CN=Mail2/O=Acme");
  EXPECT_EQ(settings.lotusLoginPopup, 1u);
}

// The logon reads the login dialog's settings back from the registry: an OK
// whose settings cannot be stored is reported and the dialog stays open,
// rather than logging on with the settings the hive still holds.
TEST_F(DialogSlotTest, ALoginWhoseSettingsTheRegistryCannotStoreStaysInTheDialog) {
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kExpander));  // the server is among the options
    EXPECT_TRUE(input::type(d, ids::kServer, u"CN=Mail2/O=Acme"));
    {
      win::testing::FileSizeLimit full(16);
      EXPECT_TRUE(input::click(d, ids::kOk));
    }
    NotesLocalSettings stored;
    loadLocalSettings(stored);
    EXPECT_EQ(stored.notesServer, kServer);
    EXPECT_EQ(d.comboBox(ids::kServer).text(), u"CN=Mail2/O=Acme");
    // The user goes back to the server the hive holds, and logs on there.
    EXPECT_TRUE(input::type(d, ids::kServer, u"CN=Mail1/O=Acme"));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(begin("open sesame", 0), 0);
  EXPECT_EQ(_driver->shownDialogs(), (std::vector<int>{ids::kLoginDialog}));
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text,
            u"The settings could not be saved on this computer (no access, a disk error or a full disk).");
  EXPECT_TRUE(qvlog::testing::logContains("LM_6503")) << loggedText();
}

// Help in each of the plug-in's dialogs opens that dialog's own topic of the
// help file next to the plug-in.
TEST_F(DialogSlotTest, EachDialogsHelpOpensItsOwnTopic) {
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kHelp));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  ASSERT_EQ(begin("", 1), 0);
  _driver->whenShown(ids::kAddressBookDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kHelp));
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  std::vector<std::string> picked;
  EXPECT_EQ(table().pickFilterAddressesFirst(_parent, &collectText, &picked), 0);
  _driver->whenShown(ids::kSettingsDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kHelp));
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(table().showSettingsDialog(_parent, u""), 0);

  std::vector<std::u16string> topics;
  for (const ui::HelpRecord& help : _driver->helpRequests()) {
    topics.push_back(help.topic);
    EXPECT_TRUE(help.path.ends_with(u"/QVConfig.chm")) << std::string(help.path.begin(), help.path.end());
  }
  EXPECT_EQ(topics, (std::vector<std::u16string>{u"dm_QVConfig26.html", u"dm_QVConfig25.html",
                                                 u"dm_QVConfig27.html"}));
  EXPECT_TRUE(_driver->messageBoxes().empty());
}

}  // namespace
}  // namespace qvnotes::test
