// Start-up, the main dialog and close, through the test driver.
#include <gtest/gtest.h>

#include "HandheldProcess.h"
#include "app_fixture.h"
#include "ui/user_input.h"

namespace qvtest {
namespace {

using namespace qvconfig;

class Startup : public AppTest {};

TEST_F(Startup, MainDialogComesUpWithItsTextsAndClosesTheSession) {
  std::u16string caption;
  std::vector<std::u16string> buttons;
  bool refreshEnabled = true;
  bool connectVisible = true;
  int exitCode = runApp([&](ui::Dialog& dialog) {
    ASSERT_TRUE(controller().startCompleted());
    caption = dialog.caption();
    for (int id : {kIdRefresh, kIdApply, kIdConnect, kIdClose, kIdHelp, kIdAbout})
      buttons.push_back(dialog.itemText(id));
    refreshEnabled = dialog.control(kIdRefresh).isEnabled() || dialog.control(kIdApply).isEnabled();
    connectVisible = dialog.control(kIdConnect).isVisible();
    EXPECT_FALSE(server().called("sessionEnd"));
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(caption, u"Quorvel Relay Desktop for Windows Mobile");
  EXPECT_EQ(buttons,
            (std::vector<std::u16string>{u"Refresh", u"Apply", u"Connect", u"Exit", u"Help", u"About"}));
  EXPECT_FALSE(refreshEnabled);
  EXPECT_TRUE(connectVisible);  // every permit is set
  EXPECT_EQ(server().defaultSignature, "Sent from my Windows Mobile device");
  EXPECT_EQ(server().language, 9u);  // "en-us"
  EXPECT_EQ(server().calls.front(), "sessionBegin");
  EXPECT_EQ(server().calls.back(), "sessionEnd");
  EXPECT_EQ(link().calls, (std::vector<std::string>{"start", "stop"}));
  EXPECT_TRUE(logged("LM_0115\tStart of WM_INITDIALOG case of MAIN_DIALOG::clientDialogProc."));
  EXPECT_TRUE(logged("LM_0116\tSetting title bar text to: \"Quorvel Relay Desktop for Windows Mobile\""));
  EXPECT_TRUE(logged("Quorvel Relay Desktop Version 4.0.1."));
  EXPECT_TRUE(_driver.messageBoxes().empty());
}

// The real link plug-in over a running qvhandheld: its connection signal
// reaches the main dialog as a posted message and enables Connect.
class StartupWithHandheld : public AppTest {
 protected:
  StartupWithHandheld() : AppTest(LinkModule::Real) {}
  void SetUp() override {
    ::setenv("QV_HANDHELD_SOCKET", _handheld.socketPath().c_str(), 1);
    ASSERT_TRUE(_handheld.start()) << _handheld.output();
  }
  void TearDown() override { ::unsetenv("QV_HANDHELD_SOCKET"); }
  qvhandheld::testing::HandheldProcess _handheld;
};

TEST_F(StartupWithHandheld, ConnectFollowsTheHandheldsConnection) {
  bool enabled = false;
  int exitCode = runApp([&](ui::Dialog& dialog) {
    enabled = _driver.pumpUntil([&] { return dialog.control(kIdConnect).isEnabled(); }, 20000);
  });
  EXPECT_TRUE(enabled);
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(logged("LM_0006\tDevice is connected."));
  EXPECT_FALSE(controller().linkStarted());
  EXPECT_TRUE(server().called("sessionEnd"));
}

}  // namespace
}  // namespace qvtest
