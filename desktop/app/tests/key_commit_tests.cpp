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

struct UnstoredCase {
  const char* name;
  const char* failing;  // the slot that answers 5
  bool newHandset;      // else the account's handset with its current key
  bool calendar;        // a calendar load is due
  bool told;            // the box and the log line
};
void PrintTo(const UnstoredCase& c, std::ostream* os) { *os << c.name; }

class UnstoredKeys : public ConnectTest, public ::testing::WithParamInterface<UnstoredCase> {};

TEST_P(UnstoredKeys, AreToldAndTheKeyStoreKeepsWhatTheServerHolds) {
  const UnstoredCase& c = GetParam();
  startHandheld(json::object());
  if (c.newHandset) {
    server().pin = 0x1234;
    _driver.answerMessageBox(ui::IDYES);
  } else {
    server().holdsCurrentKey = true;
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
  EXPECT_EQ(status, c.told ? kKeyStatusNone : kKeyStatusExpired);
  EXPECT_FALSE(controller().transactionRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UnstoredKeys,
    ::testing::Values(UnstoredCase{"KeysRefused", "setKeys", true, false, true},
                      UnstoredCase{"CommitFailed", "commitSettings", true, false, true},
                      UnstoredCase{"CommitFailedBeforeTheCalendarLoad", "commitSettings", true, true, true},
                      // Neither a new key nor a new handset: no key or PIN was lost.
                      UnstoredCase{"CommitFailedWithNothingNew", "commitSettings", false, false, false}),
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
}

}  // namespace
}  // namespace qvtest
