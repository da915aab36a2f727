// The decisions a connect makes on the user's behalf: pending changes
// applied first, whether the calendar is bulk loaded, when a new key is
// made, what is refused, what a failing link reply tells the user, and that
// every secret is wiped after use. The real link over a running qvhandheld.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <ostream>
#include <string>
#include <thread>

#include "connect_fixture.h"
#include "controllers/link_callbacks.h"
#include "dialogs/password_dialog.h"
#include "pages/general_page.h"
#include "pages/security_page.h"
#include "qvconfig/key_store.h"
#include "win/testing/wipe_recorder.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// Position of the first call of `slot` after `from`, or the list's size.
std::size_t callIndex(const std::vector<std::string>& calls, const std::string& slot, std::size_t from = 0) {
  const auto found = std::find(calls.begin() + static_cast<long>(from), calls.end(), slot);
  return static_cast<std::size_t>(found - calls.begin());
}

int connectRequests(const json& state) {
  int count = 0;
  for (const json& request : state.value("requests", json::array())) {
    count += request.value("command", -1) == 1 ? 1 : 0;
  }
  return count;
}

// --- Pending changes ------------------------------------------------------

struct PendingCase {
  const char* name;
  int answer;
  int applyResult;  // setAutoSignature's
  bool provisioned;
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

class PendingChanges : public ConnectTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingChanges, AreAppliedBeforeTheHandheldIsProvisionedOrStopTheConnect) {
  const PendingCase& c = GetParam();
  startHandheld(json::object());
  server().results["setAutoSignature"] = c.applyResult;
  _driver.answerMessageBox(c.answer);
  bool stillChanged = false;
  (void)runApp([&](ui::Dialog& main) {
    EXPECT_TRUE(ui::input::selectPage(main, kGeneralTab));
    EXPECT_TRUE(ui::input::type(main, kIdSignature, u"Mobile"));
    EXPECT_TRUE(connectOnce(main));
    stillChanged = controller().settingsChanged();
    controller().setSettingsChanged(false);  // nothing to ask about at the close
  });
  ASSERT_FALSE(_driver.messageBoxes().empty());
  const ui::MessageBoxRecord& question = _driver.messageBoxes().front();
  EXPECT_EQ(question.text, text(2107));
  EXPECT_EQ(question.buttons, (std::vector<int>{ui::IDOK, ui::IDCANCEL}));
  const std::vector<std::string>& calls = server().calls;
  const json s = state();
  if (c.provisioned) {
    EXPECT_EQ(server().signaturesSet, std::vector<std::string>{"Mobile"});
    // The new settings are stored before the connect request and the desktop data.
    const std::size_t applied = callIndex(calls, "setAutoSignature");
    EXPECT_LT(applied, callIndex(calls, "commitSettings(true)", applied));
    EXPECT_LT(callIndex(calls, "commitSettings(true)", applied), callIndex(calls, "beginDeviceTransaction"));
    EXPECT_EQ(s["services"].size(), 1u);
    EXPECT_TRUE(boxShown(2147));
    EXPECT_FALSE(stillChanged);
  } else {
    EXPECT_TRUE(logged("LM_2011\tChanges made by user were not applied succesfully."));
    EXPECT_EQ(connectRequests(s), 0);
    EXPECT_FALSE(server().called("commitSettings(true)"));
    EXPECT_FALSE(server().called("beginDeviceTransaction"));
    EXPECT_TRUE(stillChanged);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, PendingChanges,
                         ::testing::Values(PendingCase{"Ok", ui::IDOK, 0, true},
                                           PendingCase{"Cancel", ui::IDCANCEL, 0, false},
                                           PendingCase{"OkButTheApplyFails", ui::IDOK, 7, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The calendar decision ------------------------------------------------

struct CalendarCase {
  const char* name;
  json profile;
  bool itPolicyAllows;
  std::uint16_t serverCaps;  // bit 0x400: the policy allows ALP
  std::uint32_t accountPin;  // another than the handheld's: a handset switch
  bool bulkLoaded;
  std::vector<int> calendarSync;  // what setEnableCalendarSync received, in order
  bool calendarEnabled;           // what the desktop data was built with
};

void PrintTo(const CalendarCase& c, std::ostream* os) { *os << c.name; }

class CalendarDecision : public ConnectTest, public ::testing::WithParamInterface<CalendarCase> {};

TEST_P(CalendarDecision, FollowsTheDevicePolicyAndAlp) {
  const CalendarCase& c = GetParam();
  startHandheld(c.profile);
  server().allowOtaCalendar = c.itPolicyAllows;
  server().sbappdataCaps = c.serverCaps;
  server().pin = c.accountPin;
  server().results["initializeCalendar"] = 1;
  server().calendarBlocks.push_back(calendarEntry());
  _driver.answerMessageBox(ui::IDYES);  // a switch of handsets is accepted
  runConnect();

  EXPECT_TRUE(boxShown(2147));
  const json s = state();
  EXPECT_EQ(s["bulkLoad"]["completed"], c.bulkLoaded ? 1 : 0);
  EXPECT_EQ(s["calendar"].size(), c.bulkLoaded ? 1u : 0u);
  EXPECT_EQ(server().called("initializeCalendar"), c.bulkLoaded);
  EXPECT_EQ(server().calendarSyncSet, c.calendarSync);
  EXPECT_EQ(server().calendarEnabled, c.calendarEnabled);
  EXPECT_EQ(server().transactionOutcomes.back(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalendarDecision,
    ::testing::Values(
        CalendarCase{"BulkLoadEndsWithSyncState3", json::object(), true, 0, kDevicePin, true, {0, 3}, true},
        CalendarCase{
            "ItPolicyForbidsWirelessCalendar", json::object(), false, 0, kDevicePin, false, {0}, false},
        CalendarCase{"AlpAllowedNeedsNoBulkLoad", json::object(), true, 0x400, kDevicePin, false, {}, true},
        CalendarCase{
            "AlpAllowedButNotOnTheDevice", {{"alpBits", 0}}, true, 0x400, kDevicePin, true, {0, 3}, true},
        CalendarCase{"DeviceWithoutBulkLoad",
                     {{"calendar", {{"supportsBulkLoad", false}}}},
                     true,
                     0,
                     kDevicePin,
                     false,
                     {0},
                     false},
        CalendarCase{"DeviceThatDoesNotRequireIt",
                     {{"calendar", {{"requiresBulkLoad", false}}}},
                     true,
                     0,
                     kDevicePin,
                     false,
                     {},
                     true},
        CalendarCase{"AccountOnTheIgnoreList",
                     {{"calendar", {{"ignoreList", {"user@example.com"}}}}},
                     true,
                     0,
                     kDevicePin,
                     false,
                     {},
                     true},
        CalendarCase{"IgnoreListDoesNotCountOnANewHandset",
                     {{"calendar", {{"ignoreList", {"user@example.com"}}}}},
                     true,
                     0,
                     0x1234,
                     true,
                     {0, 3},
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Refusals and failures before the handheld holds anything --------------

// The connect's start reads the device record again and stores the service
// book's name; when either fails the user is told once and the handheld is
// asked nothing.
struct ConnectStartCase {
  const char* name;
  const char* slot;
  std::deque<int> answers;  // the slot's answers from the logon on
  int text;
};
void PrintTo(const ConnectStartCase& c, std::ostream* os) { *os << c.name; }

class ConnectStartFailure : public ConnectTest, public ::testing::WithParamInterface<ConnectStartCase> {};

TEST_P(ConnectStartFailure, EndsTheConnectBeforeTheHandheldIsAsked) {
  const ConnectStartCase& c = GetParam();
  startHandheld(json::object());
  server().pin = 0x1234;  // another handset: a connect that went on would ask about it
  server().queued[c.slot] = c.answers;
  runConnect();
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(c.text)});
  EXPECT_EQ(connectRequests(state()), 0);
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
  EXPECT_FALSE(controller().transactionRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Slots, ConnectStartFailure,
    ::testing::Values(ConnectStartCase{"SettingsUnread", "refreshSettings", {0, 7}, 2103},
                      ConnectStartCase{"PinUnread", "getPIN", {0, 7}, 2103},
                      ConnectStartCase{"KeysUnread", "getKeys", {0, 7}, 2103},
                      ConnectStartCase{"ServiceBookNotStored", "commitSettings(true)", {7}, 2116}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectTest, AHandheldReportingPin0IsRefused) {
  startHandheld({{"pin", 0}});
  runConnect();
  EXPECT_TRUE(boxShown(2141));
  EXPECT_TRUE(logged("LM_2004\tAn error was encountered when reading the device capabilities.\tresult: 748"));
  EXPECT_FALSE(server().called("setPIN"));
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
  EXPECT_TRUE(state()["services"].empty());
  EXPECT_FALSE(boxShown(2147));
}

// The server cannot build the desktop data: the user is told the service is
// not set up, the link session is cancelled and the pages are read again.
TEST_F(ConnectTest, DesktopDataTheServerCannotBuildEndsTheTransaction) {
  startHandheld(json::object());
  server().results["beginDeviceTransaction"] = 5;
  runConnect();
  EXPECT_TRUE(boxShown(2133));
  EXPECT_FALSE(boxShown(2147));
  EXPECT_FALSE(boxShown(2116));
  EXPECT_TRUE(logged("LM_2030\tQVServer call to beginDeviceTransaction function failed."));
  EXPECT_TRUE(state()["services"].empty());
  EXPECT_TRUE(server().transactionOutcomes.empty());
  // The pages are read again after the failure (the connect's start read them too).
  const std::vector<std::string>& calls = server().calls;
  EXPECT_LT(callIndex(calls, "refreshSettings", callIndex(calls, "beginDeviceTransaction")), calls.size());
  EXPECT_FALSE(controller().transactionRunning());
}

// A second Connect while a transaction runs (the button pressed again
// through a queued click) sends nothing.
TEST_F(ConnectTest, ConnectDuringATransactionDoesNothing) {
  startHandheld(json::object());
  _driver.whenShown(kProgressTemplate, [&](ui::Dialog&) { controller().connect(); });
  runConnect();
  EXPECT_TRUE(logged("LM_0158\tTransaction is still occuring. End of MAIN_DIALOG::connect()."));
  EXPECT_EQ(server().count("commitSettings(true)"), 1);
  EXPECT_EQ(connectRequests(state()), 1);
  EXPECT_TRUE(boxShown(2147));
}

// --- Link errors during the bulk load ---------------------------------------

struct LinkErrorCase {
  const char* name;
  int status;
  std::vector<std::uint8_t> reply;
  int text;
  const char* logLine;
};

void PrintTo(const LinkErrorCase& c, std::ostream* os) { *os << c.name; }

class LinkErrors : public ConnectTest, public ::testing::WithParamInterface<LinkErrorCase> {};

// The reply to the begin request goes wrong the way a link reports it; the
// handheld's own late reply is then ignored.
TEST_P(LinkErrors, EndTheTransactionWithTheirBox) {
  const LinkErrorCase& c = GetParam();
  startHandheld(json::object());
  server().results["initializeCalendar"] = 0;
  // The handheld stops before the begin request reaches it and goes on once
  // the link has reported: its own reply comes only after the link's.
  server().meanwhile["initializeCalendar"] = [this] { EXPECT_TRUE(_handheld.pause()); };
  _driver.whenShown(kProgressTemplate, [&](ui::Dialog&) {
    const bool begun = pumpFor([&] { return controller().bulkLoadWatchdog.load(); });
    if (begun) {
      std::thread link([&] {
        (void)bulkLoadStartCallback(&controller().linkCallbacks(), c.status,
                                    c.reply.empty() ? nullptr : c.reply.data(),
                                    static_cast<int>(c.reply.size()));
      });
      link.join();
    }
    _handheld.resume();
    ASSERT_TRUE(begun) << "no begin request";
    EXPECT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
  });
  runConnect();
  bool shown = false;
  for (const auto& box : _driver.messageBoxes()) {
    if (box.text == text(c.text) && box.caption == text(4109) && box.icon == "error") shown = true;
  }
  EXPECT_TRUE(shown);
  EXPECT_TRUE(logged(c.logLine));
  EXPECT_FALSE(boxShown(2147));
  EXPECT_FALSE(boxShown(2116));
  // The desktop data went through; the bulk load then failed.
  EXPECT_EQ(server().transactionOutcomes, (std::vector<bool>{true, false}));
  EXPECT_EQ(state()["bulkLoad"]["completed"], 0);
}

const std::vector<std::uint8_t> kControlBook = {0x10, 0x01, 0x07, 0x10, 0x01, 0x02, 0x20, 0x01, 0x01, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Replies, LinkErrors,
    ::testing::Values(
        LinkErrorCase{"FailedRequest", 1, kControlBook, 4000, "LM_2075\tLink communication failed."},
        LinkErrorCase{"BadControlBook", 0, {0x01}, 4001, "LM_2073\tLink response control book is invalid."},
        LinkErrorCase{"NoBytes", 0, {}, 4002, "LM_2074\tLink response contained no data."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Keys ------------------------------------------------------------------

struct ExpiryCase {
  const char* name;
  bool notify;   // the account asks about expired keys
  bool expired;  // 31 days pass between the two connects
  int answer;    // to the question
  bool asked;
  bool newKey;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }

class KeyExpiry : public ConnectTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(KeyExpiry, AnExpiredKeyIsReplacedWhenTheUserAgrees) {
  const ExpiryCase& c = GetParam();
  startHandheld(json::object());
  server().keyExpiryNotification = c.notify;
  std::string firstKey;
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(connectOnce(main));
    firstKey = server().injectedKeyId;
    if (c.expired) _clock->advance(std::uint64_t{kKeyExpirySeconds} * 1000);
    _driver.cursor().pushDistinct(300);
    _driver.answerMessageBox(c.answer);
    ASSERT_TRUE(connectOnce(main));
  });
  EXPECT_FALSE(firstKey.empty());
  EXPECT_EQ(boxShown(2114), c.asked);
  if (c.asked) {
    EXPECT_TRUE(logged(std::string("LM_4000\tUser has chosen: '") + (c.answer == ui::IDOK ? "YES" : "NO") +
                       "' to generate a new encryption key."));
  }
  EXPECT_EQ(server().injectedKeyId != firstKey, c.newKey);
  // The handheld holds the key it was last given.
  const json s = state();
  ASSERT_EQ(s["keys"].size(), 1u);
  EXPECT_EQ(s["keys"][0]["identifier"], server().injectedKeyId);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyExpiry,
    ::testing::Values(ExpiryCase{"ExpiredAndAccepted", true, true, ui::IDOK, true, true},
                      ExpiryCase{"ExpiredAndDeclined", true, true, ui::IDCANCEL, true, false},
                      ExpiryCase{"ExpiredWithoutNotification", false, true, ui::IDOK, false, false},
                      ExpiryCase{"NotExpired", true, false, ui::IDOK, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FreshKeyCase {
  const char* name;
  bool daysLater;  // a reconnect two days later: the key is no longer fresh
  int answer;
  bool asked;
  bool generated;
};

void PrintTo(const FreshKeyCase& c, std::ostream* os) { *os << c.name; }

class FreshKey : public ConnectTest, public ::testing::WithParamInterface<FreshKeyCase> {};

// A key made less than a day ago is replaced only after a question whose
// default is Cancel.
TEST_P(FreshKey, IsReplacedOnlyWhenTheUserConfirms) {
  const FreshKeyCase& c = GetParam();
  startHandheld(json::object());
  int generated = 0;
  bool modified = false;
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(connectOnce(main));
    if (c.daysLater) {
      _clock->advance(std::uint64_t{2} * kKeyFreshSeconds * 1000);
      ASSERT_TRUE(connectOnce(main));
    }
    SecurityPC& pc = controller().securityPC();
    EXPECT_EQ(pc.keyState(), c.daysLater ? kKeyStatusCurrent : kKeyStatusFresh);
    pc.setKeyGenerator([&](std::uint8_t* bytes, std::size_t size) {
      ++generated;
      std::fill(bytes, bytes + size, std::uint8_t{0x5A});
      return true;
    });
    _driver.answerMessageBox(c.answer);
    EXPECT_TRUE(ui::input::selectPage(main, kSecurityTab));
    EXPECT_TRUE(ui::input::click(main, kIdGenerateKey));
    modified = pc.page()->isModified();
    controller().setSettingsChanged(false);
  });
  bool asked = false;
  for (const auto& box : _driver.messageBoxes()) {
    if (box.text != text(2409)) continue;
    asked = true;
    EXPECT_EQ(box.buttons, (std::vector<int>{ui::IDOK, ui::IDCANCEL}));
    EXPECT_EQ(box.defaultButton, ui::IDCANCEL);
  }
  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(generated, c.generated ? 1 : 0);
  EXPECT_EQ(modified, c.generated);
}

INSTANTIATE_TEST_SUITE_P(Cases, FreshKey,
                         ::testing::Values(FreshKeyCase{"Cancelled", false, ui::IDCANCEL, true, false},
                                           FreshKeyCase{"Confirmed", false, ui::IDOK, true, true},
                                           FreshKeyCase{"NoLongerFresh", true, ui::IDCANCEL, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Secrets ---------------------------------------------------------------

// The device password, the key material made for the handheld and the
// desktop data that carries the key are wiped once used, every copy.
TEST_F(ConnectTest, SecretsAreWipedAfterUse) {
  startHandheld({{"password", kPassword}, {"passwordAttempts", 3}});
  _driver.whenShown(kPasswordTemplate, [&](ui::Dialog& d) {
    EXPECT_TRUE(ui::input::type(d, kIdPasswordField, u"secret"));
    EXPECT_TRUE(ui::input::click(d, ui::IDOK));
  });
  win::testing::WipeRecorder wipes;
  runConnect();
  ASSERT_TRUE(boxShown(2147));

  // The password as the dialog holds it: the dialog's copy, the controller's,
  // and the connect request, built and then sent.
  const std::string password("s\0e\0c\0r\0e\0t\0", 12);
  EXPECT_EQ(wipes.wipesOf(password), 4u);

  // The key: the digest it was cut from, the generator's output, the
  // controller's copy, the key store's staging area and working copy, the
  // copy handed out for the desktop data, the desktop data itself, and the
  // pending key once promoted.
  const KeyManager* keys = KeyManager::instance();
  ASSERT_NE(keys, nullptr);
  const kvn::EncryptKey& key = keys->currentKey(static_cast<int>(server().injectedKeyType));
  std::uint32_t length = 0;
  const std::uint8_t* bytes = nullptr;
  ASSERT_TRUE(key.getKey(&length, &bytes));
  ASSERT_GE(length, 16u);
  EXPECT_EQ(wipes.wipesOf(bytes, length), 8u);

  // The desktop data the server built around the key.
  ASSERT_FALSE(server().desktopData.empty());
  EXPECT_EQ(wipes.wipesOf(server().desktopData.data(), server().desktopData.size()), 1u);
}

}  // namespace
}  // namespace qvtest
