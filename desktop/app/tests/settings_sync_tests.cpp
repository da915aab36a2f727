// Refresh, apply and close from the main dialog's buttons, the sent-items
// check, and every way of closing the program.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "pages/advanced_page.h"
#include "ui/user_input.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// Adds to AppTest what these tests share: a way to mark a page as changed and a way to slice the
// server's call log, so a test checks only the calls one button caused.
class Settings : public AppTest {
 protected:
  // A change on the Filters page: apply then sends its rules.
  void changeFilters() { controller().filtersPC().page()->setModified(true); }
  // The calls after start-up.
  std::vector<std::string> callsSince(std::size_t start) const {
    // start is a size taken from calls before the action. The cast turns that size_t into the
    // iterator's signed difference. For example, with 20 calls logged at start-up, only entries 20
    // onward are returned.
    return {server().calls.begin() + static_cast<long>(start), server().calls.end()};
  }
  // The const overload reaches the writable server() through const_cast, so callsSince can stay
  // const. The using line keeps AppTest's own server() visible, because declaring a server() here
  // would otherwise hide it.
  const TestServerControl& server() const { return const_cast<Settings*>(this)->_folder.server(); }
  using AppTest::server;
};

TEST_F(Settings, ChangesEnableRefreshAndApplyAndApplyWritesInOrder) {
  // A nonzero PIN: even though one exists, the expected call list holds no setPIN.
  server().pin = 0x1234;
  std::vector<std::string> calls;
  bool enabledAfterChange = false;
  // Starts true so that the test fails if the lambda never reaches the check that clears it.
  bool enabledAfterApply = true;
  EXPECT_EQ(
      runApp([&](ui::Dialog& dialog) {
        changeFilters();
        enabledAfterChange = dialog.control(kIdRefresh).isEnabled() && dialog.control(kIdApply).isEnabled();
        // Taken after the change and before the click, so only the calls Apply makes are compared.
        const std::size_t start = server().calls.size();
        EXPECT_TRUE(ui::input::click(dialog, kIdApply));
        calls = callsSince(start);
        // OR: either button still enabled after a successful apply fails the test.
        enabledAfterApply = dialog.control(kIdRefresh).isEnabled() || dialog.control(kIdApply).isEnabled();
      }),
      0);
  EXPECT_TRUE(enabledAfterChange);
  EXPECT_FALSE(enabledAfterApply);
  // The PIN read at logon is not written back: another desktop may have
  // stored a newer one since.
  EXPECT_EQ(calls, (std::vector<std::string>{"checkMailServerReady", "setFilters", "commitSettings"}));
  // A successful apply raises no message box at all.
  EXPECT_TRUE(_driver.messageBoxes().empty());
}

TEST_F(Settings, AFailingComponentStopsTheApplyBeforeTheCommit) {
  // A fixed result rather than a queued one, so every setFilters call answers 7.
  server().results["setFilters"] = 7;
  bool stillChanged = false;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              changeFilters();
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              // Read inside the lambda, because the flag is cleared just below so that closing
              // does not ask about pending changes.
              stillChanged = controller().settingsChanged();
              // The changes are still pending: drop them for the close.
              controller().setSettingsChanged(false);
            }),
            0);
  EXPECT_TRUE(stillChanged);
  // The log line carries the component's name and the scripted code 7.
  EXPECT_TRUE(logged("LM_1052\tApplying settings failed for component filters.  Error code: 7"));
  EXPECT_FALSE(server().called("commitSettings"));
  // One box tells of the failure.
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(2105)});
}

TEST_F(Settings, RefreshReloadsEveryPageAndReportsTheFailingOne) {
  std::vector<std::string> calls;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              controller().setSettingsChanged(true);
              // Queued before the click, so the question that Refresh raises about pending changes
              // gets this answer.
              _driver.answerMessageBox(ui::IDCANCEL);  // keep the changes
              EXPECT_TRUE(ui::input::click(dialog, kIdRefresh));
              EXPECT_TRUE(controller().settingsChanged());

              _driver.answerMessageBox(ui::IDOK);  // discard them
              const std::size_t start = server().calls.size();
              EXPECT_TRUE(ui::input::click(dialog, kIdRefresh));
              calls = callsSince(start);
              EXPECT_FALSE(controller().settingsChanged());

              // Without changes Refresh is disabled, as after start-up.
              EXPECT_FALSE(ui::input::click(dialog, kIdRefresh));
              controller().setSettingsChanged(true);
              _driver.answerMessageBox(ui::IDOK);
              // Queued, so only the first getFilters of this refresh answers 9: the filters page
              // fails while the other pages still reload.
              server().queued["getFilters"] = {9};
              EXPECT_TRUE(ui::input::click(dialog, kIdRefresh));
              // Cleared so that the close at the end of the run raises no question.
              controller().setSettingsChanged(false);
            }),
            0);
  // Without a PIN the empty signature becomes the default one, written at once.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "checkMailServerReady", "refreshSettings", "getPIN", "getSyncSentItemsCapable",
                       "getRedirectionEnabled", "getAutoSignature", "setAutoSignature", "getFilters",
                       "getKeyExpirationNotificationEnabled", "getOverrideAddress", "getEmailAddress",
                       "getEmailAddress", "getRedirectInboxOnly", "getSaveInSentItems"}));
  // Three 2102 boxes, one for each refresh made while changes were pending, then 2103 for the
  // failing filters page.
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(2102), text(2102), text(2102), text(2103)}));
  EXPECT_TRUE(logged("LM_1049\tfilters controller failed to refresh.  Error code: 9"));
}

TEST_F(Settings, TheMailServerIsAskedUntilReadyOrTheUserGivesUp) {
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              changeFilters();
              // Not ready, then busy, then an unknown answer: each asks the user.
              server().queued["checkMailServerReady"] = {-106, 13, 5, 0};
              _driver.answerMessageBox(ui::IDRETRY);
              _driver.answerMessageBox(ui::IDRETRY);
              _driver.answerMessageBox(ui::IDRETRY);
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              EXPECT_TRUE(server().called("commitSettings"));

              changeFilters();
              // One busy answer followed by Cancel stops the apply before the commit, so the
              // commit count stays at 1.
              server().queued["checkMailServerReady"] = {13};
              _driver.answerMessageBox(ui::IDCANCEL);
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              EXPECT_EQ(server().count("commitSettings"), 1);
              controller().setSettingsChanged(false);
            }),
            0);
  // Traced: -106 and 5 each show 2126, and 13 shows 2134. The second apply's single 13 adds the
  // last 2134.
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(2126), text(2134), text(2126), text(2134)}));
  EXPECT_TRUE(logged("LM_1048\tMail server is not ready."));
}

struct CloseCase;
// Declared ahead so that gtest prints a failing case by its name through PrintTo, found by lookup
// in this namespace.
void PrintTo(const CloseCase& c, std::ostream* os);
struct CloseCase {
  const char* name;
  ui::input::Result (*action)(ui::Dialog&);
  // answer is given to the first box, the pending-changes question. applied means commitSettings
  // must be called. closed means the first action alone ends the dialog and the session.
  int answer;  // to the pending-changes question
  bool applied;
  bool closed;
};

// Wraps the Close click in the same signature as pressEscape and close, so all three fit the
// action pointer.
ui::input::Result closeButton(ui::Dialog& d) { return ui::input::click(d, kIdClose); }

class Closing : public AppTest, public ::testing::WithParamInterface<CloseCase> {};

// Every way out asks about pending changes, and Cancel keeps the program.
TEST_P(Closing, AsksAboutPendingChanges) {
  const CloseCase& c = GetParam();
  bool openAfter = false;
  bool sessionOpenAfter = false;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              controller().filtersPC().page()->setModified(true);
              _driver.answerMessageBox(c.answer);
              EXPECT_TRUE(c.action(dialog));
              openAfter = dialog.isOpen() && !dialog.hasEnded();
              sessionOpenAfter = controller().sessionOpen();
              // When Cancel kept the program open, a second close answered with IDNO ends it.
              // runApp then returns 0 and the later checks still run.
              if (openAfter) {
                _driver.answerMessageBox(ui::IDNO);  // now close without applying
                EXPECT_TRUE(closeButton(dialog));
              }
            }),
            0);
  // front(): only the first box is the pending-changes question; the Cancel cases raise a second
  // one.
  EXPECT_EQ(boxTexts().front(), text(2118));
  EXPECT_EQ(openAfter, !c.closed);
  EXPECT_EQ(sessionOpenAfter, !c.closed);
  EXPECT_EQ(server().called("commitSettings"), c.applied);
  // Whichever way the program ends, the session is ended, and the link is started once and stopped
  // once.
  EXPECT_TRUE(server().called("sessionEnd"));
  EXPECT_EQ(link().calls, (std::vector<std::string>{"start", "stop"}));
}

const CloseCase kCloses[] = {
    {"ButtonYes", &closeButton, ui::IDYES, true, true},
    {"ButtonNo", &closeButton, ui::IDNO, false, true},
    {"ButtonCancel", &closeButton, ui::IDCANCEL, false, false},
    {"EscapeYes", &ui::input::pressEscape, ui::IDYES, true, true},
    {"EscapeCancel", &ui::input::pressEscape, ui::IDCANCEL, false, false},
    {"TitleBarNo", &ui::input::close, ui::IDNO, false, true},
    {"TitleBarCancel", &ui::input::close, ui::IDCANCEL, false, false},
};
// The name lambda gives each instance its case name, e.g.
// Ways/Closing.AsksAboutPendingChanges/EscapeYes.
INSTANTIATE_TEST_SUITE_P(Ways, Closing, ::testing::ValuesIn(kCloses),
                         [](const auto& info) { return std::string(info.param.name); });
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

TEST_F(Settings, EnterDoesNotEndTheProgram) {
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              (void)ui::input::pressEnter(dialog);
              EXPECT_FALSE(dialog.hasEnded());
              EXPECT_TRUE(controller().sessionOpen());
            }),
            0);
}

struct SentItemsCase;
void PrintTo(const SentItemsCase& c, std::ostream* os);
struct SentItemsCase {
  const char* name;
  // stored holds the capability bytes the server hands out; pin and serverCapable feed the server
  // script. textId is the text the page must show, and parsed tells whether the parsing log line
  // must appear.
  std::vector<std::uint8_t> stored;
  std::uint32_t pin;
  bool serverCapable;
  int textId;
  bool parsed;
};

class SentItems : public AppTest, public ::testing::WithParamInterface<SentItemsCase> {};

TEST_P(SentItems, TheAdvancedPageTellsWhetherSentItemsGoAlong) {
  const SentItemsCase& c = GetParam();
  server().storedCapabilities = c.stored;
  server().pin = c.pin;
  server().syncSentItemsCapable = c.serverCapable;
  std::u16string shown;
  EXPECT_EQ(runApp([&](ui::Dialog&) {
              // The cast relies on the advanced controller's page being an AdvancedPage.
              shown = static_cast<AdvancedPage*>(controller().advancedPC().page())->sentItemsText();
            }),
            0);
  EXPECT_EQ(shown, text(c.textId));
  EXPECT_TRUE(logged("LM_0194\tChecking to see if device supports Sent Items Redirection."));
  EXPECT_TRUE(logged("LM_0195\tRetrieving device capabilities."));
  // Compared with EXPECT_EQ so that a parse must happen exactly when the case says.
  EXPECT_EQ(logged("LM_0196\tParsing string of device capabilities."), c.parsed);
}

// Only the parsed cases depend on the bytes and the server together. With no PIN or no stored
// bytes the parse is skipped and 2510 is shown.
const SentItemsCase kSentItems[] = {
    {"DeviceAndServerAgree", {0x0C, 0x01, 0x01}, 7, true, 2510, true},
    {"DeviceCannot", {0x0C, 0x01, 0x00}, 7, true, 2509, true},
    {"DeviceSilent", {0x06, 0x01, 0x01}, 7, true, 2509, true},
    {"ServerCannot", {0x0C, 0x01, 0x01}, 7, false, 2509, true},
    {"NoPinYet", {0x0C, 0x01, 0x00}, 0, true, 2510, false},
    {"NoCapabilitiesKept", {}, 7, true, 2510, false},
};
INSTANTIATE_TEST_SUITE_P(Capabilities, SentItems, ::testing::ValuesIn(kSentItems),
                         [](const auto& info) { return std::string(info.param.name); });
void PrintTo(const SentItemsCase& c, std::ostream* os) { *os << c.name; }

}  // namespace
}  // namespace qvtest
