// One user on two desktops, one mail system: program B logs on and waits
// while program A, on the other desktop, turns redirection off and changes
// its filters, then takes the new handheld, makes a key and provisions it; then B changes its
// signature and applies. B's apply must store its signature and leave
// everything A stored as A stored it. B's connect of the same handheld goes
// by the handheld and key A stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "e2e_world.h"
#include "exchange_world.h"

namespace qve2e {
namespace {

// A turns redirection off and keeps unmatched mail on the desktop, applies,
// then takes the new handheld.
const std::string kTurnRedirectionOff = "click 1009\nanswer ok\npage 2\nclick 1022\nclick 1001\npage 1\n";
const std::string kTakeTheNewHandheld =
    std::string("click 1002\nanswer yes\nwait 115 for the key generator\n") + kKeys + "answer ok\n" + kClose;
// B shows a page it shows nowhere else once it is logged on, and another
// once it has applied: each tells the test that B got that far.
const char* const kBLoggedOn = "page 4\n";
const char* const kBLoggedOnShown = "-- Advanced --";
const char* const kBApplied = "page 2\n";
const char* const kBAppliedShown = "-- Filters --";

bool feedB(int input, const std::string& text) {
  return ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Runs B on the world's own desktop: it logs on with `logOn` and waits at
// its main dialog while `runA` runs A to its end; then B types a new
// signature and applies it, and closes once the transcript shows the
// apply's outcome.
ProgramRun runBAroundA(ProgramWorld& world, const std::string& logOn, const std::function<void()>& runA) {
  int stage = 0;
  return world.runPiped([&](int& input, const std::string& transcript) {
    if (stage == 0) {
      if (feedB(input, logOn + kBLoggedOn)) stage = 1;
    } else if (stage == 1 && has(transcript, kBLoggedOnShown)) {
      runA();
      const std::string apply = "page 1\ntype 1011 Jane Doe\\nSigned on B\nclick 1001\n";
      if (feedB(input, apply + kBApplied)) stage = 2;
    } else if (stage == 2 && has(transcript, kBAppliedShown)) {
      (void)feedB(input, kClose);
      ::close(input);
      input = -1;
    }
  });
}

// Runs B on the world's own desktop: it logs on with `logOn` and waits at
// its main dialog while `runA` runs A to its end; then B connects the
// handheld, answers the first box that follows (OK, or No to a question,
// which ends the connect) and closes.
ProgramRun connectBAfterA(ProgramWorld& world, const std::string& logOn, const std::function<void()>& runA) {
  int stage = 0;
  std::size_t clicked = 0;
  return world.runPiped([&](int& input, const std::string& transcript) {
    if (stage == 0) {
      if (feedB(input, logOn + kBLoggedOn)) stage = 1;
    } else if (stage == 1 && has(transcript, kBLoggedOnShown)) {
      runA();
      clicked = transcript.size();
      if (feedB(input, "click 1002\n")) stage = 2;
    } else if (stage == 2) {
      const std::size_t box = transcript.find("== Message box", clicked);
      const std::size_t buttons = transcript.find("buttons:", box == std::string::npos ? clicked : box);
      const std::size_t end = transcript.find('\n', buttons == std::string::npos ? clicked : buttons);
      if (box == std::string::npos || buttons == std::string::npos || end == std::string::npos) return;
      const bool ok = has(transcript.substr(buttons, end - buttons), "[OK]");
      if (feedB(input, std::string(ok ? "answer ok\n" : "answer no\n") + kBApplied)) stage = 3;
    } else if (stage == 3 && has(transcript.substr(clicked), kBAppliedShown)) {
      (void)feedB(input, kClose);
      ::close(input);
      input = -1;
    }
  });
}

// The handheld's key for the mail service: its identifier.
std::string handheldMailKeyId(ProgramWorld& world) {
  const json state = world.handheld().state();
  for (const json& key : state.value("keys", json::array()))
    if (key.value("service", "") == "CMIME") return key.value("identifier", "");
  return {};
}

// B stays logged on while A takes the new handheld, makes a key and
// provisions it; then B connects the same handheld. B goes by the device
// record as the mail system holds it when its connect starts: the handheld
// is the account's and its key current, so B asks nothing, makes no key and
// leaves A's key in the store and on the handheld. `storedKey` reads the
// store's current key (identifier and bytes).
void expectBConnectsTheHandheldAsAProvisionedIt(ProgramWorld& world, const std::string& logOn,
                                                const Desktop& a,
                                                const std::function<std::string()>& storedKey) {
  ProgramRun runA;
  std::string keyOfA;
  const ProgramRun runB = connectBAfterA(world, logOn, [&] {
    runA = world.runOn(a, logOn + kTakeTheNewHandheld);
    keyOfA = storedKey();
  });
  ASSERT_EQ(runA.exitCode, 0) << runA.transcript;
  ASSERT_EQ(boxesShown(runA.transcript).back(), "The device has been configured.") << runA.transcript;
  const std::string handheldKeyOfA = handheldMailKeyId(world);
  ASSERT_FALSE(handheldKeyOfA.empty()) << runA.transcript;

  EXPECT_EQ(runB.exitCode, 0) << runB.transcript;
  EXPECT_EQ(boxesShown(runB.transcript), std::vector<std::string>{"The device has been configured."})
      << runB.transcript;
  EXPECT_FALSE(dialogShown(runB.transcript, 115)) << runB.transcript;
  EXPECT_EQ(storedKey(), keyOfA);
  EXPECT_EQ(handheldMailKeyId(world), handheldKeyOfA);
}

TEST(TwoDesktopsE2e, AConnectOnNotesGoesByTheHandheldAndKeyAnotherDesktopProvisionedSinceItsLogon) {
  World world;
  const Desktop a = world.addDesktop("desktop-a");
  expectBConnectsTheHandheldAsAProvisionedIt(world, kLogOn, a, [&] {
    return world.accountValue("KVNCurrentEncryptionKeyId").dump() + " " +
           world.accountValue("KVNCurrentEncryptionKeyText").dump();
  });
  EXPECT_EQ(world.accountValue("DeviceAddress"), static_cast<double>(kHandheldPin));
}

TEST(TwoDesktopsE2e, AConnectOnExchangeGoesByTheHandheldAndKeyAnotherDesktopProvisionedSinceItsLogon) {
  ExchangeWorld world;
  const Desktop a = world.addDesktop("desktop-a");
  expectBConnectsTheHandheldAsAProvisionedIt(world, kExchangeLogOn, a,
                                             [&] { return world.currentKeyId() + " " + world.currentKey(); });
}

TEST(TwoDesktopsE2e, AnApplyOnNotesKeepsTheHandheldAndKeyAnotherDesktopStoredSinceItsLogon) {
  World world;
  const Desktop a = world.addDesktop("desktop-a");
  std::map<std::string, json> afterA;
  ProgramRun runA;
  const ProgramRun runB = runBAroundA(world, kLogOn, [&] {
    runA = world.runOn(a, std::string(kLogOn) + kTurnRedirectionOff + kTakeTheNewHandheld);
    afterA = world.account();
  });
  ASSERT_EQ(runA.exitCode, 0) << runA.transcript;
  ASSERT_EQ(boxesShown(runA.transcript).back(), "The device has been configured.") << runA.transcript;
  ASSERT_EQ(afterA["PIN"]["value"], "2100ABCD");
  ASSERT_EQ(afterA["Disabled"]["value"], "1");
  ASSERT_EQ(runB.exitCode, 0) << runB.transcript;

  // B's apply stored its signature; every other item A left is as A left it,
  // the redirection and the filters B's pages still showed as read included.
  const std::map<std::string, json> afterB = world.account();
  std::vector<std::string> changed;
  for (const std::string& name : changedItems(afterA, afterB))
    if (afterA.count(name) != 0) changed.push_back(name);
  EXPECT_EQ(changed, std::vector<std::string>{"Signature"}) << json(afterA).dump(1) << "\n"
                                                            << json(afterB).dump(1);
  EXPECT_EQ(world.accountValue("Signature"), "Jane Doe\r\nSigned on B");
  EXPECT_EQ(world.accountValue("DeviceAddress"), static_cast<double>(kHandheldPin));
  EXPECT_EQ(world.accountValue("PINTime"), afterA["PINTime"]["value"]);
  EXPECT_EQ(world.accountValue("KVNCurrentEncryptionKeyId"), afterA["KVNCurrentEncryptionKeyId"]["value"]);
  EXPECT_TRUE(boxesShown(runB.transcript).empty()) << runB.transcript;
}

TEST(TwoDesktopsE2e, AnApplyOnExchangeKeepsTheHandheldAndKeyAnotherDesktopStoredSinceItsLogon) {
  ExchangeWorld world;
  const Desktop a = world.addDesktop("desktop-a");
  json afterA;
  std::string keyOfA;
  ProgramRun runA;
  const ProgramRun runB = runBAroundA(world, kExchangeLogOn, [&] {
    runA = world.runOn(a, std::string(kExchangeLogOn) + kTurnRedirectionOff + kTakeTheNewHandheld);
    afterA = world.configuration();
    keyOfA = world.currentKeyId();
  });
  ASSERT_EQ(runA.exitCode, 0) << runA.transcript;
  ASSERT_EQ(boxesShown(runA.transcript).back(), "The device has been configured.") << runA.transcript;
  ASSERT_FALSE(keyOfA.empty()) << runA.transcript;
  ASSERT_EQ(afterA.value("0x60060003", -1), 0);
  ASSERT_EQ(runB.exitCode, 0) << runB.transcript;

  const json afterB = world.configuration();
  std::vector<std::string> changed;
  for (const auto& [tag, value] : afterB.items())
    if (!afterA.contains(tag) || afterA[tag] != value) changed.push_back(tag);
  for (const auto& [tag, value] : afterA.items())
    if (!afterB.contains(tag)) changed.push_back(tag);
  // B's apply stored its signature and nothing else of what B had read: the
  // redirection, the filters, the PIN, the current key, its date and the
  // device's capabilities stay A's.
  EXPECT_EQ(changed, std::vector<std::string>{"0x601D001E"}) << afterA.dump(1) << "\n" << afterB.dump(1);
  EXPECT_EQ(afterB.value("0x601D001E", ""), "Jane Doe\r\nSigned on B");
  for (const char* tag : {"0x60100102", "0x60030102", "0x600B0003", "0x60810102"})
    EXPECT_EQ(afterB.value(tag, json()), afterA.value(tag, json())) << tag;
  EXPECT_EQ(world.currentKeyId(), keyOfA);
  EXPECT_TRUE(boxesShown(runB.transcript).empty()) << runB.transcript;
}

}  // namespace
}  // namespace qve2e
