// What the program does when the link refuses a request or the handheld stops
// the calendar load, what it tells the link at the end of a device session and
// how far a load cut short got: the test link plug-in answers or refuses each
// request as the test scripts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <ostream>
#include <string>

#include "connect_fixture.h"
#include "controllers/link_callbacks.h"
#include "dialogs/key_generation_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/window_messages.h"
#include "ui/dialog.h"

namespace qvtest {
namespace {

using namespace qvconfig;

int boxesWith(const std::vector<std::u16string>& texts, const std::u16string& wanted) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), wanted));
}

// --- The desktop data ---------------------------------------------------------

struct RefusalCase {
  const char* name;
  int result;  // the link's answer to the desktop-data request
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DesktopDataRefused : public ScriptedLinkTest, public ::testing::WithParamInterface<RefusalCase> {};

// The handheld never got the desktop data: the user is told the transaction
// failed, and the pages are read again.
TEST_P(DesktopDataRefused, ShowsTheFailureBoxAndRefreshes) {
  const RefusalCase& c = GetParam();
  script(1, replying(capabilitiesReply(kDevicePin)));
  script(2, refusing(c.result));
  int refreshesBefore = 0;
  (void)runApp([&](ui::Dialog& main) {
    refreshesBefore = server().count("refreshSettings");
    EXPECT_TRUE(connectOnce(main));
  });
  EXPECT_EQ(linkCalls("ioctl(2)"), 1);
  EXPECT_EQ(boxesWith(boxTexts(), text(2116)), 1);
  EXPECT_FALSE(boxShown(2147));
  EXPECT_TRUE(logged("LM_2029\tioctl command failed in the link layer. ioctl function returned: " +
                     std::to_string(c.result)));
  EXPECT_GT(server().count("refreshSettings"), refreshesBefore);
  // Nothing was written to the handheld, so the server has no outcome to hear.
  EXPECT_TRUE(server().transactionOutcomes.empty());
  EXPECT_EQ(linkCalls("done(1)"), 0);
  EXPECT_FALSE(controller().transactionRunning());
}

INSTANTIATE_TEST_SUITE_P(Refusals, DesktopDataRefused,
                         ::testing::Values(RefusalCase{"NotConnected", 1}, RefusalCase{"Busy", -2}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The end of the session -----------------------------------------------------

struct SessionCase {
  const char* name;
  bool calendarAllowed;           // the IT policy allows the calendar: a bulk load follows
  int entries;                    // calendar entries, one block each
  std::vector<int> blockAnswers;  // the link's answer to each calendar-block request
  int blocksSent;
  bool endRequest;
  int box;
  const char* told;  // what the link hears at the end
  std::vector<int> calendarSync;
  std::deque<int> commits;  // the mail system's answers to the commits of the transaction
};
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class SessionOutcome : public ScriptedLinkTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionOutcome, TheLinkHearsWhetherTheSessionSucceeded) {
  const SessionCase& c = GetParam();
  server().allowOtaCalendar = c.calendarAllowed;
  server().queued["commitSettings"] = c.commits;
  server().results["initializeCalendar"] = c.entries;
  for (int i = 0; i < c.entries; ++i) server().calendarBlocks.push_back(calendarEntry());
  script(1, replying(capabilitiesReply(kDevicePin)));
  script(2);
  script(4, replying(controlReply()));
  for (int answer : c.blockAnswers) script(3, answer == 0 ? replying(controlReply()) : refusing(answer));
  script(5, replying(controlReply()));

  runConnect();

  EXPECT_EQ(controller().blocksSent(), c.blocksSent);
  EXPECT_EQ(linkCalls("ioctl(3)"), static_cast<int>(c.blockAnswers.size()));
  EXPECT_EQ(server().count("getNextCicalBlock"), static_cast<int>(c.blockAnswers.size()));
  EXPECT_EQ(linkCalls("ioctl(5)"), c.endRequest ? 1 : 0);
  EXPECT_EQ(boxesWith(boxTexts(), text(c.box)), 1);
  EXPECT_FALSE(boxShown(c.box == 2147 ? 2116 : 2147));
  const std::string other = std::string(c.told) == "done(1)" ? "done(0)" : "done(1)";
  EXPECT_EQ(linkCalls(c.told), 1);
  EXPECT_EQ(linkCalls(other), 0);
  EXPECT_EQ(server().calendarSyncSet, c.calendarSync);
  EXPECT_FALSE(controller().transactionRunning());
  EXPECT_FALSE(controller().bulkLoadRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionOutcome,
    ::testing::Values(SessionCase{"WithoutBulkLoad", false, 1, {}, 0, false, 2147, "done(1)", {0}, {}},
                      SessionCase{"CompleteBulkLoad", true, 2, {0, 0}, 2, true, 2147, "done(1)", {0, 3}, {}},
                      // Refused as not connected: not counted, and the load ends there.
                      SessionCase{"SecondBlockRefused", true, 3, {0, 1}, 1, false, 2116, "done(0)", {0}, {}},
                      SessionCase{"FirstBlockRefused", true, 2, {1}, 0, false, 2116, "done(0)", {0}, {}},
                      // Every block reached the handheld, but the mail system did
                      // not take the end of the load: no end request, a failure.
                      SessionCase{
                          "FinalCommitFails", true, 2, {0, 0}, 2, false, 2116, "done(0)", {0, 3}, {0, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The bulk load's own failures ------------------------------------------------

struct LoadRequestRefusal {
  const char* name;
  int command;  // the request the link refuses: begin (4) or end (5) of the load
  int blockRequests;
  const char* logLine;
};
void PrintTo(const LoadRequestRefusal& c, std::ostream* os) { *os << c.name; }

class LoadRequestRefused : public ScriptedLinkTest,
                           public ::testing::WithParamInterface<LoadRequestRefusal> {};

TEST_P(LoadRequestRefused, EndsTheTransactionWithTheFailureBox) {
  const LoadRequestRefusal& c = GetParam();
  server().results["initializeCalendar"] = 1;
  server().calendarBlocks.push_back(calendarEntry());
  script(1, replying(capabilitiesReply(kDevicePin)));
  script(2);
  script(4, c.command == 4 ? refusing(1) : replying(controlReply()));
  script(3, replying(controlReply()));
  script(5, refusing(1));
  runConnect();
  EXPECT_TRUE(logged(c.logLine));
  EXPECT_EQ(linkCalls("ioctl(3)"), c.blockRequests);
  EXPECT_EQ(linkCalls("ioctl(5)"), c.command == 5 ? 1 : 0);
  EXPECT_EQ(boxesWith(boxTexts(), text(2116)), 1);
  EXPECT_FALSE(boxShown(2147));
  EXPECT_FALSE(controller().transactionRunning());
  EXPECT_FALSE(controller().bulkLoadRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LoadRequestRefused,
    ::testing::Values(LoadRequestRefusal{"Begin", 4, 0, "LM_2032\tioctl command failed in the link layer."},
                      LoadRequestRefusal{"End", 5, 1,
                                         "LM_2037\tQVLink call to ioctl function failed. ioctl function "
                                         "failed in the link layer."}),
    [](const auto& info) { return std::string(info.param.name); });

// The handheld answers a block with control state 1: it stopped the load.
// The user hears so in the load's own box, and no end request follows.
TEST_F(ScriptedLinkTest, AHandheldThatStopsTheLoadEndsItWithTheBulkLoadStatusBox) {
  server().results["initializeCalendar"] = 2;
  for (int i = 0; i < 2; ++i) server().calendarBlocks.push_back(calendarEntry());
  script(1, replying(capabilitiesReply(kDevicePin)));
  script(2);
  script(4, replying(controlReply()));
  script(3, replying(controlReply(1)));
  runConnect();
  int statusBoxes = 0;
  for (const auto& box : _driver.messageBoxes()) {
    if (box.caption == u"Bulk Load Status" && box.icon == "warning" &&
        box.text ==
            u"Bulk load transfer failed on device.\nBulk load aborted.\nContinuing with device "
            u"initialization.")
      ++statusBoxes;
  }
  EXPECT_EQ(statusBoxes, 1);
  EXPECT_FALSE(boxShown(2147));
  EXPECT_EQ(linkCalls("ioctl(3)"), 1);
  EXPECT_EQ(linkCalls("ioctl(5)"), 0);
  EXPECT_EQ(linkCalls("done(0)"), 1);
  EXPECT_EQ(server().calendarSyncSet, std::vector<int>{0});
  EXPECT_FALSE(controller().transactionRunning());
}

// A close asked for in the middle of a load says how far it is: the blocks
// sent to the handheld out of the entries the calendar counted.
TEST_F(ScriptedLinkTest, ALoadCutShortSaysHowManyEntriesWereSent) {
  server().results["initializeCalendar"] = 3;
  for (int i = 0; i < 3; ++i) server().calendarBlocks.push_back(calendarEntry());
  script(1, replying(capabilitiesReply(kDevicePin)));
  script(2);
  script(4, replying(controlReply()));
  script(3, replying(controlReply()));
  script(3, neverAnswered());
  std::string wait;
  std::string cutShort;
  _driver.whenShown(kProgressTemplate, [&](ui::Dialog&) {
    ASSERT_TRUE(pumpFor([&] { return controller().blocksSent() == 2; }));
    wait = controller().transactionWait();
    cutShort = controller().transactionCutShort();
    // The link gives up on the unanswered block.
    win::PostMessageW(controller().mainWindow(), WM_LINK_ERROR, kLinkErrorFailed, 0);
    EXPECT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
  });
  runConnect();
  EXPECT_EQ(wait, "the calendar load runs to its end first: 2 of 3 calendar entries sent");
  EXPECT_EQ(cutShort, "the calendar load was cut short: 2 of 3 calendar entries sent");
  EXPECT_TRUE(boxShown(4000));
}

// A second load in one run, cut short, counts its own blocks out of its own
// entries, not on from the first load.
TEST_F(ScriptedLinkTest, ASecondLoadCutShortCountsOnlyItsOwnEntries) {
  server().results["initializeCalendar"] = 3;
  for (int i = 0; i < 3; ++i) server().calendarBlocks.push_back(calendarEntry());
  for (int load = 0; load < 2; ++load) {
    script(1, replying(capabilitiesReply(kDevicePin)));
    script(2);
    script(4, replying(controlReply()));
  }
  for (int i = 0; i < 3; ++i) script(3, replying(controlReply()));
  script(5, replying(controlReply()));
  script(3, neverAnswered());
  std::string wait;
  std::string cutShort;
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(connectOnce(main));
    ASSERT_EQ(controller().blocksSent(), 3);
    ASSERT_TRUE(boxShown(2147));
    server().results["initializeCalendar"] = 2;
    for (int i = 0; i < 2; ++i) server().calendarBlocks.push_back(calendarEntry());
    _driver.whenShown(kProgressTemplate, [&](ui::Dialog&) {
      // This load's first block has gone (counted on from the first load, 4).
      ASSERT_TRUE(pumpFor([&] { return controller().blocksSent() == 1 || controller().blocksSent() > 3; }));
      wait = controller().transactionWait();
      cutShort = controller().transactionCutShort();
      win::PostMessageW(controller().mainWindow(), WM_LINK_ERROR, kLinkErrorFailed, 0);
      EXPECT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
    });
    EXPECT_TRUE(connectOnce(main));
  });
  EXPECT_EQ(wait, "the calendar load runs to its end first: 1 of 2 calendar entries sent");
  EXPECT_EQ(cutShort, "the calendar load was cut short: 1 of 2 calendar entries sent");
  EXPECT_TRUE(boxShown(4000));
}

// --- The handheld pulled out during the load --------------------------------------

struct PullOutCase {
  const char* name;
  int entries;
  int command;        // the request under way when the handheld goes: a block (3) or the end (5)
  bool refusedAfter;  // the link refuses it once the handheld has gone; else its reply comes after
  int blockRequests;
};
void PrintTo(const PullOutCase& c, std::ostream* os) { *os << c.name; }

class PulledOut : public ScriptedLinkTest, public ::testing::WithParamInterface<PullOutCase> {};

// The user hears of the lost handheld once; a refusal or a reply that comes
// after it neither tells it again nor goes on with the load or calls it done.
TEST_P(PulledOut, DuringTheLoadIsToldOnceAndNothingAfterItGoesOn) {
  const PullOutCase& c = GetParam();
  server().results["initializeCalendar"] = c.entries;
  for (int i = 0; i < c.entries; ++i) server().calendarBlocks.push_back(calendarEntry());
  script(1, replying(capabilitiesReply(kDevicePin)));
  script(2);
  script(4, replying(controlReply()));
  if (c.command == 5) script(3, replying(controlReply()));
  TestLinkControl::Request underWay = c.refusedAfter ? refusing(1) : neverAnswered();
  if (c.refusedAfter) {
    // Pulled out while the block is on its way: the program has heard of it
    // before the link refuses the block.
    underWay.meanwhile = [this] {
      std::promise<void> handled;
      win::PostMessageW(controller().mainWindow(), WM_LINK_SIGNAL, 0, 0);
      (void)ui::postTask(controller().mainWindow(), [&handled] { handled.set_value(); });
      EXPECT_EQ(handled.get_future().wait_for(kLostEventLimit), std::future_status::ready);
    };
  }
  script(c.command, std::move(underWay));
  if (!c.refusedAfter) {
    _driver.whenShown(kProgressTemplate, [&](ui::Dialog&) {
      ASSERT_TRUE(pumpFor([&] {
        return c.command == 3 ? controller().blocksSent() == 1 : server().calendarSyncSet.size() == 2;
      }));
      // The handheld goes, and the reply to the request under way is handled after that.
      win::PostMessageW(controller().mainWindow(), WM_LINK_SIGNAL, 0, 0);
      win::PostMessageW(
          controller().mainWindow(),
          c.command == 3 ? WM_LINK_BULK_LOAD_LOAD_COMPLETED : WM_LINK_CICAL_BULK_LOAD_END_COMPLETED, 0, 0);
      EXPECT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
    });
  }
  (void)runApp([&](ui::Dialog& main) {
    EXPECT_TRUE(connectOnce(main));
    // The block's thread has handed over what it had to say about the block.
    EXPECT_TRUE(pumpFor([] { return logged("LM_0252\tEnd of MAIN_DIALOG::doAnotherBulkLoadLoad()."); }));
    (void)_driver.pumpUntilIdle();
  });
  EXPECT_TRUE(logged("LM_2003\tDevice is not connected. Stopping transaction."));
  EXPECT_EQ(boxesWith(boxTexts(), text(2116)), 1);
  EXPECT_FALSE(boxShown(2147));
  EXPECT_EQ(linkCalls("done(1)"), 0);
  EXPECT_EQ(linkCalls("ioctl(3)"), c.blockRequests);
  EXPECT_EQ(linkCalls("ioctl(5)"), c.command == 5 ? 1 : 0);
  EXPECT_FALSE(controller().transactionRunning());
  EXPECT_FALSE(controller().bulkLoadRunning());
}

INSTANTIATE_TEST_SUITE_P(Loads, PulledOut,
                         ::testing::Values(PullOutCase{"WhileABlockIsSent", 2, 3, true, 1},
                                           PullOutCase{"BeforeABlocksReply", 2, 3, false, 1},
                                           PullOutCase{"BeforeTheEndOfLoadReply", 1, 5, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The device PIN ---------------------------------------------------------------

struct CapabilitiesPinCase {
  const char* name;
  std::uint32_t pin;
  bool keyMade;
};
void PrintTo(const CapabilitiesPinCase& c, std::ostream* os) { *os << c.name; }

class CapabilitiesPin : public ScriptedLinkTest, public ::testing::WithParamInterface<CapabilitiesPinCase> {};

// The completion of the connect request with status 0: without a device PIN
// the transaction stops before a key is offered.
TEST_P(CapabilitiesPin, WithoutADevicePinNoKeyIsOffered) {
  const CapabilitiesPinCase& c = GetParam();
  script(1, neverAnswered());  // the test delivers the completion itself
  _driver.whenShown(kProgressTemplate, [&](ui::Dialog&) {
    win::PostMessageW(controller().mainWindow(), WM_LINK_GET_DEV_CAPS_COMPLETED, 0,
                      static_cast<win::LPARAM>(c.pin));
    EXPECT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
  });
  runConnect();
  const auto& shown = _driver.shownDialogs();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), kKeyGenerationTemplate), c.keyMade ? 1 : 0);
  EXPECT_EQ(server().called("setPendingKey"), c.keyMade);
  if (!c.keyMade) {
    EXPECT_TRUE(
        logged("LM_2004\tAn error was encountered when reading the device capabilities.\tresult: "
               "0\tpin: 0"));
    EXPECT_EQ(linkCalls("cancel"), 1);
    EXPECT_FALSE(server().called("beginDeviceTransaction"));
  }
  EXPECT_FALSE(controller().transactionRunning());
}

INSTANTIATE_TEST_SUITE_P(Pins, CapabilitiesPin,
                         ::testing::Values(CapabilitiesPinCase{"Zero", 0, false},
                                           CapabilitiesPinCase{"TheAccountsHandset", kDevicePin, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A connect request the link refuses ------------------------------------------

struct ConnectRefusalCase {
  const char* name;
  bool afterPassword;  // the refused request is the one carrying the handheld's password
};
void PrintTo(const ConnectRefusalCase& c, std::ostream* os) { *os << c.name; }

class ConnectRefused : public ScriptedLinkTest, public ::testing::WithParamInterface<ConnectRefusalCase> {};

// The reply of a handheld locked with a password, three attempts left.
Bytes lockedCapabilitiesReply() {
  return {0x10, 0x01, 0x07, 0x10, 0x04, 0x21, 0x00, 0x00, 0x0A, 0x00, 0x06,
          0x0A, 0x10, 0x01, 0x02, 0x20, 0x01, 0x03, 0x30, 0x01, 0x00, 0x00};
}

// The request never left: the user is told, no progress stays on screen, no
// transaction is left running, and Connect sends the request again.
TEST_P(ConnectRefused, ClosesTheProgressAndLeavesConnectEnabled) {
  const ConnectRefusalCase& c = GetParam();
  if (c.afterPassword) {
    script(1, replying(lockedCapabilitiesReply()));
    _driver.whenShown(kPasswordTemplate, [](ui::Dialog& d) {
      EXPECT_TRUE(ui::input::type(d, kIdPasswordField, u"secret"));
      EXPECT_TRUE(ui::input::click(d, ui::IDOK));
    });
  }
  script(1, refusing(1));
  bool progressOpen = true;
  bool running = true;
  bool connectEnabled = false;
  int requestsAfterFirst = 0;
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(pumpFor([&] { return main.control(kIdConnect).isEnabled(); }));
    ASSERT_TRUE(ui::input::click(main, kIdConnect));
    ASSERT_TRUE(pumpFor([&] { return boxShown(2109); }));
    progressOpen = controller().progressDialog().isOpen();
    running = controller().transactionRunning();
    connectEnabled = main.control(kIdConnect).isEnabled();
    requestsAfterFirst = linkCalls("ioctl(1)");
    // Nothing scripted now: the link refuses this one as well.
    EXPECT_TRUE(ui::input::click(main, kIdConnect));
  });
  EXPECT_EQ(requestsAfterFirst, c.afterPassword ? 2 : 1);
  EXPECT_FALSE(progressOpen);
  EXPECT_FALSE(running);
  EXPECT_TRUE(connectEnabled);
  EXPECT_EQ(linkCalls("ioctl(1)"), requestsAfterFirst + 1);
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(2109), text(2109)}));  // and no other
  EXPECT_FALSE(logged("LM_0158")) << "no transaction was left running";
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
}

INSTANTIATE_TEST_SUITE_P(Requests, ConnectRefused,
                         ::testing::Values(ConnectRefusalCase{"TheFirst", false},
                                           ConnectRefusalCase{"TheOneWithThePassword", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
