// The key and PIN a handheld took must reach the mail server: a slot or a
// commit that fails is told, nothing passes for configured, and the key
// store keeps only what the server holds. The real link over a running
// qvhandheld.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "connect_fixture.h"
#include "qvconfig/key_store.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// The handset that connects, as the account knows it.
enum class Handset {
  New,              // another PIN: the user takes it, and a key is made
  KnownWithKey,     // the account's handset with its current key
  KnownKeyExpired,  // the account's handset; its expired key is replaced
};

struct UnstoredCase {
  const char* name;
  const char* failing;  // the slot that answers 5
  Handset handset;
  bool calendar;  // a calendar load is due
  bool told;      // the box and the log line
  int status;     // the key status afterwards: what the server holds
};
void PrintTo(const UnstoredCase& c, std::ostream* os) { *os << c.name; }

class UnstoredKeys : public ConnectTest, public ::testing::WithParamInterface<UnstoredCase> {};

TEST_P(UnstoredKeys, AreToldAndTheKeyStoreKeepsWhatTheServerHolds) {
  const UnstoredCase& c = GetParam();
  startHandheld(json::object());
  switch (c.handset) {
    case Handset::New:
      server().pin = 0x1234;
      _driver.answerMessageBox(ui::IDYES);
      break;
    case Handset::KnownWithKey:
      server().holdsCurrentKey = true;
      break;
    case Handset::KnownKeyExpired:
      server().holdsCurrentKey = true;
      server().keyExpiryNotification = true;
      _driver.answerMessageBox(ui::IDOK);  // make a new key
      break;
  }
  server().allowOtaCalendar = c.calendar;
  server().results["initializeCalendar"] = 1;
  server().calendarBlocks.push_back(calendarEntry());
  server().results[c.failing] = 5;
  int status = -1;
  (void)runApp([&](ui::Dialog& main) {
    EXPECT_TRUE(connectOnce(main));
    status = KeyManager::instance()->getKeyStatus();
  });

  EXPECT_FALSE(boxShown(2147));
  EXPECT_EQ(boxShown(2149), c.told);
  EXPECT_EQ(
      logged("LM_2083\tThe mail server did not store the device's PIN and encryption key.  Error code: "),
      c.told);
  // No calendar load goes on as if the device were configured.
  EXPECT_EQ(server().called("initializeCalendar"), c.calendar && !c.told);
  // The store holds what the server holds: no key, or its undated (so
  // expired) current key.
  EXPECT_EQ(status, c.status);
  EXPECT_FALSE(controller().transactionRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UnstoredKeys,
    ::testing::Values(UnstoredCase{"KeysRefused", "setKeys", Handset::New, false, true, kKeyStatusNone},
                      UnstoredCase{"CommitFailed", "commitSettings", Handset::New, false, true,
                                   kKeyStatusNone},
                      UnstoredCase{"CommitFailedBeforeTheCalendarLoad", "commitSettings", Handset::New, true,
                                   true, kKeyStatusNone},
                      // The same handset with a new key: the key is lost as a new handset's is.
                      UnstoredCase{"ReplacementKeyCommitFailed", "commitSettings", Handset::KnownKeyExpired,
                                   false, true, kKeyStatusExpired},
                      // Neither a new key nor a new handset: no key or PIN was lost.
                      UnstoredCase{"CommitFailedWithNothingNew", "commitSettings", Handset::KnownWithKey,
                                   false, false, kKeyStatusExpired}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedKeyCase {
  const char* name;
  const char* failing;  // answers 17 once
};
void PrintTo(const RefusedKeyCase& c, std::ostream* os) { *os << c.name; }

class RefusedKey : public ConnectTest, public ::testing::WithParamInterface<RefusedKeyCase> {};

// The account's handset, without a key: the first connect's new key is not
// stored (refused as the pending key, or its commit fails once the handheld
// has it). The next connect does not send that key as if the mail server
// held it: it makes another and hands it to the mail server first.
TEST_P(RefusedKey, IsNotSentAgainByTheNextConnect) {
  const RefusedKeyCase& c = GetParam();
  startHandheld(json::object());
  server().queued[c.failing] = {17};
  (void)runApp([&](ui::Dialog& main) {
    EXPECT_TRUE(connectOnce(main));
    EXPECT_FALSE(boxShown(2147));
    EXPECT_TRUE(connectOnce(main));
  });
  const auto& shown = _driver.shownDialogs();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), kKeyGenerationTemplate), 2);
  EXPECT_EQ(server().count("setPendingKey"), 2);
  EXPECT_TRUE(boxShown(2147));
}

INSTANTIATE_TEST_SUITE_P(Stores, RefusedKey,
                         ::testing::Values(RefusedKeyCase{"PendingKeyRefused", "setPendingKey"},
                                           RefusedKeyCase{"CommitFailed", "commitSettings"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new key the server does not take is not handed to the handheld.
TEST_F(ConnectTest, ANewKeyTheServerRefusesNeverReachesTheHandheld) {
  startHandheld(json::object());
  server().pin = 0x1234;
  _driver.answerMessageBox(ui::IDYES);
  server().results["setPendingKey"] = 17;
  int status = -1;
  (void)runApp([&](ui::Dialog& main) {
    EXPECT_TRUE(connectOnce(main));
    status = KeyManager::instance()->getKeyStatus();
  });
  EXPECT_TRUE(logged("LM_5090\tQVServer key slot setPendingKey failed. Error code: 17"));
  EXPECT_TRUE(boxShown(2116));
  EXPECT_FALSE(boxShown(2147));
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
  const json requests = state().value("requests", json::array());
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const json& r) {
    return r.value("command", -1) == 2;
  })) << requests.dump();
  EXPECT_EQ(status, kKeyStatusNone);
  // The handset it took goes too: the account is read again as the mail
  // system holds it, so that no later Apply stores that PIN.
  const auto& calls = server().calls;
  const auto taken = std::find(calls.begin(), calls.end(), "setPIN");
  ASSERT_NE(taken, calls.end());
  EXPECT_NE(std::find(taken, calls.end(), "refreshSettings"), calls.end());
}

}  // namespace
}  // namespace qvtest
