// The connect against the real Notes plug-in (QVServerNotes.dll as
// "QVServer.dll", the demo's Notes data) over the real link to a running
// qvhandheld, with the Notes stores on a disk whose reads fail.
#include <gtest/gtest.h>

#include <cstdlib>

#include "HandheldProcess.h"
#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "notes/testing/test_file_layer.h"
#include "ui/constants.h"
#include "ui/user_input.h"
#include "win/clock.h"

namespace qvtest {
namespace {

using nlohmann::json;
using notes::test::TestFileLayer;

class NotesConnectRead : public AppTest {
 protected:
  NotesConnectRead() : AppTest(LinkModule::Real, false), _handheld(json::object()) {
    _clock->setAutoAdvance(true);
    _driver.cursor().pushDistinct(300);
    _folder.addBuilt(QVSERVERNOTES_PATH, "QVServer.dll");
    _data = seedNotesDemo(nullptr);
  }
  ~NotesConnectRead() override { ::unsetenv("QV_NOTES_DATA"); }
  void SetUp() override {
    ::setenv("QV_HANDHELD_SOCKET", _handheld.socketPath().c_str(), 1);
    ASSERT_TRUE(_handheld.start()) << _handheld.output();
  }
  void TearDown() override {
    TestFileLayer::failReads(false);
    ::unsetenv("QV_HANDHELD_SOCKET");
  }

  std::string _data;
  TestFileLayer _files{TestFileLayer::Mode::FailingReads};
  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  win::ScopedClock _scopedClock{_clock};
  qvhandheld::testing::HandheldProcess _handheld;
};

// The disk fails the reads of the connect's refresh: the user is told the
// settings could not be read, not that the mail server is busy, and the
// connect ends there. Once the disk reads again, so does the session.
TEST_F(NotesConnectRead, AReadTheDiskFailsAtTheConnectsStartIsNotABusyServer) {
  std::vector<std::u16string> boxes;
  int refreshedAfter = -1;
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(controller().sessionOpen());
    ASSERT_TRUE(pumpFor([&] { return main.control(qvconfig::kIdConnect).isEnabled(); }));
    // A busy server's question, if it came, is answered Cancel (its default
    // button would ask again for as long as the disk fails).
    _driver.answerMessageBox(ui::IDCANCEL);
    TestFileLayer::failReads(true);
    ASSERT_TRUE(ui::input::click(main, qvconfig::kIdConnect));
    ASSERT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
    boxes = boxTexts();
    TestFileLayer::failReads(false);
    refreshedAfter = controller().refresh();
  });
  EXPECT_EQ(boxes, std::vector<std::u16string>{text(2103)});
  EXPECT_EQ(refreshedAfter, qvconfig::kRefreshDone);
}

}  // namespace
}  // namespace qvtest
