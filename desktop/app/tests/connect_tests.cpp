// Connect, provisioning and the calendar bulk load, end to end: the program
// through the test driver, the real link plug-in over a running qvhandheld,
// and the scripted test server plug-in.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "connect_fixture.h"
#include "dialogs/key_generation_dialog.h"
#include "dialogs/password_dialog.h"
#include "qvconfig/entropy_collector.h"
#include "qvconfig/key_store.h"
#include "qvtest/event_limit.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// The whole road: a locked handheld, a new handset, a key made from cursor
// movements, the desktop data, and three calendar blocks.
TEST_F(ConnectTest, ProvisionsALockedNewHandsetAndBulkLoadsTheCalendar) {
  startHandheld({{"password", kPassword}, {"passwordAttempts", 3}, {"pin", kDevicePin}});
  server().pin = 0x1234;  // another handset: the user is asked to switch
  server().results["initializeCalendar"] = 3;
  for (int i = 0; i < 3; ++i) server().calendarBlocks.push_back(calendarEntry());

  std::u16string prompt;
  bool okDisabledWhileEmpty = false;
  _driver.whenShown(kPasswordTemplate, [&](ui::Dialog& d) {
    prompt = d.itemText(kIdPasswordPrompt);
    okDisabledWhileEmpty = !d.control(ui::IDOK).isEnabled();
    EXPECT_TRUE(ui::input::type(d, kIdPasswordField, u"secret"));
    EXPECT_TRUE(ui::input::click(d, ui::IDOK));
  });
  _driver.answerMessageBox(ui::IDYES);  // switch to the connected handset
  bool keptOpen = false;
  _driver.whenShown(kProgressTemplate, [&](ui::Dialog& d) {
    // Enter and Escape do not end a running transaction.
    (void)ui::input::pressEscape(d);
    (void)ui::input::pressEnter(d);
    keptOpen = d.isOpen() && !d.hasEnded();
  });
  runConnect();

  EXPECT_TRUE(keptOpen);
  EXPECT_TRUE(okDisabledWhileEmpty);
  EXPECT_EQ(prompt, controller().formatString(4100, 3));
  EXPECT_TRUE(logged("LM_5036\tDevice is password protected"));
  // The switch question names both PINs: decimal up to 0xFFFFFF, else hex.
  EXPECT_TRUE(boxShown(2147));
  bool switchAsked = false;
  for (const auto& box : _driver.messageBoxes()) {
    if (box.text == controller().formatString(2112, "4660", "2100000A")) switchAsked = true;
  }
  EXPECT_TRUE(switchAsked);
  EXPECT_EQ(server().pinSet, kDevicePin);

  // The handheld holds the service and the new key by type and id.
  const json s = state();
  ASSERT_TRUE(s["services"].is_array());
  EXPECT_EQ(s["services"].size(), 1u);
  ASSERT_EQ(s["keys"].size(), 1u);
  EXPECT_EQ(s["keys"][0]["type"], server().injectedKeyType);
  EXPECT_EQ(s["keys"][0]["identifier"], server().injectedKeyId);
  EXPECT_FALSE(server().injectedKeyId.empty());
  // Begin, three blocks, end.
  EXPECT_EQ(s["bulkLoad"]["blocks"], 3);
  EXPECT_EQ(s["bulkLoad"]["completed"], 1);
  EXPECT_EQ(s["calendar"].size(), 3u);
  EXPECT_EQ(server().transactionOutcomes, (std::vector<bool>{true, true}));

  // Steps 0-3 and 5-7 were shown; the bar only with 5 and 6.
  std::set<int> seen;
  for (const Step& step : steps()) {
    seen.insert(step.step);
    EXPECT_EQ(step.barVisible, step.step == 5 || step.step == 6) << step.step;
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 5, 6, 7}));
  EXPECT_EQ(controller().blocksSent(), 3);

  // Neither the password nor a key byte reached a log line.
  EXPECT_FALSE(logHolds(kPassword));
  EXPECT_FALSE(logHolds("730065006300720065007400"));  // the password in UTF-16
  const KeyManager* keys = KeyManager::instance();
  ASSERT_NE(keys, nullptr);
  const kvn::EncryptKey& key = keys->currentKey(static_cast<int>(server().injectedKeyType));
  std::uint32_t length = 0;
  const std::uint8_t* bytes = nullptr;
  ASSERT_TRUE(key.getKey(&length, &bytes));
  ASSERT_GE(length, 16u);
  EXPECT_FALSE(logHolds(hex(bytes, length)));
  EXPECT_FALSE(logHolds(hex(bytes, 8)));
  EXPECT_TRUE(logged("LM_0200\tQVLink calling ioctl function. Setting desktop data. buffer: "));
}

// No reply to the begin request for ten seconds shows step 4; the late reply
// goes on as normal.
TEST_F(ConnectTest, WatchdogShowsWaitingWhenTheBeginReplyIsLate) {
  startHandheld(json::object());
  server().results["initializeCalendar"] = 0;
  // The handheld stops before the begin request reaches it, and answers only
  // once the watchdog has fired, however long a busy machine takes.
  server().meanwhile["initializeCalendar"] = [this] { EXPECT_TRUE(_handheld.pause()); };
  // The watchdog's own wait: the test sees it begin and says when its time
  // is up.
  win::HANDLE timeUp = win::CreateEventW(nullptr, win::TRUE, win::FALSE, nullptr);
  std::atomic<bool> watchdogWaiting{false};
  std::atomic<win::DWORD> watchdogTimeout{0};
  bool waitingShown = false;
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(pumpFor([&] { return main.control(kIdConnect).isEnabled(); }));
    controller().watchdogWait = [&](win::HANDLE stop, win::DWORD timeoutMs) {
      watchdogTimeout = timeoutMs;
      watchdogWaiting = true;
      const win::HANDLE ends[] = {stop, timeUp};
      return win::WaitForMultipleObjects(2, ends, win::FALSE, win::INFINITE) == win::WAIT_OBJECT_0 + 1
                 ? win::WAIT_TIMEOUT
                 : win::WAIT_OBJECT_0;
    };
    _driver.whenShown(kProgressTemplate, [&](ui::Dialog&) {
      if (pumpFor([&] { return watchdogWaiting.load(); })) {
        (void)win::SetEvent(timeUp);
        waitingShown =
            pumpFor([&] { return !steps().empty() && steps().back().step == kStepBulkLoadWaiting; });
      }
      _handheld.resume();
    });
    ASSERT_TRUE(ui::input::click(main, kIdConnect));
    EXPECT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
  });
  _handheld.resume();  // also when the test failed before the watchdog
  (void)win::CloseHandle(timeUp);
  EXPECT_TRUE(waitingShown);
  EXPECT_EQ(watchdogTimeout, 10000u);
  EXPECT_TRUE(boxShown(2147));
  EXPECT_EQ(state()["bulkLoad"]["completed"], 1);
  EXPECT_EQ(state()["bulkLoad"]["blocks"], 0);  // no entries: begin, then end
}

// The handheld pulled out during the bulk load: a clean failure, and the
// next connect works.
TEST_F(ConnectTest, HandheldPulledOutMidLoadFailsCleanlyAndReconnects) {
  // Pulled out, the handheld stays out (paused) until the test puts it back.
  ::setenv("QV_HANDHELD_PAUSE_AT", "pulled-out", 1);
  startHandheld(json::object());
  ::unsetenv("QV_HANDHELD_PAUSE_AT");
  server().results["initializeCalendar"] = 5;
  for (int i = 0; i < 5; ++i) server().calendarBlocks.push_back(calendarEntry());
  // The handheld is held from the first block on, so the unplug lands in the
  // middle of the load however fast or slow the machine: the first block
  // waits unanswered, and once let go the handheld finds itself pulled out
  // before it reads the block.
  auto held = std::make_shared<std::atomic<bool>>(false);
  server().meanwhile["getNextCicalBlock"] = [this, held] {
    if (!held->exchange(true)) {
      EXPECT_TRUE(_handheld.pause());
    }
  };
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(pumpFor([&] { return main.control(kIdConnect).isEnabled(); }));
    _driver.whenShown(kProgressTemplate, [&](ui::Dialog&) {
      ASSERT_TRUE(pumpFor([&] { return controller().blocksSent() >= 1; }));
      _handheld.unplug();
      _handheld.resume();
      EXPECT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
    });
    ASSERT_TRUE(ui::input::click(main, kIdConnect));
    EXPECT_FALSE(controller().transactionRunning());
    // Whichever news came first, the drop (2116) or the failed block (4000),
    // the user hears of the failure and not of success.
    EXPECT_TRUE(boxShown(2116) || boxShown(4000));
    EXPECT_FALSE(boxShown(2147));
    // A link error tells the server the transaction failed.
    if (boxShown(4000)) {
      EXPECT_FALSE(server().transactionOutcomes.back());
    }
    // Again, with nothing left to load, once the link has the handheld back
    // (until then it refuses the request, as it should): the program has
    // heard that it is gone, and only then is it put back.
    server().results["initializeCalendar"] = 0;
    server().calendarBlocks.clear();
    const bool heardGone =
        pumpFor([&] { return _handheld.paused() && controller().deviceDisconnected.load(); });
    _handheld.resume();
    ASSERT_TRUE(heardGone);
    ASSERT_TRUE(pumpFor([&] { return !controller().deviceDisconnected.load(); }));
    ASSERT_TRUE(connectOnce(main));
  });
  _handheld.resume();  // also when the test failed before it was put back
  EXPECT_TRUE(held->load());
  EXPECT_TRUE(boxShown(2147));
  EXPECT_EQ(state()["bulkLoad"]["completed"], 1);
}

// Refusals before the desktop data: each ends the transaction with its box,
// sends no desktop data and leaves the program idle.
TEST_F(ConnectTest, PinPolicyRefusesANewHandset) {
  startHandheld(json::object());
  server().pin = 77;
  server().pinPolicy = 1;
  _driver.answerMessageBox(ui::IDYES);
  runConnect();
  EXPECT_TRUE(boxShown(2111));
  EXPECT_TRUE(logged("LM_2005\tUser attempted to switch handsets."));
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
  EXPECT_FALSE(server().called("setPIN"));
}

TEST_F(ConnectTest, NoAlgorithmInCommonReportsStatus753) {
  startHandheld(json::object());
  server().hasServerSettings = false;
  runConnect();
  EXPECT_TRUE(boxShown(4108));
  EXPECT_TRUE(logged("LM_2004\tAn error was encountered when reading the device capabilities.\tresult: 753"));
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
}

TEST_F(ConnectTest, PasswordCancelledReports749) {
  startHandheld({{"password", kPassword}, {"passwordAttempts", 1}});
  std::u16string prompt;
  _driver.whenShown(kPasswordTemplate, [&](ui::Dialog& d) {
    prompt = d.itemText(kIdPasswordPrompt);
    EXPECT_TRUE(ui::input::click(d, ui::IDCANCEL));
  });
  runConnect();
  EXPECT_EQ(prompt, text(4103));  // the last attempt
  EXPECT_TRUE(boxShown(4104));
  EXPECT_TRUE(logged("LM_5038\tUser canceled the password dialog"));
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
}

TEST_F(ConnectTest, KeyGenerationNotPermitted) {
  startHandheld(json::object());
  server().permits[kvn::kPermitKeyGen - 1] = false;
  runConnect();
  EXPECT_TRUE(boxShown(2146));
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
}

// initializeCalendar below 0 ends the transaction: the box for -1, and no
// begin or end request follows.
TEST_F(ConnectTest, CalendarThatCannotBeReadEndsWithoutBulkLoadRequests) {
  startHandheld(json::object());
  server().results["initializeCalendar"] = -1;
  runConnect();
  bool calendarBox = false;
  for (const auto& box : _driver.messageBoxes()) {
    if (box.text == text(3103) && box.caption == text(3102)) calendarBox = true;
  }
  EXPECT_TRUE(calendarBox);
  EXPECT_EQ(state()["bulkLoad"]["uid"], "");  // no begin request
  EXPECT_FALSE(controller().transactionRunning());
  // The next connect still works: the link session was ended.
  EXPECT_TRUE(logged("LM_2031\tNo entries to bulk load! Stopping bulk load."));
}

// A calendar slot error is a failure, not "no entries": the user hears of
// it, and no end request follows.
TEST_F(ConnectTest, CalendarSlotErrorStopsTheLoad) {
  startHandheld(json::object());
  server().results["initializeCalendar"] = 2;
  server().queued["getNextCicalBlock"] = {16};
  runConnect();
  EXPECT_TRUE(logged("LM_2035\tError was encountered while preparing CICAL load data. Stopping bulk load."));
  EXPECT_TRUE(boxShown(2116));
  EXPECT_FALSE(boxShown(2147));
  EXPECT_EQ(state()["bulkLoad"]["blocks"], 0);
  EXPECT_EQ(state()["bulkLoad"]["completed"], 0);
  EXPECT_FALSE(controller().transactionRunning());
}

// The key-generation dialog on its own, with its own collector.
class KeyGeneration : public ::testing::Test {
 protected:
  KeyGeneration() : _app(AppOptions{}), _collector(&_cursor) { _driver.setStuckTimeout(kLostEventLimitMs); }
  ui::TestDriver _driver;
  ApplicationController _app;
  ui::ScriptedCursor _cursor;
  EntropyCollector _collector;
};

TEST_F(KeyGeneration, CancelLeavesTheOutputUntouchedAndASecondRunWorks) {
  std::array<std::uint8_t, 32> output{};
  output.fill(0x5A);
  // The cursor keeps still: nothing is generated until Cancel.
  _cursor.push({10, 10});
  _driver.whenShown(kKeyGenerationTemplate,
                    [](ui::Dialog& d) { EXPECT_TRUE(ui::input::click(d, ui::IDCANCEL)); });
  {
    KeyGenerationDialog dialog(_app, &_collector);
    EXPECT_FALSE(dialog.run(nullptr, output.data()));
  }
  for (auto b : output) EXPECT_EQ(b, 0x5A);

  auto clock = std::make_shared<win::ManualClock>();
  clock->setAutoAdvance(true);
  win::ScopedClock fast(clock);
  _cursor.pushDistinct(128);
  KeyGenerationDialog dialog(_app, &_collector);
  EXPECT_TRUE(dialog.run(nullptr, output.data()));
  int same = 0;
  for (auto b : output) same += b == 0x5A ? 1 : 0;
  EXPECT_LT(same, 32);
}

TEST_F(KeyGeneration, AQuitMessageEndsTheCollectionWithoutAKey) {
  std::array<std::uint8_t, 32> output{};
  output.fill(0x5A);
  // The cursor keeps still, so the collection would wait for ever.
  _cursor.push({10, 10});
  _driver.whenShown(kKeyGenerationTemplate, [](ui::Dialog&) { win::PostQuitMessage(0); });
  KeyGenerationDialog dialog(_app, &_collector);
  EXPECT_FALSE(dialog.run(nullptr, output.data()));
  for (auto b : output) EXPECT_EQ(b, 0x5A);
  // The quit was posted again for the loops further out.
  win::MSG msg;
  EXPECT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
}

bool refuseRandomness(std::uint8_t*, std::size_t) { return false; }

// The generator ends without a key before its collection completed: Enter
// (the dialog has no OK button, so Enter is the generator's OK), a cursor
// that cannot be read, a system that refuses its randomness. Nothing is
// delivered, the output keeps its bytes, and a failed collection closes the
// dialog by itself: nobody is left waiting for a key that cannot come.
struct UnfinishedKeyCase {
  const char* name;
  void (*cursor)(ui::ScriptedCursor&);
  RandomSource random;  // null: the system's
  bool pressEnter;      // else the collection fails by itself
};
void PrintTo(const UnfinishedKeyCase& c, std::ostream* os) { *os << c.name; }

class UnfinishedKeyGeneration : public KeyGeneration,
                                public ::testing::WithParamInterface<UnfinishedKeyCase> {};

TEST_P(UnfinishedKeyGeneration, DeliversNothingAndTheDialogCloses) {
  const UnfinishedKeyCase& c = GetParam();
  auto clock = std::make_shared<win::ManualClock>();
  clock->setAutoAdvance(true);  // the collector's sleeps take no time
  win::ScopedClock fast(clock);
  EntropyCollector collector(&_cursor, c.random);
  c.cursor(_cursor);
  std::array<std::uint8_t, 32> untouched{};
  untouched.fill(0x5A);
  std::array<std::uint8_t, 32> output = untouched;
  bool closedByItself = true;
  if (c.pressEnter) {
    _driver.whenShown(kKeyGenerationTemplate, [](ui::Dialog& d) { EXPECT_TRUE(ui::input::pressEnter(d)); });
  } else {
    // The failure may close the dialog before this step's turn comes.
    _driver.whenShownIfStillOpen(kKeyGenerationTemplate, [&](ui::Dialog& d) {
      (void)collector.wait();         // the collection has failed and said so
      (void)_driver.pumpUntilIdle();  // what it posted to the dialog has run
      closedByItself = d.hasEnded();
      if (!closedByItself) {
        EXPECT_TRUE(ui::input::click(d, ui::IDCANCEL));
      }
    });
  }
  KeyGenerationDialog dialog(_app, &collector);
  EXPECT_FALSE(dialog.run(nullptr, output.data()));
  EXPECT_TRUE(closedByItself) << "the generator still waits after its collection failed";
  EXPECT_TRUE(_driver.stuckDialogs().empty());
  EXPECT_EQ(output, untouched);
  EXPECT_FALSE(collector.running());
}

INSTANTIATE_TEST_SUITE_P(Ends, UnfinishedKeyGeneration,
                         ::testing::Values(UnfinishedKeyCase{"EnterWhileTheCursorKeepsStill",
                                                             [](ui::ScriptedCursor& cursor) {
                                                               cursor.push({10, 10});
                                                             },
                                                             nullptr, true},
                                           UnfinishedKeyCase{"CursorCannotBeRead",
                                                             [](ui::ScriptedCursor& cursor) {
                                                               cursor.pushDistinct(40);
                                                               cursor.failNextRead();
                                                             },
                                                             nullptr, false},
                                           UnfinishedKeyCase{
                                               "SystemRefusesRandomness",
                                               [](ui::ScriptedCursor& cursor) { cursor.pushDistinct(128); },
                                               &refuseRandomness, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
