// The server session's start: sessionBegin's results, the first refresh, the
// IT policy, the desktop directives and what start-up reads from the server.
#include <gtest/gtest.h>

#include <ostream>

#include "app_fixture.h"
#include "pages/advanced_page.h"
#include "plugins/directives_language.h"
#include "qvlog/RegistryKey.h"
#include "ui/user_input.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// Declared ahead of the struct so that gtest prints a case by its name; the definition follows the
// instantiation below.
struct BeginCase;
void PrintTo(const BeginCase& c, std::ostream* os);
struct BeginCase {
  const char* name;
  // What sessionBegin returns, one value per call in order; the test expects exactly as many calls
  // as values.
  std::deque<int> results;
  // Given in order, one for each retry box the run shows.
  std::deque<int> answers;  // to the retry box
  int textId;               // the box of the failure; 0: none
  // Whether the program got as far as a 0 exit, which is also when sessionEnd is expected.
  bool started;
};

class SessionBegin : public AppTest, public ::testing::WithParamInterface<BeginCase> {};

// Traced for RetriedTwice: the results -107, -107, 0 bring two retry boxes (text 2132), both
// answered IDRETRY, and no failure box, so two boxes, three calls, exit 0 and a session that is
// ended.
TEST_P(SessionBegin, ResultsAreToldApart) {
  const BeginCase& c = GetParam();
  server().queued["sessionBegin"] = c.results;
  for (int answer : c.answers) _driver.answerMessageBox(answer);
  const int exitCode = runApp();
  // A session that did not begin ends the program with 1, whatever the reason.
  EXPECT_EQ(exitCode, c.started ? 0 : 1);
  EXPECT_EQ(server().count("sessionBegin"), static_cast<int>(c.results.size()));
  const int retries = static_cast<int>(c.answers.size());
  // One box per retry answer plus the failure's own box if there is one: RetryCancelled has one
  // answer and textId 0, so one box.
  ASSERT_EQ(static_cast<int>(_driver.messageBoxes().size()), retries + (c.textId != 0 ? 1 : 0));
  for (int i = 0; i < retries; ++i)
    EXPECT_EQ(_driver.messageBoxes()[static_cast<std::size_t>(i)].text, text(2132));
  if (c.textId != 0) {
    EXPECT_EQ(_driver.messageBoxes().back().text, text(c.textId));
  }
  // LM_1008 is expected only when the session did not start.
  EXPECT_EQ(logged("LM_1008\tsessionBegin returned (qvResult):"), !c.started);
  // A session that never opened is not ended.
  EXPECT_EQ(server().called("sessionEnd"), c.started);
}

// Going by the table, only -107 brings the retry box; -10 ends with no box at all, and -101 and an
// unlisted result such as -42 share the text 2128.
const BeginCase kBegins[] = {
    {"RetriedTwice", {-107, -107, 0}, {ui::IDRETRY, ui::IDRETRY}, 0, true},
    {"RetryCancelled", {-107}, {ui::IDCANCEL}, 0, false},
    {"CancelledByTheUser", {-10}, {}, 0, false},
    {"PasswordTooLong", {-105}, {}, 2127, false},
    {"NoLocaleModule", {-104}, {}, 2130, false},
    {"ProfileFailed", {-103}, {}, 2131, false},
    {"AccountDisabled", {-101}, {}, 2128, false},
    {"AnyOther", {-42}, {}, 2128, false},
};
INSTANTIATE_TEST_SUITE_P(Results, SessionBegin, ::testing::ValuesIn(kBegins),
                         [](const auto& info) { return std::string(info.param.name); });
void PrintTo(const BeginCase& c, std::ostream* os) { *os << c.name; }

class SessionStart : public AppTest {};

// refreshSettings answering 100 ends the run with 1 and box 2108 before the link is used at all.
TEST_F(SessionStart, ANewProfileRequestClearsTheProfileAndEndsTheSession) {
  server().queued["refreshSettings"] = {100};
  qvlog::RegistryKey exchange(true, "Software\\Korvane\\QVConfig\\Servers\\Exchange");
  exchange.writeString("ProfileName", "Outlook");
  EXPECT_EQ(runApp(), 1);
  EXPECT_TRUE(boxShown(2108));
  // The default "missing" tells an emptied value from a removed one: the name is expected to stay,
  // emptied.
  EXPECT_STREQ(exchange.readString("ProfileName", "missing"), "");
  EXPECT_TRUE(server().called("sessionEnd"));
  EXPECT_TRUE(link().calls.empty());
}

// A refresh answering 200 is the only case here with exit -1 rather than 1.
TEST_F(SessionStart, ALostNetworkEndsTheSessionAndTheProgram) {
  server().queued["refreshSettings"] = {200};
  EXPECT_EQ(runApp(), -1);
  EXPECT_TRUE(boxShown(2139));
  EXPECT_TRUE(logged("LM_1042\tCan no longer connect to network. Exiting program."));
  EXPECT_TRUE(server().called("sessionEnd"));
}

// Any other refresh result, 5 here, is logged with its code and a box, and start still completes
// with exit 0.
TEST_F(SessionStart, OtherRefreshFailuresAreReportedAndStartGoesOn) {
  server().queued["refreshSettings"] = {5};
  EXPECT_EQ(runApp([&](ui::Dialog&) { EXPECT_TRUE(controller().startCompleted()); }), 0);
  EXPECT_TRUE(boxShown(2103));
  EXPECT_TRUE(logged("LM_1047\tFailed to refresh mail server.  Error code: 5"));
  EXPECT_FALSE(logged("LM_1049"));
}

// The policy text is shown as given, in the only box of the run, with the program's caption 2000.
TEST_F(SessionStart, TheItPolicyTextIsShownAsAWarning) {
  server().itPolicyText = "Your device must be locked with a password.";
  EXPECT_EQ(runApp(), 0);
  ASSERT_EQ(_driver.messageBoxes().size(), 1u);
  EXPECT_EQ(_driver.messageBoxes()[0].text, u"Your device must be locked with a password.");
  EXPECT_EQ(_driver.messageBoxes()[0].caption, text(2000));
  EXPECT_EQ(_driver.messageBoxes()[0].icon, "warning");
}

// The six stored bytes come back unchanged and in order from the controller's device capabilities.
TEST_F(SessionStart, StoredCapabilitiesSeedTheDeviceBook) {
  server().storedCapabilities = {0x06, 0x01, 0x02, 0x0C, 0x01, 0x01};
  EXPECT_EQ(runApp([&](ui::Dialog&) {
              const std::uint8_t* raw = nullptr;
              int count = 0;
              controller().deviceCapabilities().getRawCapabilities(&raw, &count);
              ASSERT_EQ(count, 6);
              EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + count), server().storedCapabilities);
            }),
            0);
}

// Slots 39 and 44 left empty: each absence is logged as LM_1062 and the sent-items text falls back
// to 2509.
TEST_F(SessionStart, SlotsOutsideTheRuleMayBeMissing) {
  // No stored capabilities and no sent-items capability: logged, start goes on.
  server().nullSlots = {39, 44};
  std::u16string sentItems;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(controller().startCompleted());
              // The cast takes the advanced page controller's page to be an AdvancedPage.
              sentItems = static_cast<AdvancedPage*>(controller().advancedPC().page())->sentItemsText();
            }),
            0);
  EXPECT_TRUE(logged("LM_1062\tThe server module does not provide getStoredDeviceCapabilities."));
  EXPECT_TRUE(logged("LM_1062\tThe server module does not provide getSyncSentItemsCapable."));
  EXPECT_EQ(sentItems, text(2509));
}

// Without slot 46 the program stops with 1 and box 2148 before sessionBegin is ever called.
TEST_F(SessionStart, NoDirectivesEndTheProgramWithAMessage) {
  server().nullSlots = {46};
  EXPECT_EQ(runApp(), 1);
  EXPECT_TRUE(boxShown(2148));
  EXPECT_FALSE(server().called("sessionBegin"));
}

struct PermitCase;
void PrintTo(const PermitCase& c, std::ostream* os);
struct PermitCase {
  const char* name;
  // 1-based, so the test clears permits[permit - 1]: permit 5 is index 4.
  int permit;  // 1-based; the others stay set
  int textId;
  const char* logLine;
  int exitCode;
  bool connectShown;
};

class Permits : public AppTest, public ::testing::WithParamInterface<PermitCase> {};

TEST_P(Permits, EachMissingPermitIsToldOnce) {
  const PermitCase& c = GetParam();
  server().permits[static_cast<std::size_t>(c.permit - 1)] = false;
  bool connectShown = false;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              // Checked only while the dialog is open; if it is not, connectShown keeps its false.
              if (dialog.isOpen()) connectShown = dialog.control(kIdConnect).isVisible();
            }),
            c.exitCode);
  ASSERT_EQ(_driver.messageBoxes().size(), 1u);
  EXPECT_EQ(_driver.messageBoxes()[0].text, text(c.textId));
  EXPECT_TRUE(logged(c.logLine));
  EXPECT_EQ(connectShown, c.connectShown);
  EXPECT_TRUE(server().called("sessionEnd"));
}

// Permit 1 ends the program with -1 and no connect button; permit 5 runs on with 0 but hides
// connect; permit 7 only disables the calendar and keeps connect shown.
const PermitCase kPermits[] = {
    {"RunRefused", 1, 2142, "LM_1043\tDesktop directive permit-run is false - program exiting.", -1, false},
    {"NoProvisioning", 5, 2143, "LM_1044\tDesktop directive permit-sb-inject is false, cannot provision.", 0,
     false},
    {"NoCalendar", 7, 2144, "LM_1045\tDesktop directive permit-otac-enable is false, calendar is disabled.",
     0, true},
};
INSTANTIATE_TEST_SUITE_P(Directives, Permits, ::testing::ValuesIn(kPermits),
                         [](const auto& info) { return std::string(info.param.name); });
void PrintTo(const PermitCase& c, std::ostream* os) { *os << c.name; }

class AppTest_UserMessageWithoutPermitRun : public AppTest {};

class UserMessage : public AppTest {
 protected:
  // Runs the program once, acknowledging the message when it shows (or not).
  void runWithMessage(const std::string& message, bool acknowledge) {
    // Each run gets a reset server and a new DesktopApp, while the driver and the registry carry
    // over, so shownCount counts across every run of a test.
    server().reset();
    server().hasUserMessage = true;
    server().userMessage = message;
    _driver.whenShown(kDirectivesMessageTemplate, [acknowledge](ui::Dialog& d) {
      if (acknowledge) {
        EXPECT_TRUE(ui::input::click(d, kIdDirectivesAcknowledge));
      }
      // OK closes the dialog whether or not it was acknowledged first.
      EXPECT_TRUE(ui::input::click(d, ui::IDOK));
    });
    _app = std::make_unique<DesktopApp>(options());
    EXPECT_EQ(runApp(), 0);
  }
  int shownCount() const {
    int n = 0;
    for (int id : _driver.shownDialogs()) n += id == kDirectivesMessageTemplate ? 1 : 0;
    return n;
  }
};

// Traced: unacknowledged, the text is stored with the flag false; the same text acknowledged shows
// again (2) and sets the flag; the same text in capitals is not shown (still 2); a new text shows
// once more (3).
TEST_F(UserMessage, IsShownUntilAcknowledgedAndAgainWhenItChanges) {
  qvlog::RegistryKey machine(false, "Software\\Korvane\\QVConfig");
  runWithMessage("Please call the help desk.", false);
  EXPECT_EQ(shownCount(), 1);
  EXPECT_FALSE(machine.readBool("UserMessageFlag", true));
  EXPECT_STREQ(machine.readString("UserMessageText", ""), "Please call the help desk.");

  runWithMessage("Please call the help desk.", true);
  EXPECT_EQ(shownCount(), 2);
  EXPECT_TRUE(machine.readBool("UserMessageFlag", false));

  runWithMessage("PLEASE CALL THE HELP DESK.", true);  // the same text
  EXPECT_EQ(shownCount(), 2);
  runWithMessage("The server moves on Monday.", false);
  EXPECT_EQ(shownCount(), 3);
  // With a message the permits' own boxes are left out.
  EXPECT_TRUE(_driver.messageBoxes().empty());
}

// With permit-run false the acknowledge control is disabled, its click fails, and the program ends
// with -1 as a refused run does.
TEST_F(AppTest_UserMessageWithoutPermitRun, CannotBeAcknowledged) {
  server().hasUserMessage = true;
  server().userMessage = "Call the help desk.";
  server().permits[0] = false;
  bool enabled = true;
  _driver.whenShown(kDirectivesMessageTemplate, [&](ui::Dialog& d) {
    enabled = d.control(kIdDirectivesAcknowledge).isEnabled();
    EXPECT_FALSE(ui::input::click(d, kIdDirectivesAcknowledge));
    EXPECT_TRUE(ui::input::click(d, ui::IDOK));
  });
  EXPECT_EQ(runApp(), -1);
  EXPECT_FALSE(enabled);
  // The default true means a false read is a flag written as false, not one left absent.
  EXPECT_FALSE(qvlog::RegistryKey(false, "Software\\Korvane\\QVConfig").readBool("UserMessageFlag", true));
}

// "en" and the empty tag both give 0, while "en-us" and "en-GB" give 9: a bare language is not
// taken for its regional forms.
TEST(DirectivesLanguage, TagsMapCaseInsensitively) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"en-us", 9},    {"EN-US", 9},    {"en-GB", 9},    {"en", 0},       {"fr", 12}, {"zh-TW", 1028},
      {"zh-cn", 2052}, {"pt-pt", 2070}, {"pt-BR", 1046}, {"nl-nl", 1043}, {"ja", 17}, {"", 0},
  };
  for (const auto& [tag, id] : cases) EXPECT_EQ(directivesLanguageFor(tag), id) << tag;
}

}  // namespace
}  // namespace qvtest
