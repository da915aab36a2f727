// The connect against the real Exchange plug-in (QVServerExchange.dll as
// "QVServer.dll", the demo's mailbox) over the real link to a running
// qvhandheld, with the MAPI stand-in's stores on a file layer whose disk can
// fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "HandheldProcess.h"
#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "dialogs/key_generation_dialog.h"
#include "mapi/fixture.h"
#include "mapi/testing.h"
#include "notes/testing/test_file_layer.h"
#include "ui/user_input.h"
#include "win/clock.h"

namespace qvtest {
namespace {

using nlohmann::json;
using notes::test::TestFileLayer;

class ExchangeConnect : public AppTest {
 protected:
  ExchangeConnect() : AppTest(LinkModule::Real, false), _handheld(json::object()) {
    _clock->setAutoAdvance(true);
    // Cursor positions for a key generator that must not open (so that,
    // opened, it ends instead of waiting).
    _driver.cursor().pushDistinct(300);
    _folder.addBuilt(QVSERVEREXCHANGE_PATH, "QVServer.dll");
    _folder.addBuilt(ProgramFolder::binPath("QVI18nExchange.dll"), "QVI18nExchange.dll");
    std::ifstream in(QV_EXCHANGE_DEMO_FIXTURE);
    const std::string fixture{std::istreambuf_iterator<char>(in), {}};
    const std::string data = _folder.path() + "mapi-data";
    std::string error;
    EXPECT_TRUE(mapi::fixture::loadFixture(fixture, data, &error)) << error;
    ::setenv("QV_MAPI_DATA", data.c_str(), 1);
    // The logon chooses Jane's profile.
    _driver.whenShown(mapi::testing::kProfileChooserDialog, [](ui::Dialog& chooser) {
      EXPECT_TRUE(ui::input::selectText(chooser, mapi::testing::kProfileList, u"Jane"));
      EXPECT_TRUE(ui::input::click(chooser, 1));
    });
  }
  ~ExchangeConnect() override { ::unsetenv("QV_MAPI_DATA"); }
  void SetUp() override {
    ::setenv("QV_HANDHELD_SOCKET", _handheld.socketPath().c_str(), 1);
    ASSERT_TRUE(_handheld.start()) << _handheld.output();
  }
  void TearDown() override {
    TestFileLayer::failWrites(false);
    ::unsetenv("QV_HANDHELD_SOCKET");
  }

  TestFileLayer _files{TestFileLayer::Mode::FailingReads};
  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  win::ScopedClock _scopedClock{_clock};
  qvhandheld::testing::HandheldProcess _handheld;
};

// The disk fails every write once Connect is pressed: the mailbox cannot
// take the connect's first write. The user is told so, and the connect ends
// there: the handheld is asked nothing, and no question about a change of
// handset or a new key follows the failure.
TEST_F(ExchangeConnect, AConnectWhoseFirstWriteTheDiskFailsEndsWithoutAskingAnything) {
  std::vector<std::u16string> boxes;
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(controller().sessionOpen());
    ASSERT_TRUE(pumpFor([&] { return main.control(qvconfig::kIdConnect).isEnabled(); }));
    TestFileLayer::failWrites(true);
    ASSERT_TRUE(ui::input::click(main, qvconfig::kIdConnect));
    ASSERT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
    boxes = boxTexts();
    TestFileLayer::failWrites(false);
  });
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.front().find(u"cannot be read or written on this computer"), std::u16string::npos);
  EXPECT_EQ(boxes.back(), text(2116));
  for (const std::u16string& box : boxes)
    EXPECT_EQ(box.find(u"Do you want to use the connected device"), std::u16string::npos);
  const std::vector<int>& shown = _driver.shownDialogs();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), qvconfig::kKeyGenerationTemplate), 0);
  // The handheld was sent nothing: no connect, no desktop data.
  EXPECT_TRUE(_handheld.state().value("requests", json::array()).empty()) << _handheld.state().dump(1);
}

}  // namespace
}  // namespace qvtest
