// The plug-in's dialogs as the program meets them: QVServerNotes.dll loaded
// with dlopen, its login dialog, settings dialog and address-book pickers
// shown through this program's test driver.
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <tuple>

#include "directory_fixture.h"
#include "notes/osenv.h"
#include "notes/security.h"
#include "plugin_fixture.h"
#include "qvnotes/dialog_ids.h"
#include "qvnotes/notes_local_settings.h"
#include "qvtest/event_limit.h"
#include "ui/test_driver.h"
#include "ui/user_input.h"
#include "win/atomic_file.h"
#include "win/messages.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/testing/file_size_limit.h"
#include "win/testing/temp_folder.h"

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
    _driver->setStuckTimeout(qvtest::kLostEventLimitMs);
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

  std::filesystem::path hive() const { return root() / "registry" / "HKCU.reg"; }
  // Replaces the current user's hive with `text`, as another program would.
  void writeHive(const std::string& text) {
    win::AtomicWriteOptions options;
    options.mode = 0600;
    ASSERT_EQ(win::WriteFileAtomically(hive().string(), text, options), 0);
  }

  win::HWND _parent = nullptr;
  std::unique_ptr<ui::TestDriver> _driver;
};

const char16_t* const kNotSavedBox =
    u"The settings could not be saved on this computer (no access, a disk error or a full disk).";

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The settings of a first run: the mail server alone, every other value
// absent (read as its default).
const char* const kFirstRunHive =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Korvane\\Quorvel]\r\n"
    "\"NotesServer\"=\"CN=Mail1/O=Acme\"\r\n"
    "\"NotesINI\"=\"\"\r\n";

// The hive's size after each of `values` is set in turn, from `start`
// (worked out in a folder of its own): a disk with room for the first n
// rewrites and not one more fails a save from value n + 1 on.
std::vector<std::uintmax_t> hiveSizesValueByValue(
    const std::filesystem::path& scratch, const std::string& start,
    const std::vector<std::tuple<const char*, win::DWORD, std::string>>& values) {
  const std::string registry = std::getenv("QV_REGISTRY_DIR");
  std::filesystem::create_directories(scratch);
  win::testing::writeFile(scratch / "HKCU.reg", start);
  ::setenv("QV_REGISTRY_DIR", scratch.c_str(), 1);
  std::vector<std::uintmax_t> sizes{std::filesystem::file_size(scratch / "HKCU.reg")};
  win::HKEY key = nullptr;
  EXPECT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kSettingsKey, 0, win::KEY_SET_VALUE, &key), 0);
  for (const auto& [name, type, bytes] : values) {
    EXPECT_EQ(win::RegSetValueExA(key, name, 0, type, reinterpret_cast<const win::BYTE*>(bytes.data()),
                                  static_cast<win::DWORD>(bytes.size())),
              0);
    sizes.push_back(std::filesystem::file_size(scratch / "HKCU.reg"));
  }
  win::RegCloseKey(key);
  ::setenv("QV_REGISTRY_DIR", registry.c_str(), 1);
  return sizes;
}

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

// The login dialog shown at every logon, then switched back off: the value
// goes back to its default, which an absent value reads as too. When the
// registry cannot be read at the OK, that the hive holds the value is not
// known, and the OK must not pass for saved while the hive keeps it on.
TEST_F(DialogSlotTest, ASettingBackToItsDefaultOnAnUnreadableRegistryIsNotPassedAsSaved) {
  ASSERT_EQ(begin("", 0), 0);
  const std::string popupOn =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Korvane\\Quorvel]\r\n"
      "\"LotusLoginPopup\"=dword:00000001\r\n";
  writeHive(popupOn);
  // The same hive, damaged by another program: no value of it can be read.
  const std::string unreadable = popupOn + "\"NotesServer\"=this is no value\r\n";
  bool ended = true;
  _driver->whenShown(ids::kSettingsDialog, [&](ui::Dialog& d) {
    EXPECT_TRUE(d.isItemChecked(ids::kAlwaysShowLogin));
    EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
    writeHive(unreadable);
    EXPECT_TRUE(input::click(d, ids::kOk));
    ended = d.hasEnded();
    writeHive(popupOn);
    if (!ended) {
      EXPECT_FALSE(d.isItemChecked(ids::kAlwaysShowLogin));
      EXPECT_TRUE(input::click(d, ids::kOk));
    }
  });
  EXPECT_EQ(table().showSettingsDialog(_parent, u"Restart to use the new settings."), 0);
  EXPECT_FALSE(ended);
  std::vector<std::u16string> boxes;
  for (const auto& box : _driver->messageBoxes()) boxes.push_back(box.text);
  EXPECT_EQ(boxes, (std::vector<std::u16string>{kNotSavedBox, u"Restart to use the new settings."}));
  // Readable again, the same OK writes the default over the stored value.
  NotesLocalSettings settings;
  loadLocalSettings(settings);
  EXPECT_EQ(settings.lotusLoginPopup, 0u);
}

// A disk that fills up part way through the save: whichever of the four
// values the registry would refuse first, the dialog reports the failure and
// stays open, and after Cancel the hive holds exactly what it held; the next
// session logs on to the server it names, not to the one cancelled.
TEST_F(DialogSlotTest, ASettingsSaveThatFailsPartWayAndIsCancelledLeavesTheHiveAsItWas) {
  ASSERT_EQ(begin("", 0), 0);
  writeHive(kFirstRunHive);
  const std::string before = win::testing::readFile(hive());
  const std::string otherIni = (root() / "other" / "notes.ini").string();
  const std::string cancelled = "CN=Mail2/OU=East/O=Acme";
  const win::DWORD popup = 1;
  const std::vector<std::uintmax_t> sizes = hiveSizesValueByValue(
      root() / "scratch", before,
      {{"NotesINISetting", win::REG_SZ, std::string("1") + '\0'},
       {"NotesINI", win::REG_SZ, otherIni + '\0'},
       {"NotesServer", win::REG_SZ, cancelled + '\0'},
       {"LotusLoginPopup", win::REG_DWORD, std::string(reinterpret_cast<const char*>(&popup), 4)}});
  ASSERT_EQ(sizes.size(), 5u);

  for (std::size_t refused = 1; refused <= 4; ++refused) {
    SCOPED_TRACE("the registry refuses value " + std::to_string(refused) + " of 4");
    ASSERT_LT(sizes[refused - 1], sizes[refused]);  // a value that does not fit where the ones before it did
    const std::size_t boxes = _driver->messageBoxes().size();
    _driver->whenShown(ids::kSettingsDialog, [&](ui::Dialog& d) {
      EXPECT_TRUE(input::click(d, ids::kSettingsDefaultIni));
      EXPECT_TRUE(input::type(d, ids::kSettingsIniPath, wide(otherIni)));
      EXPECT_TRUE(input::type(d, ids::kSettingsServer, wide(cancelled)));
      EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
      {
        win::testing::FileSizeLimit full(static_cast<rlim_t>(sizes[refused - 1]));
        EXPECT_TRUE(input::click(d, ids::kOk));
      }
      EXPECT_FALSE(d.hasEnded());
      EXPECT_TRUE(input::click(d, ids::kCancel));
    });
    EXPECT_EQ(table().showSettingsDialog(_parent, u"Restart to use the new settings."), 0);
    ASSERT_EQ(_driver->messageBoxes().size(), boxes + 1);
    EXPECT_EQ(_driver->messageBoxes().back().text,
              u"The settings could not be saved on this computer (no access, a disk error or a full disk).");
    EXPECT_EQ(win::testing::readFile(hive()), before);

    table().sessionEnd(nullptr);
    clearLog();
    EXPECT_EQ(table().sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0) << loggedText();
    EXPECT_EQ(_driver->messageBoxes().size(), boxes + 1);
    std::vector<std::string> address;
    EXPECT_EQ(table().getEmailAddress(&collectText, &address), 0);
    writeHive(before);  // for the next case, whatever this one left
  }
  EXPECT_EQ(_driver->shownDialogs(), std::vector<int>(4, ids::kSettingsDialog));
}

// The login dialog's OK at the very first logon, on a registry that cannot
// be written: when the user changed nothing, every value the save would
// write is one the logon reads anyway, and the logon goes on; a changed
// server is refused and the dialog stays open, as on any logon.
struct FirstLogin {
  const char* name;
  const char16_t* server;  // typed into the login dialog; null: left as it is
  bool logsOn;
};

void PrintTo(const FirstLogin& c, std::ostream* os) { *os << c.name; }

class FirstLoginTest : public DialogSlotTest, public ::testing::WithParamInterface<FirstLogin> {};

TEST_P(FirstLoginTest, AnOkOnARegistryThatCannotBeWritten) {
  const FirstLogin& c = GetParam();
  seed(directoryData(true, "open sesame").dump());
  writeHive(kFirstRunHive);
  const std::string before = win::testing::readFile(hive());
  bool ended = false;
  _driver->whenShown(ids::kLoginDialog, [&](ui::Dialog& d) {
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    if (c.server) {
      EXPECT_TRUE(input::click(d, ids::kExpander));
      EXPECT_TRUE(input::type(d, ids::kServer, c.server));
    }
    {
      win::testing::FileSizeLimit full(16);
      EXPECT_TRUE(input::click(d, ids::kOk));
    }
    ended = d.hasEnded();
    if (!ended) {
      EXPECT_TRUE(input::click(d, ids::kCancel));
    }
  });
  const int begun = table().sessionBegin(_parent, &realLocale, "Sent from my handheld");
  EXPECT_EQ(ended, c.logsOn);
  EXPECT_EQ(begun == 0, c.logsOn);
  EXPECT_EQ(win::testing::readFile(hive()), before);
  std::vector<std::u16string> boxes;
  for (const auto& box : _driver->messageBoxes()) boxes.push_back(box.text);
  if (c.logsOn) {
    EXPECT_TRUE(boxes.empty());
    std::vector<std::string> address;
    EXPECT_EQ(table().getEmailAddress(&collectText, &address), 0);
  } else {
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0],
              u"The settings could not be saved on this computer (no access, a disk error or a full disk).");
  }
}

INSTANTIATE_TEST_SUITE_P(DialogSlotTest, FirstLoginTest,
                         ::testing::Values(FirstLogin{"NothingChanged", nullptr, true},
                                           FirstLogin{"AnotherServer", u"CN=Mail2/O=Acme", false}),
                         [](const ::testing::TestParamInfo<FirstLogin>& info) { return info.param.name; });

// Jane's data with a second Location, "Island", beside "Office".
nlohmann::json dataWithIsland() {
  nlohmann::json data = directoryData(true, "open sesame");
  for (auto& db : data["databases"]) {
    if (db["path"] == "names.nsf" && !db.contains("server")) {
      db["notes"].push_back(
          {{"items", nlohmann::json::array(
                         {text("Form", "Location"), text("Name", "Island"), text("LocationType", "0")})}});
    }
  }
  return data;
}

// The Location chosen while notes.ini cannot be replaced: choosing it and
// OK each say it could not be saved, the dialog stays open and notes.ini
// keeps "Office" byte for byte; once the file can be written the same OK
// stores "Island" and the logon goes on.
TEST_F(DialogSlotTest, ALocationNotesIniCannotStoreIsReportedAndTheLoginDialogStaysOpen) {
  seed(dataWithIsland().dump());
  const std::filesystem::path ini = root() / "notes" / "notes.ini";
  std::string before;
  _driver->whenShown(ids::kLoginDialog, [&](ui::Dialog& d) {
    before = win::testing::readFile(ini);  // as the session's start left it
    EXPECT_NE(before.find("Location=Office"), std::string::npos) << before;
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    {
      win::testing::FileSizeLimit full(16);
      EXPECT_TRUE(input::selectText(d, ids::kLocation, u"Island"));
      EXPECT_TRUE(input::click(d, ids::kOk));
    }
    EXPECT_FALSE(d.hasEnded());
    EXPECT_EQ(win::testing::readFile(ini), before);
    EXPECT_EQ(d.comboBox(ids::kLocation).text(), u"Island");
    if (!d.hasEnded()) {
      EXPECT_TRUE(input::click(d, ids::kOk));
    }
  });
  EXPECT_EQ(table().sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0) << loggedText();
  std::vector<std::u16string> boxes;
  for (const auto& box : _driver->messageBoxes()) boxes.push_back(box.text);
  EXPECT_EQ(boxes, (std::vector<std::u16string>{kNotSavedBox, kNotSavedBox}));
  EXPECT_EQ(_driver->shownDialogs(), (std::vector<int>{ids::kLoginDialog}));
  const std::string after = win::testing::readFile(ini);
  EXPECT_NE(after.find("Location=Island\r\n"), std::string::npos) << after;
}

// Another ID file chosen while notes.ini cannot be replaced: the dialog says
// so and stays with the ID notes.ini names; with room again the choice is
// stored. A chosen file that cannot be used and a previous one that cannot
// be written back say both.
TEST_F(DialogSlotTest, AnIdFileNotesIniCannotStoreIsReported) {
  nlohmann::json data = dataWithIsland();
  // The ID file by its full path: longer than the unusable file's, so a disk
  // with room for that one has none to write it back.
  const std::string janeId = (root() / "notes" / "user.id").string();
  data["notesIni"]["KeyFilename"] = janeId;
  seed(data.dump());
  ASSERT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
  const std::string johnId = (root() / "notes" / "john.id").string();
  ASSERT_EQ(notes::createIdFile(johnId, "CN=John Roe/O=Acme", nullptr), notes::NOERROR);
  notes::NotesTerm();
  const std::string unusable = (root() / "x.id").string();
  win::testing::writeFile(unusable, "not an ID file");
  const std::filesystem::path ini = root() / "notes" / "notes.ini";

  _driver->answerFile(wide(johnId));
  _driver->answerFile(wide(johnId));
  _driver->answerFile(wide(unusable));
  std::vector<std::u16string> users;
  _driver->whenShown(ids::kLoginDialog, [&](ui::Dialog& d) {
    const std::string before = win::testing::readFile(ini);  // as the session's start left it
    const std::size_t withUnusable = before.size() - janeId.size() + unusable.size();
    {
      win::testing::FileSizeLimit full(16);
      EXPECT_TRUE(input::click(d, ids::kChooseId));
    }
    users.push_back(d.itemText(ids::kUser));
    EXPECT_EQ(win::testing::readFile(ini), before);
    EXPECT_TRUE(input::click(d, ids::kChooseId));
    users.push_back(d.itemText(ids::kUser));
    {
      win::testing::FileSizeLimit full(static_cast<rlim_t>(withUnusable));
      EXPECT_TRUE(input::click(d, ids::kChooseId));
    }
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(table().sessionBegin(_parent, &realLocale, "Sent from my handheld"), -10);
  EXPECT_EQ(users, (std::vector<std::u16string>{u"Jane Doe/Acme", u"John Roe/Acme"}));
  std::vector<std::u16string> boxes;
  for (const auto& box : _driver->messageBoxes()) boxes.push_back(box.text);
  EXPECT_EQ(boxes,
            (std::vector<std::u16string>{kNotSavedBox, u"The chosen ID file cannot be used.", kNotSavedBox}));
  const std::string after = win::testing::readFile(ini);
  EXPECT_NE(after.find("KeyFilename=" + unusable + "\r\n"), std::string::npos) << after;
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
