// Start-up, the main dialog and close, through the test driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "HandheldProcess.h"
#include "app_fixture.h"
#include "dialogs/about_dialog.h"
#include "dialogs/dialog_position.h"
#include "plugins/default_signature.h"
#include "qvlog/RegistryKey.h"
#include "startup/notes_path.h"
#include "startup/version_text.h"
#include "ui/user_input.h"
#include "win/testing/ansi_code_page.h"
#include "win/version.h"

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
    // ASSERT_TRUE inside the lambda only returns from the lambda; the checks after runApp still
    // run.
    ASSERT_TRUE(controller().startCompleted());
    caption = dialog.caption();
    for (int id : {kIdRefresh, kIdApply, kIdConnect, kIdClose, kIdHelp, kIdAbout})
      buttons.push_back(dialog.itemText(id));
    // OR: if either button is enabled right after start-up, the test fails.
    refreshEnabled = dialog.control(kIdRefresh).isEnabled() || dialog.control(kIdApply).isEnabled();
    connectVisible = dialog.control(kIdConnect).isVisible();
    // While the dialog runs the session is still open; sessionEnd comes only as the program ends.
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
  // The server's call log opens with sessionBegin and closes with sessionEnd.
  EXPECT_EQ(server().calls.front(), "sessionBegin");
  EXPECT_EQ(server().calls.back(), "sessionEnd");
  EXPECT_EQ(link().calls, (std::vector<std::string>{"start", "stop"}));
  EXPECT_TRUE(logged("LM_0115\tStart of WM_INITDIALOG case of MAIN_DIALOG::clientDialogProc."));
  EXPECT_TRUE(logged("LM_0116\tSetting title bar text to: \"Quorvel Relay Desktop for Windows Mobile\""));
  EXPECT_TRUE(logged("Quorvel Relay Desktop Version 4.0.1."));
  EXPECT_TRUE(_driver.messageBoxes().empty());
}

TEST_F(Startup, HelpOpensTheActivePagesTopicAndAboutIsLogged) {
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::click(dialog, kIdHelp));
              // After page 3 is selected, the second help request names a different topic, so the
              // topic follows the active page.
              EXPECT_TRUE(ui::input::selectPage(dialog, 3));
              EXPECT_TRUE(ui::input::click(dialog, kIdHelp));
              // Registered before the click so that the About dialog is answered with OK as soon
              // as it is shown.
              _driver.whenShown(kAboutTemplate,
                                [](ui::Dialog& about) { EXPECT_TRUE(ui::input::click(about, ui::IDOK)); });
              EXPECT_TRUE(ui::input::click(dialog, kIdAbout));
            }),
            0);
  ASSERT_EQ(_driver.helpRequests().size(), 2u);
  EXPECT_EQ(_driver.helpRequests()[0].topic, u"dm_QVConfig4.html");
  EXPECT_EQ(_driver.helpRequests()[1].topic, u"dm_QVConfig20.html");
  EXPECT_TRUE(_driver.helpRequests()[0].path.ends_with(u"/QVConfig.chm"));
  EXPECT_TRUE(logged("LM_0137\tUser pressed the \"About\" button."));
}

TEST_F(Startup, ConnectFollowsTheLinksSignals) {
  std::vector<bool> enabled;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              for (int connected : {1, 0, 1}) {
                // The WPARAM carries 1 for connected and 0 for disconnected.
                win::PostMessageW(dialog.hwnd(), WM_LINK_SIGNAL, static_cast<win::WPARAM>(connected), 0);
                // Pumped so that the posted signal is handled before Connect's state is read.
                _driver.pumpUntilIdle();
                enabled.push_back(dialog.control(kIdConnect).isEnabled());
              }
            }),
            0);
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(logged("LM_0006\tDevice is connected."));
}

TEST(DialogPosition, StoredValuesPlaceOrCentreTheWindow) {
  const ui::ScreenSize screen{1024, 768};
  struct Case {
    win::DWORD value;
    std::optional<win::POINT> at;
  };
  // The high word is x and the low word is y: 0x00200010 places the window at (32, 16).
  const Case cases[] = {
      {0x00200010u, win::POINT{32, 16}},
      {0xFFFFFFFFu, std::nullopt},                       // nothing stored
      {0x00208010u, std::nullopt},                       // bit 15 set
      {0x03E80300u, win::POINT{1024 - 480, 768 - 420}},  // beyond the screen: pulled back
      {0x00000000u, win::POINT{0, 0}},
  };
  for (const Case& c : cases) {
    const auto at = positionFromValue(c.value, screen, 480, 420);
    ASSERT_EQ(at.has_value(), c.at.has_value()) << std::hex << c.value;
    if (at) {
      EXPECT_EQ(at->x, c.at->x) << std::hex << c.value;
      EXPECT_EQ(at->y, c.at->y) << std::hex << c.value;
    }
  }
  // A window larger than the screen sits at 0.
  EXPECT_EQ(positionFromValue(0x00100010u, ui::ScreenSize{300, 200}, 480, 420)->x, 0);
  EXPECT_EQ(valueFromPosition(32, 16), 0x00200010u);
  // -5 is stored as 0 and 40000 as 0x7FFF, the largest value below bit 15, which would mark the
  // value unusable.
  EXPECT_EQ(valueFromPosition(-5, 40000), 0x00007FFFu);
}

TEST_F(Startup, ThePositionIsRestoredAndSavedOnClose) {
  // The program's own registry key, written before the run so that start-up reads the position
  // from it.
  qvlog::RegistryKey program(true, "Software\\Korvane\\QVConfig");
  program.writeDword("DialogPosition", 0x00200010u);
  win::RECT placed{};
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              placed = dialog.rect();
              dialog.moveTo(100, 50);
            }),
            0);
  EXPECT_EQ(placed.left, 32);
  EXPECT_EQ(placed.top, 16);
  // The move to (100, 50) is saved on close as 0x0064 and 0x0032.
  EXPECT_EQ(program.readDword("DialogPosition", 0), 0x00640032u);
}

TEST(DefaultSignature, FillsItsRoomAndNoMore) {
  char room[kDefaultSignatureBytes];
  formatDefaultSignature("Sent from my", "device", room);
  EXPECT_STREQ(room, "Sent from my Windows Mobile device");
  formatDefaultSignature(std::string(200, 'a'), "device", room);
  // 127 characters plus the terminator fill the room; the rest of the 200 is cut.
  EXPECT_EQ(std::string(room), std::string(127, 'a'));
  // In a UTF-8 code page the cut falls between characters.
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  std::string accents;
  while (accents.size() < 126) accents += "é";
  // 128 bytes before " Windows Mobile": the last "é" does not fit whole.
  formatDefaultSignature("ab" + accents, "device", room);
  // "ab" plus 126 accent bytes is 128 bytes. Cutting at 127 would split the last two-byte "é", so
  // the cut drops it whole and leaves 126 bytes.
  EXPECT_EQ(std::string(room), "ab" + accents.substr(0, 124));
}

TEST(VersionText, ComesFromTheProgramFilesVersion) {
  const std::string path = std::filesystem::temp_directory_path() / "qvconfig-version-test";
  std::ofstream(path) << "x";
  win::FileVersion version;
  version.major = 4;
  version.minor = 0;
  version.build = 1;
  version.revision = 77;
  version.debug = true;
  // Registered by file name, so buildVersionText reads this version for the file at path.
  win::RegisterFileVersion("qvconfig-version-test", version);
  EXPECT_EQ(buildVersionText(path, u"Label", u"Debug"), u"Label 4.0.1.77 (Debug)");
  version.debug = false;
  win::RegisterFileVersion("qvconfig-version-test", version);
  EXPECT_EQ(buildVersionText(path, u"Label", u"Debug"), u"Label 4.0.1.77");
  win::UnregisterFileVersion("qvconfig-version-test");
  std::filesystem::remove(path);
  // With the version unregistered and the file gone, the text is empty rather than a bare label.
  EXPECT_EQ(buildVersionText(path, u"Label", u"Debug"), u"");
}

// Only the registry-to-PATH road can be seen here: no Notes client loads.
TEST_F(Startup, TheNotesFolderFromTheRegistryExtendsThePath) {
  const std::string withLibrary = _folder.path() + "notes";
  std::filesystem::create_directories(withLibrary);
  std::ofstream(withLibrary + "/nnotes.dll") << "not a module";
  // Saved so that PATH is put back at the end, whatever the checks found.
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";

  // 6.0 names a folder without the library; 5.0 the right one, without a
  // trailing separator.
  qvlog::RegistryKey(false, "SOFTWARE\\Lotus\\Notes\\6.0").writeString("Path", _folder.path().c_str());
  qvlog::RegistryKey(false, "SOFTWARE\\Lotus\\Notes\\5.0").writeString("Path", withLibrary.c_str());
  ::setenv("PATH", "/usr/bin", 1);
  // The 6.0 folder lacks the library, so the 5.0 folder is added, joined with ';' even on this
  // host.
  addNotesToPath();
  EXPECT_STREQ(std::getenv("PATH"), ("/usr/bin;" + withLibrary).c_str());

  // With a trailing backslash the folder goes to PATH as read; an empty PATH takes no separator.
  qvlog::RegistryKey(false, "SOFTWARE\\Lotus\\Notes\\5.0").writeString("Path", (withLibrary + "\\").c_str());
  ::setenv("PATH", "", 1);
  // The trailing backslash stays as read, and the empty PATH gives no leading ';'.
  addNotesToPath();
  EXPECT_STREQ(std::getenv("PATH"), (withLibrary + "\\").c_str());

  // No folder holds it: PATH stays.
  std::filesystem::remove(withLibrary + "/nnotes.dll");
  ::setenv("PATH", "/usr/bin", 1);
  // Neither registry folder holds the library any more, so PATH is left unchanged.
  addNotesToPath();
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin");
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(Startup, ASecondInstanceHandsOverToTheFirst) {
  int secondExit = -100;
  bool restored = false;
  std::vector<int> shownBefore;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              // Minimized first, so that the hand-over's restore can be seen afterwards.
              dialog.setMinimized(true);
              shownBefore = _driver.shownDialogs();
              std::atomic<bool> finished{false};
              // The second instance runs on another thread, because this one must keep pumping the
              // first dialog's messages.
              std::thread second([&] {
                DesktopApp again(options());
                secondExit = again.run();
                finished = true;
                // WM_NULL wakes the first instance's pump, so pumpFor checks finished again.
                win::PostMessageW(dialog.hwnd(), win::WM_NULL, 0, 0);
              });
              EXPECT_TRUE(pumpFor([&] { return finished.load(); }));
              second.join();
              restored = !dialog.isMinimized();
              // The first instance's dialog is brought to the front exactly once, and no other
              // window is.
              EXPECT_EQ(_driver.broughtToFront(), std::vector<win::HWND>{dialog.hwnd()});
            }),
            0);
  EXPECT_EQ(secondExit, DesktopApp::kAnotherInstanceRuns);
  EXPECT_TRUE(restored);
  EXPECT_EQ(_driver.shownDialogs(), shownBefore);  // the second made no window
  // Only the first instance began a server session.
  EXPECT_EQ(server().count("sessionBegin"), 1);
}

// The real link plug-in over a running qvhandheld: its connection signal
// reaches the main dialog as a posted message and enables Connect.
class StartupWithHandheld : public AppTest {
 protected:
  // Loads the real link plug-in in place of the scripted test link.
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
  int exitCode = runApp(
      [&](ui::Dialog& dialog) { enabled = pumpFor([&] { return dialog.control(kIdConnect).isEnabled(); }); });
  EXPECT_TRUE(enabled);
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(logged("LM_0006\tDevice is connected."));
  // By the time runApp returns, the link has been stopped.
  EXPECT_FALSE(controller().linkStarted());
  EXPECT_TRUE(server().called("sessionEnd"));
}

}  // namespace
}  // namespace qvtest
