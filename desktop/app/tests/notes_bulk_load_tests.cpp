// The calendar load against the real Notes plug-in (QVServerNotes.dll as
// "QVServer.dll", the demo's Notes data) over the real link to a running
// qvhandheld, with the Notes stores on a file layer whose disk can fill up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "HandheldProcess.h"
#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "dialogs/connection_progress_dialog.h"
#include "notes/fixture.h"
#include "notes/testing/test_file_layer.h"
#include "ui/user_input.h"
#include "win/clock.h"
#include "win/registry.h"

namespace qvtest {
namespace {

using namespace qvconfig;
using nlohmann::json;
using notes::test::TestFileLayer;

class NotesBulkLoad : public AppTest {
 protected:
  NotesBulkLoad() : AppTest(LinkModule::Real, false), _handheld(json::object()) {
    _clock->setAutoAdvance(true);
    _driver.cursor().pushDistinct(300);  // the first connect makes a key
    _folder.addBuilt(QVSERVERNOTES_PATH, "QVServer.dll");

    _data = seedNotesDemo(nullptr);
  }
  ~NotesBulkLoad() override { ::unsetenv("QV_NOTES_DATA"); }
  void SetUp() override {
    ::setenv("QV_HANDHELD_SOCKET", _handheld.socketPath().c_str(), 1);
    // The handheld stops once it has kept the first load's last block, before
    // it answers: the test acts while the program waits for that answer.
    ::setenv("QV_HANDHELD_PAUSE_AT", "last-block-kept", 1);
    const bool started = _handheld.start();
    ::unsetenv("QV_HANDHELD_PAUSE_AT");
    ASSERT_TRUE(started) << _handheld.output();
  }
  void TearDown() override { ::unsetenv("QV_HANDHELD_SOCKET"); }

  std::string _data;
  TestFileLayer _files{TestFileLayer::Mode::FailingWrites};
  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  win::ScopedClock _scopedClock{_clock};
  qvhandheld::testing::HandheldProcess _handheld;
};

// The disk fills up once the handheld has the last calendar block: the
// account document cannot take the end of the load. The load ends as a
// failure and the program can close; with room again, the next connect
// loads the calendar and completes it.
TEST_F(NotesBulkLoad, ADiskThatFillsUpAtTheEndOfTheLoadFailsItAndTheNextConnectCompletesIt) {
  bool full = false;
  std::size_t firstLoad = 0;
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(controller().sessionOpen());
    ASSERT_TRUE(pumpFor([&] { return main.control(qvconfig::kIdConnect).isEnabled(); }));
    _driver.whenShown(kProgressTemplate, [&](ui::Dialog&) {
      // The handheld has kept the last block and not answered yet: the disk
      // is full before the program hears of it.
      const bool paused = pumpFor([&] { return _handheld.paused(); });
      const bool running = controller().transactionRunning();
      if (paused && running) {
        TestFileLayer::writeBudget(0);
        full = true;
      }
      _handheld.resume();
      ASSERT_TRUE(paused) << _handheld.output();
      ASSERT_TRUE(running);
      EXPECT_TRUE(_handheld.state()["bulkLoad"].value("lastBlockSeen", false));
    });
    ASSERT_TRUE(ui::input::click(main, qvconfig::kIdConnect));
    ASSERT_TRUE(full);
    EXPECT_FALSE(controller().transactionRunning());
    EXPECT_FALSE(controller().progressDialog().isOpen());
    EXPECT_TRUE(boxShown(2116));
    EXPECT_FALSE(boxShown(2147));
    EXPECT_EQ(controller().transactionWait(), "");
    EXPECT_EQ(_handheld.state()["bulkLoad"]["completed"], 0);
    EXPECT_EQ(_handheld.state()["bulkLoad"]["active"], false);  // the session's end stopped it
    // Every entry reached the handheld before the end failed.
    firstLoad = _handheld.state()["calendar"].size();

    TestFileLayer::writeBudget(-1);
    ASSERT_TRUE(pumpFor([&] { return main.control(qvconfig::kIdConnect).isEnabled(); }));
    ASSERT_TRUE(ui::input::click(main, qvconfig::kIdConnect));
    EXPECT_FALSE(controller().transactionRunning());
  });
  EXPECT_TRUE(boxShown(2147));
  const json s = _handheld.state();
  EXPECT_EQ(s["bulkLoad"]["active"], false);
  EXPECT_EQ(s["bulkLoad"]["completed"], 1);
  // The second load replaced the first: each entry once.
  EXPECT_GT(s["calendar"].size(), 0u);
  EXPECT_EQ(s["calendar"].size(), firstLoad);
}

}  // namespace
}  // namespace qvtest
