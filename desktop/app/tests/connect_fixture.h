// The program connected to a running qvhandheld through the real link
// plug-in, with the scripted test server plug-in. A manual clock that
// advances on every Sleep keeps the link's waits and key generation instant;
// timed waits on objects (the bulk-load watchdog) move only when a test
// advances it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "HandheldProcess.h"
#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "dialogs/connection_progress_dialog.h"
#include "kvn/hex.h"
#include "ui/user_input.h"
#include "win/clock.h"

namespace qvtest {

using nlohmann::json;
using Step = qvconfig::ConnectionProgressDialog::ShownStep;

inline constexpr char kPassword[] = "secret";
inline constexpr std::uint32_t kDevicePin = 0x2100000A;

class ConnectTest : public AppTest {
 protected:
  explicit ConnectTest(LinkModule link = LinkModule::Real) : AppTest(link), _handheld(json::object()) {
    _clock->setAutoAdvance(true);
    server().hasServerSettings = true;
    server().pin = kDevicePin;  // the handset the account knows
    // The account holds no key yet: the first connect makes one from these
    // cursor positions (queued before the collector's first read).
    _driver.cursor().pushDistinct(300);
  }
  void SetUp() override { ::setenv("QV_HANDHELD_SOCKET", _handheld.socketPath().c_str(), 1); }
  void TearDown() override { ::unsetenv("QV_HANDHELD_SOCKET"); }

  void startHandheld(const json& profile) {
    _handheld.setProfile(profile);
    ASSERT_TRUE(_handheld.start()) << _handheld.output();
  }

  // Waits until Connect is enabled, clicks it and returns once the
  // transaction has ended (the progress dialog closed).
  bool connectOnce(ui::Dialog& main) {
    if (!pumpFor([&] { return main.control(qvconfig::kIdConnect).isEnabled(); })) return false;
    if (!ui::input::click(main, qvconfig::kIdConnect)) return false;
    return pumpFor([&] { return !controller().transactionRunning(); });
  }

  // Runs the program, connects once and closes it.
  void runConnect() {
    (void)runApp([&](ui::Dialog& main) { EXPECT_TRUE(connectOnce(main)); });
  }

  [[nodiscard]] json state() const { return _handheld.state(); }
  [[nodiscard]] const std::vector<Step>& steps() { return controller().progressDialog().shownSteps(); }

  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  win::ScopedClock _scopedClock{_clock};
  qvhandheld::testing::HandheldProcess _handheld;
};

using Bytes = std::vector<std::uint8_t>;

// The program over the test link plug-in, whose requests the test answers or
// refuses: the link's own refusals, and the outcome the link is told, which
// qvhandheld cannot show. The handheld is reported connected from the start.
class ScriptedLinkTest : public ConnectTest {
 protected:
  ScriptedLinkTest() : ConnectTest(LinkModule::Test) { link().connectedAtStart = true; }

  // The next request with `command` is answered (or refused) so.
  void script(int command, TestLinkControl::Request request = {}) {
    link().requests[command].push_back(std::move(request));
  }
  static TestLinkControl::Request replying(std::vector<std::uint8_t> reply) {
    TestLinkControl::Request request;
    request.reply = std::move(reply);
    return request;
  }
  static TestLinkControl::Request refusing(int result) {
    TestLinkControl::Request request;
    request.result = result;
    return request;
  }
  static TestLinkControl::Request neverAnswered() {
    TestLinkControl::Request request;
    request.answered = false;
    return request;
  }
  [[nodiscard]] int linkCalls(const std::string& call) {
    int n = 0;
    for (const auto& seen : link().calls) n += seen == call ? 1 : 0;
    return n;
  }
};

// The reply to a connect request from an unlocked handheld: its PIN record.
inline Bytes capabilitiesReply(std::uint32_t pin) {
  return {0x10,
          0x01,
          0x07,
          0x10,
          0x04,
          static_cast<std::uint8_t>(pin >> 24),
          static_cast<std::uint8_t>(pin >> 16),
          static_cast<std::uint8_t>(pin >> 8),
          static_cast<std::uint8_t>(pin),
          0x00};
}

// A bulk-load reply: control state 2 with control result 1 lets the load go on.
inline Bytes controlReply(std::uint8_t state = 2, std::uint8_t result = 1) {
  return {0x10, 0x01, 0x07, 0x10, 0x01, state, 0x20, 0x01, result, 0x00};
}

// One calendar-entry record as the calendar slot hands it out (all lengths
// below 128, so each is one byte).
inline Bytes calendarEntry() {
  Bytes out{0x17, 0x10, 0x01, 0x01, 0x01};
  auto item = [&out](std::uint8_t type, const std::string& value) {
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  };
  item(0x02, std::string("\0\0\0\x4D", 4));
  item(0x01, "a");
  item(0x0E, "Room 4");
  item(0x0B, std::string("\x65\xE1\x2B\x00", 4));
  item(0x0C, "\x65\xE1\x39\x10");
  out.push_back(0x00);
  return out;
}

inline std::string hex(const std::uint8_t* data, std::size_t count) {
  std::string text;
  (void)kvn::bytesToHex(text, data, static_cast<int>(count));
  return text;
}

inline bool logHolds(const std::string& text) {
  std::string lower = text;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& line : qvlog::testing::loggedLines()) {
    std::string seen = line.text;
    for (auto& c : seen) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (seen.find(lower) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qvtest
