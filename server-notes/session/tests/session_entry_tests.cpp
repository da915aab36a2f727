/*
 * Drives sessionBegin, sessionEnd and the session helpers against a seeded data folder, with
 * scripted fakes for the login dialog and the message boxes. SessionBeginTest installs three
 * fakes. A string loader answers "text <id>" for the fake locale module. A message-box service
 * records each request and pops answers from a queue. A login seam hands out ScriptedLogin objects
 * that all share one LoginScript, which counts runs, records the collapsed state and answers OK
 * per run. Table-driven tests call TearDown then SetUp for each case, so every case starts from an
 * empty folder, a fresh script and empty box queues.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "kvn/string_ring.h"
#include "notes/errors.h"
#include "qvnotes/notes_local_settings.h"
#include "session_fixture.h"
#include "ui/constants.h"
#include "ui/services.h"
#include "win/codepage.h"
#include "win/registry.h"
#include "win/testing/ansi_code_page.h"

namespace qvnotes::test {
namespace {

// Fake handles compared only by value: the login seam checks that each context carries exactly
// these, and stringLoader answers only for kLocale.
const auto kParent = reinterpret_cast<win::HWND>(0x10);
const auto kLocale = reinterpret_cast<win::HMODULE>(0x20);

// Loader passed to sessionBegin that always yields kLocale; noLocale below yields null, which
// sessionBegin reports as kBeginNoLocale.
win::HMODULE localeLoader(win::HMODULE) { return kLocale; }
win::HMODULE noLocale(win::HMODULE) { return nullptr; }

// Returns 0 (no string) for any other module or a buffer under 8 characters; otherwise writes
// "text <id>" and returns its length without the NUL, so id 2115 reads u"text 2115".
int stringLoader(win::HMODULE module, win::UINT id, char16_t* buffer, int maxChars) {
  if (module != kLocale || maxChars < 8) return 0;
  std::string text = "text " + std::to_string(id);
  int n = 0;
  // Each ASCII byte becomes one UTF-16 unit, and the NUL goes after the last one.
  for (char c : text) buffer[n++] = static_cast<char16_t>(c);
  buffer[n] = 0;
  return n;
}

// One message box as shown: its text and its type flags, whose low four bits the tests compare
// against the button set.
struct BoxRecord {
  std::u16string text;
  ui::UINT type;
};

class ScriptedBoxes : public ui::MessageBoxService {
 public:
  // Records the request before answering, so shown holds every box, even those answered by the
  // default.
  int show(const ui::MessageBoxRequest& request) override {
    shown.push_back({request.text, request.type});
    // An empty queue answers IDCANCEL, so a test that queues nothing ends any retry prompt with
    // Cancel.
    if (answers.empty()) return ui::IDCANCEL;
    int answer = answers.front();
    // Answers are consumed in order, front first.
    answers.erase(answers.begin());
    return answer;
  }
  std::vector<BoxRecord> shown;
  std::vector<int> answers;
};

// State shared by the test and every ScriptedLogin the seam creates; the fixture owns it, so it
// outlives each presenter.
struct LoginScript {
  int runs = 0;
  // Collapsed state seen at each run, in run order; collapsed starts true, so a presenter never
  // told otherwise runs collapsed.
  std::vector<bool> collapsedAtRun;
  bool collapsed = true;
  std::vector<bool> okAnswers;  // per run; missing: Cancel
  std::string password;
  // Called inside run after runs has been incremented, so a hook testing runs == 2 acts during the
  // second dialog.
  std::function<void()> onRun;
};

class ScriptedLogin : public LoginPresenter {
 public:
  explicit ScriptedLogin(LoginScript* script) : _script(script) {}
  void setCollapsed(bool collapsed) override { _script->collapsed = collapsed; }
  void setProfilesProbe(bool) override {}
  // Logs the collapsed state, takes this run's zero-based index and then calls the hook; returns
  // true only when okAnswers has a true entry at that index.
  bool run() override {
    _script->collapsedAtRun.push_back(_script->collapsed);
    std::size_t index = static_cast<std::size_t>(_script->runs++);
    if (_script->onRun) _script->onRun();
    return index < _script->okAnswers.size() && _script->okAnswers[index];
  }
  // Returns the script's password at the moment of the call, so a hook that changes it affects
  // every later take.
  std::string takePassword() override { return _script->password; }

 private:
  LoginScript* _script;
};

class SessionBeginTest : public SessionFixture {
 protected:
  // Resets the shared script and box queues, because table cases call TearDown and SetUp again on
  // the same fixture object.
  void SetUp() override {
    SessionFixture::SetUp();
    _login = LoginScript{};
    _scriptedBoxes.shown.clear();
    _scriptedBoxes.answers.clear();
    kvn::setStringResourceLoader(&stringLoader);
    // Makes the scripted boxes the message-box service until _boxes is reset in TearDown.
    _boxes = std::make_unique<ui::ScopedServices>(ui::Services{&_scriptedBoxes});
    SessionSeams seams;
    // Each login context must carry the fake locale and parent given to sessionBegin; the
    // presenter it returns is bound to _login.
    seams.loginPresenter = [this](const LoginContext& context) {
      EXPECT_EQ(context.locale, kLocale);
      EXPECT_EQ(context.parent, kParent);
      return std::make_unique<ScriptedLogin>(&_login);
    };
    installSessionSeams(std::move(seams));
  }
  void TearDown() override {
    // Drops the service and the string loader before the base TearDown closes the session and
    // clears the seams.
    _boxes.reset();
    kvn::setStringResourceLoader(nullptr);
    SessionFixture::TearDown();
  }

  // Creates the settings key under the current user if it is absent, then writes the server and
  // the popup value through saveLocalSettings. An ASSERT failure here returns from this helper
  // only.
  static void saveSettings(const std::string& server, win::DWORD popup) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, win::KEY_WRITE,
                                   nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
    NotesLocalSettings settings;
    settings.notesServer = server;
    settings.lotusLoginPopup = popup;
    ASSERT_TRUE(saveLocalSettings(settings));
  }

  // Reads the data folder's notes.ini as raw bytes so that its CRLF line endings can be matched.
  std::string notesIni() {
    std::ifstream in(root() / "notes" / "notes.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ScriptedBoxes _scriptedBoxes;
  std::unique_ptr<ui::ScopedServices> _boxes;
  LoginScript _login;
};

// A null parent or a null loader gives kBeginNullArgument, and a loader yielding no module gives
// kBeginNoLocale; none of them opens a session or runs the dialog.
TEST_F(SessionBeginTest, NullArgumentsAndAMissingLocaleOpenNothing) {
  seedDefault();
  EXPECT_EQ(sessionBegin(nullptr, &localeLoader, "Sig"), kBeginNullArgument);
  EXPECT_EQ(sessionBegin(kParent, nullptr, "Sig"), kBeginNullArgument);
  EXPECT_EQ(sessionBegin(kParent, &noLocale, "Sig"), kBeginNoLocale);
  EXPECT_EQ(currentSession(), nullptr);
  EXPECT_EQ(_login.runs, 0);
}

// With popup 0 and a reachable server, sessionBegin opens without the dialog, starts the runtime,
// finds the Account note and keeps the given signature.
TEST_F(SessionBeginTest, OpensWithoutTheDialogWhenNothingIsAsked) {
  seedDefault();
  saveSettings(kServer, 0);
  ASSERT_EQ(sessionBegin(kParent, &localeLoader, "Sig"), 0);
  EXPECT_EQ(_login.runs, 0);
  ASSERT_TRUE(isNotesRuntimeStarted());
  EXPECT_NE(currentSession()->accountNoteId(), 0u);
  EXPECT_EQ(currentSession()->defaultSignature(), "Sig");
  // The sibling extension is taken out of the add-in list, the others stay.
  EXPECT_NE(notesIni().find("EXTMGR_ADDINS=Left.dll,Right.dll\r\n"), std::string::npos) << notesIni();

  // sessionEnd stops the runtime and clears the session; the second call finds nothing open and
  // still returns 0.
  EXPECT_EQ(sessionEnd(nullptr), 0);
  EXPECT_FALSE(isNotesRuntimeStarted());
  EXPECT_EQ(currentSession(), nullptr);
  EXPECT_EQ(sessionEnd(nullptr), 0);  // nothing left to close
}

// One dialog run per case: OK opens, Cancel gives kBeginCancelled, and a 63-character password
// opens while a 64-character one gets kBeginPasswordTooLong. The signature is null throughout.
TEST_F(SessionBeginTest, DialogOutcomes) {
  struct Case {
    const char* what;
    win::DWORD popup;
    bool ok;
    std::string password;
    int expected;
  } cases[] = {
      {"popup always shows the dialog", 1, true, "", 0},
      {"cancel", 1, false, "", kBeginCancelled},
      {"password of 63 characters", 1, true, std::string(63, 'p'), 0},
      {"password of 64 characters", 1, true, std::string(64, 'p'), kBeginPasswordTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarts the fixture so that each case gets its own folder, settings and script.
    TearDown();
    SetUp();
    seedDefault();
    saveSettings(kServer, c.popup);
    // A single answer per case; the test also requires that the dialog ran exactly once.
    _login.okAnswers = {c.ok};
    _login.password = c.password;
    EXPECT_EQ(sessionBegin(kParent, &localeLoader, nullptr), c.expected);
    EXPECT_EQ(_login.runs, 1);
    EXPECT_EQ(currentSession() != nullptr, c.expected == 0);
  }
}

// Deleted "1" or AdminDisabled "1" makes sessionBegin return kBeginAccountRefused after one OK
// box, whose text comes from resource 2117 or 2118 through stringLoader.
TEST_F(SessionBeginTest, RefusedAccountsShowTheirWarningAndClose) {
  struct Case {
    const char* deleted;
    const char* disabled;
    const char16_t* text;
  } cases[] = {{"1", "0", u"text 2117"}, {"0", "1", u"text 2118"}};
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    seed(sessionFixtureJson(accountItems(kUser, "", c.deleted, c.disabled)));
    saveSettings(kServer, 0);
    EXPECT_EQ(sessionBegin(kParent, &localeLoader, nullptr), kBeginAccountRefused);
    ASSERT_EQ(_scriptedBoxes.shown.size(), 1u);
    EXPECT_EQ(_scriptedBoxes.shown[0].text, c.text);
    // Only the low four bits, the button set, are compared, so any other flags in the type do not
    // matter.
    EXPECT_EQ(_scriptedBoxes.shown[0].type & 0xF, ui::MB_OK);
    EXPECT_EQ(currentSession(), nullptr);
  }
}

// With an unknown server and popup 1, the first dialog runs collapsed, the open fails and one
// Retry/Cancel box (resource 2115) is answered Retry. The second dialog then runs expanded, and
// its hook saves the right server before the next attempt. In the second half, popup 0 with Cancel
// at the box ends in kBeginCancelled and no session.
TEST_F(SessionBeginTest, RetryShowsTheDialogExpandedAndCancelEnds) {
  seedDefault();
  saveSettings("CN=Nowhere/O=Acme", 1);
  // The first attempt fails (no such server), the user fixes the server in
  // the dialog shown after Retry.
  _scriptedBoxes.answers = {ui::IDRETRY};
  _login.okAnswers = {true, true};
  // runs is already 2 inside the second run, so the new settings are saved before that attempt
  // reads them.
  _login.onRun = [this] {
    if (_login.runs == 2) saveSettings(kServer, 1);
  };
  ASSERT_EQ(sessionBegin(kParent, &localeLoader, nullptr), 0);
  ASSERT_EQ(_scriptedBoxes.shown.size(), 1u);
  EXPECT_EQ(_scriptedBoxes.shown[0].text, u"text 2115");
  EXPECT_EQ(_scriptedBoxes.shown[0].type & 0xF, ui::MB_RETRYCANCEL);
  ASSERT_EQ(_login.runs, 2);
  EXPECT_TRUE(_login.collapsedAtRun.at(0));
  EXPECT_FALSE(_login.collapsedAtRun.at(1));

  TearDown();
  SetUp();
  seedDefault();
  saveSettings("CN=Nowhere/O=Acme", 0);
  _login.okAnswers = {true};
  _scriptedBoxes.answers = {ui::IDCANCEL};
  EXPECT_EQ(sessionBegin(kParent, &localeLoader, nullptr), kBeginCancelled);
  EXPECT_EQ(currentSession(), nullptr);
}

// A server directory created under notes/servers with no profiles database in it changes the retry
// box to resource 2116; Cancel then ends with kBeginCancelled.
TEST_F(SessionBeginTest, MissingProfilesDatabaseHasItsOwnRetryText) {
  seedDefault();
  std::filesystem::create_directories(root() / "notes" / "servers" / "other_acme");
  saveSettings("CN=Other/O=Acme", 1);
  _login.okAnswers = {true};
  _scriptedBoxes.answers = {ui::IDCANCEL};
  EXPECT_EQ(sessionBegin(kParent, &localeLoader, nullptr), kBeginCancelled);
  ASSERT_EQ(_scriptedBoxes.shown.size(), 1u);
  EXPECT_EQ(_scriptedBoxes.shown[0].text, u"text 2116");
}

// The wrong password fails, Retry brings the dialog back, and the hook supplies the right password
// for the second run; the password must never reach the log.
TEST_F(SessionBeginTest, ProtectedIdTakesThePasswordFromTheDialog) {
  seed(sessionFixtureJson(accountItems(kUser, ""), "secret"));
  saveSettings(kServer, 0);
  // The probe cannot open the database without a password: the dialog shows.
  _login.okAnswers = {true, true};
  _login.password = "wrong";
  _scriptedBoxes.answers = {ui::IDRETRY};
  _login.onRun = [this] {
    if (_login.runs == 2) _login.password = "secret";
  };
  ASSERT_EQ(sessionBegin(kParent, &localeLoader, nullptr), 0);
  EXPECT_EQ(_login.runs, 2);
  ASSERT_EQ(_scriptedBoxes.shown.size(), 1u);
  EXPECT_NE(currentSession()->accountNoteId(), 0u);
  EXPECT_EQ(loggedText().find("secret"), std::string::npos);
}

// The password's limit is one of characters: in UTF-8 an accented letter
// takes two bytes, and 63 of them open the ID (the logon, the session and
// the password hook all take them); 64 are refused.
TEST_F(SessionBeginTest, APasswordIsCountedInCharacters) {
  // Pins the ANSI code page to UTF-8 for this test, so the password bytes are read as UTF-8.
  const win::testing::AnsiCodePagePin utf8(win::CP_UTF8);
  const auto accented = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i % 2 == 0 ? "\xC3\xA4" : "\xC3\xA9";  // ä, é
    return text;
  };
  struct Case {
    std::size_t letters;
    int expected;
  } cases[] = {{63, 0}, {64, kBeginPasswordTooLong}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    TearDown();
    SetUp();
    seed(sessionFixtureJson(accountItems(kUser, ""), accented(63)));
    saveSettings(kServer, 1);
    _login.okAnswers = {true};
    _login.password = accented(c.letters);
    EXPECT_EQ(sessionBegin(kParent, &localeLoader, nullptr), c.expected);
    // Neither case shows a box: a password that is too long is refused without a retry prompt.
    EXPECT_TRUE(_scriptedBoxes.shown.empty());
    EXPECT_EQ(currentSession() != nullptr, c.expected == 0);
  }
  // Not even an 8-letter run of the password may appear in the log.
  EXPECT_EQ(loggedText().find(accented(8)), std::string::npos);
}

// A second openNotesSession returns kSessionAlreadyOpen and leaves no session; reopenNotesSession
// then opens with the refused call's signature. openUserProfile refuses a 64-character password
// with kValueTooLong and, once the session is closed, returns kSettingsNoSession.
TEST_F(SessionBeginTest, OpeningTwiceDestroysTheFirstSession) {
  seedDefault();
  ASSERT_EQ(openNotesSession("One", nullptr), 0);
  EXPECT_EQ(openNotesSession("Two", nullptr), kSessionAlreadyOpen);
  EXPECT_EQ(currentSession(), nullptr);
  ASSERT_EQ(reopenNotesSession(nullptr), 0);
  EXPECT_EQ(currentSession()->defaultSignature(), "Two");
  EXPECT_EQ(openUserProfile(kServer, std::string(64, 'p').c_str(), true), kValueTooLong);
  closeNotesSession();
  EXPECT_EQ(openUserProfile(kServer, "", false), kSettingsNoSession);
}

// For a null parent, showSettingsDialog returns -1 without calling the installed dialog; with a
// parent it calls it once and returns 0. The previous dialog is reinstalled at the end.
TEST_F(SessionBeginTest, SettingsDialogNeedsAParent) {
  int shown = 0;
  auto previous =
      installSettingsDialog([&](win::HMODULE, win::HMODULE, win::HWND, const char16_t*) { ++shown; });
  EXPECT_EQ(showSettingsDialog(nullptr, u"changed"), -1);
  EXPECT_EQ(showSettingsDialog(kParent, u"changed"), 0);
  EXPECT_EQ(shown, 1);
  installSettingsDialog(previous);
}

}  // namespace
}  // namespace qvnotes::test
