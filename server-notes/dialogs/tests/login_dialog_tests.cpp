// The login dialog as the session start shows it, and the settings dialog,
// driven through the test driver against a seeded data folder whose ID file
// is protected by a password.
#include "dialog_fixture.h"
#include "qvnotes/dialog_ids.h"
#include "qvnotes/notes_dialogs.h"
#include "qvnotes/notes_ini.h"
#include "ui/user_input.h"
#include "win/atomic_file.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"
#include "win/testing/temp_folder.h"

namespace qvnotes::test {
namespace {

namespace input = ui::input;
constexpr const char* kPassword = "open sesame";

class LoginTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    nlohmann::json data = directoryJson(true, kPassword);
    data["idFiles"][0]["iterations"] = 1000;
    for (auto& db : data["databases"]) {
      if (db["path"] == "names.nsf" && !db.contains("server")) {
        db["notes"].push_back(
            {{"items", nlohmann::json::array(
                           {text("Form", "Location"), text("Name", "Home"), text("LocationType", "0")})}});
      }
    }
    seed(data.dump());
    // Always shown, the server stored.
    storeSettings(kServer, 1);
    installSessionSeams({.loginPresenter = notesLoginPresenterFactory()});
  }

  int begin() { return sessionBegin(_parent, &localeLoader, "Sent from my handheld"); }
  std::string iniValue(const char* name) {
    std::string value;
    notes::NotesInitExtended(0, nullptr);
    getNotesIniVariable(name, &value);
    notes::NotesTerm();
    return value;
  }
};

TEST_F(LoginTest, TheRightPasswordOpensTheSession) {
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_EQ(d.itemText(ids::kUser), u"Jane Doe/Acme");
    EXPECT_EQ(d.comboBox(ids::kLocation).text(), u"Office");
    EXPECT_TRUE(d.control(ids::kPassword).isEnabled());
    // Collapsed: the server part is hidden until the expander opens it.
    EXPECT_FALSE(d.control(ids::kServer).isVisible());
    EXPECT_TRUE(d.itemText(ids::kExpander).ends_with(u" >>"));
    int okTop = d.control(ids::kOk).rect().top;
    EXPECT_TRUE(input::click(d, ids::kExpander));
    EXPECT_TRUE(d.control(ids::kServer).isVisible());
    EXPECT_TRUE(d.itemText(ids::kExpander).ends_with(u" <<"));
    EXPECT_GT(d.control(ids::kOk).rect().top, okTop);
    EXPECT_EQ(d.comboBox(ids::kServer).text(), u"CN=Mail1/O=Acme");
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(begin(), 0);
  EXPECT_NE(currentSession(), nullptr);
  EXPECT_EQ(_driver->shownDialogs(), std::vector<int>{ids::kLoginDialog});
}

TEST_F(LoginTest, AWrongPasswordAsksToRetryAndShowsTheDialogExpanded) {
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::type(d, ids::kPassword, u"wrong"));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  _driver->answerMessageBox(ui::IDRETRY);
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(d.control(ids::kServer).isVisible());
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(begin(), 0);
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].buttons, (std::vector<int>{ui::IDRETRY, ui::IDCANCEL}));
}

// The dialog refuses a password the logon would refuse (64 characters or
// more) with its box and stays open for another try; it takes 63, which
// the logon tries. Characters, not bytes: in UTF-8 an accented letter takes
// two bytes.
TEST_F(LoginTest, APasswordTooLongForTheLogonGetsAnotherTry) {
  struct Case {
    const char* what;
    win::UINT codePage;
    char16_t letter;
  } cases[] = {{"Windows-1252", win::CP_WINDOWS_1252, u'p'}, {"UTF-8", win::CP_UTF8, u'\u00E9'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const win::testing::AnsiCodePagePin pin(c.codePage);
    _driver->whenShown(ids::kLoginDialog, [&](ui::Dialog& d) {
      for (std::size_t length : {65, 64}) {
        EXPECT_TRUE(input::type(d, ids::kPassword, std::u16string(length, c.letter)));
        EXPECT_TRUE(input::click(d, ids::kOk));
        EXPECT_FALSE(d.hasEnded()) << length;
      }
      EXPECT_TRUE(input::type(d, ids::kPassword, std::u16string(63, c.letter)));
      EXPECT_TRUE(input::click(d, ids::kOk));
      EXPECT_TRUE(d.hasEnded());
    });
    // Taken, the 63 are tried by the logon: a wrong password, and Retry.
    for (int answer : {ui::IDOK, ui::IDOK, ui::IDRETRY}) _driver->answerMessageBox(answer);
    _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
      EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
      EXPECT_TRUE(input::click(d, ids::kOk));
    });
    EXPECT_EQ(begin(), 0);
    EXPECT_NE(currentSession(), nullptr);
    EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{localeString(ids::kPasswordTooLong),
                                                       localeString(ids::kPasswordTooLong),
                                                       localeString(kRetryOtherText)}));
  }
}

// The native code page (1252 here) has no omega: sent as '?', Notes would
// get another password. The dialog says so and stays open.
TEST_F(LoginTest, APasswordTheCodePageCannotHoldIsRefusedBeforeTheLogon) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::type(d, ids::kPassword, u"\u03A9pen sesame"));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_FALSE(d.hasEnded());
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(begin(), 0);
  EXPECT_NE(currentSession(), nullptr);
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{localeString(ids::kPasswordNotHeld)});
}

// Letters Windows-1252 lacks, in a server name and a folder name.
const std::u16string kCyrillicServer = u"CN=\u041F\u0440\u0438\u0432\u0435\u0442/O=Acme";
const std::u16string kGreekFolder = u"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1";

// A notes.ini path and a server typed in letters the code page (1252 here)
// lacks would reach Notes with '?': another file, another server. Each is
// refused by its own box, the dialog staying open, and nothing is stored.
TEST_F(LoginTest, ANotesIniOrServerTheCodePageCannotHoldIsRefusedByItsOwnBox) {
  const win::testing::AnsiCodePagePin windows1252;
  const std::string before = win::testing::readFile(root() / "registry" / "HKCU.reg");
  const std::u16string ini = dialogs_u16(root().string()) + u"/" + kGreekFolder + u"/notes.ini";
  _driver->whenShown(ids::kLoginDialog, [&](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kExpander));
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kDefaultIni));
    EXPECT_TRUE(input::type(d, ids::kIniPath, ini));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_FALSE(d.hasEnded());
    EXPECT_TRUE(input::click(d, ids::kDefaultIni));
    EXPECT_TRUE(input::type(d, ids::kServer, kCyrillicServer));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_FALSE(d.hasEnded());
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(begin(), kBeginCancelled);
  EXPECT_EQ(boxTexts(),
            (std::vector<std::u16string>{localeString(ids::kIniNotHeld), localeString(ids::kServerNotHeld)}));
  EXPECT_EQ(win::testing::readFile(root() / "registry" / "HKCU.reg"), before);
}

// A desktop in a UTF-8 locale stored the server and the notes.ini in letters
// the code page (1252 here) lacks: the registry's narrow read gives '?'. The
// login dialog shows them whole and refuses them on OK (the logon would ask
// Notes for another server); the settings dialog's OK beside another change
// keeps them as stored, and refuses such a server typed anew.
TEST_F(LoginTest, StoredTextsTheCodePageCannotHoldAreShownWholeAndNeverWrittenWithQuestionMarks) {
  const win::testing::AnsiCodePagePin windows1252;
  const std::u16string ini = dialogs_u16(root().string()) + u"/" + kGreekFolder + u"/notes.ini";
  NotesLocalSettings stored;
  stored.wholeNotesServer = kCyrillicServer;
  stored.notesServer = *win::ToNarrow(kCyrillicServer);
  stored.wholeNotesIni = ini;
  stored.notesIni = *win::ToNarrow(ini);
  stored.notesIniSetting = "1";
  stored.lotusLoginPopup = 1;
  ASSERT_TRUE(saveLocalSettings(stored));
  const std::string hive = win::testing::readFile(root() / "registry" / "HKCU.reg");

  _driver->whenShown(ids::kLoginDialog, [&](ui::Dialog& d) {
    EXPECT_EQ(d.comboBox(ids::kServer).text(), kCyrillicServer);
    EXPECT_EQ(d.itemText(ids::kIniPath), ini);
    if (!d.control(ids::kServer).isVisible()) {
      EXPECT_TRUE(input::click(d, ids::kExpander));
    }
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_FALSE(d.hasEnded());
    EXPECT_TRUE(input::click(d, ids::kDefaultIni));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_FALSE(d.hasEnded());
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(begin(), kBeginCancelled);
  EXPECT_EQ(boxTexts(),
            (std::vector<std::u16string>{localeString(ids::kIniNotHeld), localeString(ids::kServerNotHeld)}));
  EXPECT_EQ(win::testing::readFile(root() / "registry" / "HKCU.reg"), hive);

  _driver->whenShown(ids::kSettingsDialog, [&](ui::Dialog& d) {
    EXPECT_EQ(d.comboBox(ids::kSettingsServer).text(), kCyrillicServer);
    EXPECT_EQ(d.itemText(ids::kSettingsIniPath), ini);
    EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_TRUE(d.hasEnded());
    if (!d.hasEnded()) {
      EXPECT_TRUE(input::click(d, ids::kCancel));
    }
  });
  runNotesSettingsDialog(nullptr, _locale, _parent, u"Restart the program to use the new settings.");
  NotesLocalSettings after;
  loadLocalSettings(after);
  EXPECT_EQ(after.wholeNotesServer, kCyrillicServer);
  EXPECT_EQ(after.wholeNotesIni, ini);
  EXPECT_EQ(after.lotusLoginPopup, 0u);
  EXPECT_EQ(readServerHistory().front(), kCyrillicServer);

  _driver->whenShown(ids::kSettingsDialog, [&](ui::Dialog& d) {
    EXPECT_TRUE(input::type(d, ids::kSettingsServer, u"CN=\u0414\u0430/O=Acme"));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_FALSE(d.hasEnded());
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  runNotesSettingsDialog(nullptr, _locale, _parent, u"Restart the program to use the new settings.");
  EXPECT_EQ(boxTexts().back(), localeString(ids::kServerNotHeld));
  loadLocalSettings(after);
  EXPECT_EQ(after.wholeNotesServer, kCyrillicServer);
}

TEST_F(LoginTest, ABadIdFileIsRefusedAndTheOldOneRestored) {
  std::string garbage = writeFile("garbage.id", "not an ID file");
  ASSERT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
  ASSERT_EQ(notes::createIdFile((root() / "notes" / "john.id").string(), "CN=John Roe/O=Acme", nullptr),
            notes::NOERROR);
  notes::NotesTerm();
  _driver->answerFile(dialogs_u16(garbage));
  _driver->answerFile(dialogs_u16((root() / "notes" / "john.id").string()));
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kChooseId));
    EXPECT_EQ(d.itemText(ids::kUser), u"Jane Doe/Acme");
    EXPECT_TRUE(input::click(d, ids::kChooseId));
    EXPECT_EQ(d.itemText(ids::kUser), u"John Roe/Acme");
    // John's ID has no password: the profiles database opens without one.
    EXPECT_FALSE(d.control(ids::kPassword).isEnabled());
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(begin(), kBeginCancelled);
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{localeString(ids::kBadIdFile)});
  EXPECT_EQ(iniValue("KeyFilename"), (root() / "notes" / "john.id").string());
  ASSERT_EQ(_driver->fileDialogs().size(), 2u);
  EXPECT_EQ(_driver->fileDialogs()[0].request.title, localeString(ids::kChooseIdTitle));
}

TEST_F(LoginTest, TheChosenLocationIsWritten) {
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    ui::ComboBox& locations = d.comboBox(ids::kLocation);
    ASSERT_EQ(locations.count(), 2);
    EXPECT_TRUE(input::selectText(d, ids::kLocation, u"Home"));
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(begin(), 0);
  EXPECT_EQ(iniValue("Location"), "Home");
}

TEST_F(LoginTest, AForeignNotesIniIsRefused) {
  std::string foreign = writeFile("other.ini", "[Other]\r\nKey=1\r\n");
  std::string client = writeFile("client.ini", "[NOTES]\r\nKeyFilename=user.id\r\n");
  _driver->answerFile(dialogs_u16(foreign));
  _driver->whenShown(ids::kLoginDialog, [&](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kExpander));
    EXPECT_TRUE(d.isItemChecked(ids::kDefaultIni));
    EXPECT_FALSE(d.control(ids::kChooseIni).isEnabled());
    EXPECT_TRUE(input::click(d, ids::kDefaultIni));
    EXPECT_TRUE(input::click(d, ids::kChooseIni));
    EXPECT_EQ(d.itemText(ids::kIniPath), u"");
    // Typed in and confirmed: refused again, the dialog stays.
    EXPECT_TRUE(input::type(d, ids::kIniPath, dialogs_u16(foreign)));
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_FALSE(d.hasEnded());
    // A client's notes.ini with its section in capitals is taken.
    EXPECT_TRUE(input::type(d, ids::kIniPath, dialogs_u16(client)));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  begin();
  EXPECT_EQ(boxTexts(),
            (std::vector<std::u16string>{localeString(ids::kNotNotesIni), localeString(ids::kNotNotesIni)}));
  NotesLocalSettings settings;
  loadLocalSettings(settings);
  EXPECT_EQ(settings.notesIniSetting, "1");
  EXPECT_EQ(settings.notesIni, client);
}

TEST_F(LoginTest, OpensExpandedWithoutAStoredServerAndOffersTheClientsServers) {
  storeSettings("", 1);
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(d.control(ids::kServer).isVisible());
    EXPECT_TRUE(d.itemText(ids::kExpander).ends_with(u" <<"));
    EXPECT_EQ(d.comboBox(ids::kServer).text(), u"CN=Mail1/O=Acme");
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(begin(), kBeginCancelled);
  EXPECT_EQ(currentSession(), nullptr);
}

TEST_F(LoginTest, ThePlaceholderRefreshesTheServerListAndKeepsTheStoredServer) {
  storeSettings("CN=Other/O=Acme", 1);
  _driver->whenShown(ids::kLoginDialog, [this](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kExpander));
    ui::ComboBox& servers = d.comboBox(ids::kServer);
    EXPECT_EQ(servers.itemText(0), localeString(ids::kServerPlaceholder));
    EXPECT_TRUE(input::select(d, ids::kServer, 0));
    ASSERT_EQ(servers.count(), 3);
    EXPECT_EQ(servers.itemText(1), u"CN=Other/O=Acme");
    EXPECT_EQ(servers.itemText(2), u"CN=Mail1/O=Acme");
    EXPECT_EQ(servers.curSel(), 1);
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(begin(), kBeginCancelled);
}

TEST_F(LoginTest, WithTheDefaultNotesIniTheEditIsNotChecked) {
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(d.isItemChecked(ids::kDefaultIni));
    d.setItemText(ids::kIniPath, u"/no/such/notes.ini");
    EXPECT_TRUE(input::type(d, ids::kPassword, u"open sesame"));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(begin(), 0);
  EXPECT_TRUE(_driver->messageBoxes().empty());
  NotesLocalSettings settings;
  loadLocalSettings(settings);
  EXPECT_EQ(settings.notesIniSetting, "0");
}

TEST_F(LoginTest, SettingsDialogSavesWithoutRestartingTheSession) {
  ASSERT_EQ(openNotesSession(nullptr, nullptr), 0);
  NotesSession* session = currentSession();
  _driver->whenShown(ids::kSettingsDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(d.isItemChecked(ids::kAlwaysShowLogin));
    EXPECT_EQ(d.comboBox(ids::kSettingsServer).text(), u"CN=Mail1/O=Acme");
    EXPECT_TRUE(input::type(d, ids::kSettingsServer, u"CN=Mail2/O=Acme"));
    EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  runNotesSettingsDialog(nullptr, _locale, _parent, u"Restart the program to use the new settings.");
  EXPECT_EQ(currentSession(), session);
  NotesLocalSettings settings;
  loadLocalSettings(settings);
  EXPECT_EQ(settings.notesServer, "CN=Mail2/O=Acme");
  EXPECT_EQ(settings.lotusLoginPopup, 0u);
  EXPECT_EQ(readHeldServers().front(), u"CN=Mail2/O=Acme");
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text, u"Restart the program to use the new settings.");
  EXPECT_EQ(_driver->messageBoxes()[0].caption, localeString(ids::kCaptionText));
}

// The seven controls of the server and notes.ini part go away and the
// buttons, and the dialog's bottom, move up by the distance from the part's
// top line to the OK button; the expander brings them back to the pixel.
TEST_F(LoginTest, CollapsingHidesTheServerPartAndMovesTheButtonsByItsExactHeight) {
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    const int part = 270 - 110;  // OK's top minus the top line's, as laid out
    const int buttons[] = {ids::kOk, ids::kCancel, ids::kHelp, ids::kExpander};
    const int collapsible[] = {ids::kCollapsibleTop, ids::kServerLabel, ids::kServer,   ids::kDefaultIni,
                               ids::kIniLabel,       ids::kIniPath,     ids::kChooseIni};
    struct Layout {
      int height;
      std::vector<win::RECT> buttons;
      win::RECT location;
    };
    auto layout = [&] {
      Layout l{d.rect().bottom - d.rect().top, {}, d.control(ids::kLocation).rect()};
      for (int id : buttons) l.buttons.push_back(d.control(id).rect());
      return l;
    };
    auto sameRect = [](const win::RECT& a, const win::RECT& b, int dy) {
      return a.left == b.left && a.right == b.right && a.top + dy == b.top && a.bottom + dy == b.bottom;
    };

    const Layout collapsed = layout();
    EXPECT_EQ(collapsed.height, 330 - part);
    EXPECT_EQ(collapsed.buttons[0].top, 110);
    for (int id : collapsible) EXPECT_FALSE(d.control(id).isVisible()) << id;
    EXPECT_TRUE(d.control(ids::kSeparator).isVisible());  // not part of it

    ASSERT_TRUE(input::click(d, ids::kExpander));
    const Layout expanded = layout();
    EXPECT_EQ(expanded.height, collapsed.height + part);
    for (std::size_t i = 0; i < std::size(buttons); ++i)
      EXPECT_TRUE(sameRect(collapsed.buttons[i], expanded.buttons[i], part)) << buttons[i];
    EXPECT_TRUE(sameRect(collapsed.location, expanded.location, 0));
    for (int id : collapsible) EXPECT_TRUE(d.control(id).isVisible()) << id;
    EXPECT_TRUE(d.itemText(ids::kExpander).ends_with(u" <<"));

    ASSERT_TRUE(input::click(d, ids::kExpander));
    const Layout again = layout();
    EXPECT_EQ(again.height, collapsed.height);
    for (std::size_t i = 0; i < std::size(buttons); ++i)
      EXPECT_TRUE(sameRect(collapsed.buttons[i], again.buttons[i], 0)) << buttons[i];
    EXPECT_TRUE(d.itemText(ids::kExpander).ends_with(u" >>"));
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(begin(), kBeginCancelled);
}

// The Location is written when it is chosen, not only on OK.
TEST_F(LoginTest, ChoosingALocationWritesItAtOnce) {
  _driver->whenShown(ids::kLoginDialog, [this](ui::Dialog& d) {
    EXPECT_TRUE(input::selectText(d, ids::kLocation, u"Home"));
    EXPECT_EQ(iniValue("Location").rfind("Home", 0), 0u) << iniValue("Location");
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(begin(), kBeginCancelled);
  EXPECT_EQ(iniValue("Location").rfind("Home", 0), 0u);
}

// With an ID that opens the profiles without a password the password field
// is off; typing a notes.ini path turns it on (that notes.ini may need one),
// and the default notes.ini check box restarts the session and asks again.
TEST_F(LoginTest, TheNotesIniControlsDecideThePasswordField) {
  ASSERT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
  ASSERT_EQ(notes::createIdFile((root() / "notes" / "john.id").string(), "CN=John Roe/O=Acme", nullptr),
            notes::NOERROR);
  notes::NotesTerm();
  _driver->answerFile(dialogs_u16((root() / "notes" / "john.id").string()));
  _driver->whenShown(ids::kLoginDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kChooseId));
    ASSERT_FALSE(d.control(ids::kPassword).isEnabled());
    EXPECT_TRUE(input::click(d, ids::kExpander));

    EXPECT_TRUE(input::click(d, ids::kDefaultIni));  // cleared: a notes.ini of one's own
    EXPECT_TRUE(d.control(ids::kIniPath).isEnabled());
    EXPECT_TRUE(d.control(ids::kChooseIni).isEnabled());
    EXPECT_FALSE(d.control(ids::kPassword).isEnabled());

    EXPECT_TRUE(input::type(d, ids::kIniPath, u"/elsewhere/notes.ini"));
    EXPECT_TRUE(d.control(ids::kPassword).isEnabled());

    EXPECT_TRUE(input::click(d, ids::kDefaultIni));  // set again: back to the stored text
    EXPECT_EQ(d.itemText(ids::kIniPath), u"");
    EXPECT_FALSE(d.control(ids::kIniPath).isEnabled());
    EXPECT_FALSE(d.control(ids::kChooseIni).isEnabled());
    EXPECT_FALSE(d.control(ids::kPassword).isEnabled());
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(begin(), kBeginCancelled);
  EXPECT_TRUE(_driver->messageBoxes().empty());
}

// The probe's answer for the folder's sync after the hive's rename.
int gSettingsFolderSyncError = 0;
int failSettingsFolderSync(win::AtomicWriteStep step, const std::string&) {
  return step == win::AtomicWriteStep::syncFolder ? gSettingsFolderSyncError : 0;
}

// OK with a new server, notes.ini and login choice while the folder's sync
// fails after the hive was replaced: the hive holds the four new values, so
// the dialog says they were saved (the change notice, no failure box) and
// closes; what it says is what the next session reads. The next OK runs and
// stores as usual.
TEST_F(LoginTest, SettingsWhoseHiveWasReplacedAreSavedWhenTheFolderSyncFails) {
  const std::string otherIni = (root() / "other" / "notes.ini").string();
  for (const int error : {EIO, ENOSPC}) {
    SCOPED_TRACE(std::strerror(error));
    storeSettings(kServer, 1);
    const std::size_t boxesBefore = _driver->messageBoxes().size();
    bool ended = false;
    _driver->whenShown(ids::kSettingsDialog, [&](ui::Dialog& d) {
      EXPECT_TRUE(input::type(d, ids::kSettingsServer, u"CN=Mail2/OU=East/O=Acme"));
      EXPECT_TRUE(input::click(d, ids::kSettingsDefaultIni));
      EXPECT_TRUE(input::type(d, ids::kSettingsIniPath, dialogs_u16(otherIni)));
      EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
      gSettingsFolderSyncError = error;
      win::SetAtomicWriteProbe(failSettingsFolderSync);
      EXPECT_TRUE(input::click(d, ids::kOk));
      win::SetAtomicWriteProbe(nullptr);
      ended = d.hasEnded();
      if (!ended) {
        EXPECT_TRUE(input::click(d, ids::kCancel));
      }
    });
    runNotesSettingsDialog(nullptr, _locale, _parent, u"Restart the program to use the new settings.");
    EXPECT_TRUE(ended);
    const std::vector<std::u16string> boxes = boxTexts();
    EXPECT_EQ(
        std::vector<std::u16string>(boxes.begin() + static_cast<std::ptrdiff_t>(boxesBefore), boxes.end()),
        std::vector<std::u16string>{u"Restart the program to use the new settings."});
    win::registryDropCache();  // as the next session finds the hive
    NotesLocalSettings stored;
    loadLocalSettings(stored);
    EXPECT_EQ(stored.notesServer, "CN=Mail2/OU=East/O=Acme");
    EXPECT_EQ(stored.notesIniSetting, "1");
    EXPECT_EQ(stored.notesIni, otherIni);
    EXPECT_EQ(stored.lotusLoginPopup, 0u);

    // The next attempt is an ordinary save.
    _driver->whenShown(ids::kSettingsDialog, [](ui::Dialog& d) {
      EXPECT_TRUE(input::type(d, ids::kSettingsServer, u"CN=Mail1/O=Acme"));
      EXPECT_TRUE(input::click(d, ids::kOk));
      EXPECT_TRUE(d.hasEnded());
    });
    runNotesSettingsDialog(nullptr, _locale, _parent, u"Restart the program to use the new settings.");
    loadLocalSettings(stored);
    EXPECT_EQ(stored.notesServer, "CN=Mail1/O=Acme");
  }
}

TEST_F(LoginTest, SettingsDialogCancelKeepsEverything) {
  NotesLocalSettings before;
  loadLocalSettings(before);
  const auto heldBefore = readHeldServers();
  _driver->whenShown(ids::kSettingsDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::type(d, ids::kSettingsServer, u"CN=Mail2/O=Acme"));
    EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
    EXPECT_TRUE(input::click(d, ids::kSettingsDefaultIni));
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  runNotesSettingsDialog(nullptr, _locale, _parent, u"Restart the program to use the new settings.");
  NotesLocalSettings after;
  loadLocalSettings(after);
  EXPECT_EQ(after.notesServer, before.notesServer);
  EXPECT_EQ(after.lotusLoginPopup, before.lotusLoginPopup);
  EXPECT_EQ(after.notesIniSetting, before.notesIniSetting);
  EXPECT_EQ(readHeldServers(), heldBefore);
  EXPECT_TRUE(_driver->messageBoxes().empty());
}

}  // namespace
}  // namespace qvnotes::test
