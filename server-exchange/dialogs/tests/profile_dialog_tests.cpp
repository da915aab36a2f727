// The profile settings dialog through the test driver: what it offers for
// the stored profile name, what OK stores, and how it ends.
#include <filesystem>
#include <string>
#include <vector>

#include "dialogs_fixture.h"
#include "mapi/data.h"
#include "qvexch/dialog_ids.h"
#include "qvexch/profile_settings_dialog.h"
#include "qvlog/RegistryKey.h"
#include "ui/constants.h"
#include "ui/user_input.h"
#include "win/codepage.h"
#include "win/registry.h"
#include "win/testing/ansi_code_page.h"
#include "win/testing/file_size_limit.h"
#include "win/testing/small_disk.h"
#include "win/testing/temp_folder.h"

namespace qvexch::test {
namespace {

namespace input = ui::input;

// The help file is looked for beside this module.
void anchor() {}
const win::HMODULE kModule = win::ModuleFromAddress(reinterpret_cast<const void*>(&anchor));

class ProfileDialogTest : public DialogsFixture {
 protected:
  void SetUp() override {
    DialogsFixture::SetUp();
    seed(profile("Jane", true) + "," + profile("Work", false));
  }
  static void storeName(const char* name) {
    qvlog::RegistryKey(true, kProfileKey).writeString(kProfileValue, name);
  }
  static std::string storedName() {
    qvlog::RegistryKey key(true, kProfileKey);
    return key.readString(kProfileValue, "(missing)");
  }
  int show() {
    return showProfileSettingsDialog(true, kModule, _locale, _parent, u"Restart to use the profile.");
  }
  // Whether a WM_QUIT is waiting in the thread's queue (taken out).
  static std::optional<int> pendingQuit() {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      if (msg.message == win::WM_QUIT) return static_cast<int>(msg.wParam);
    }
    return std::nullopt;
  }
};

TEST_F(ProfileDialogTest, OpensOnTheStoredProfileOnlyWhenItMatchesExactly) {
  struct Case {
    const char* stored;
    bool named;
    int selection;
  };
  for (const Case& c :
       {Case{"Work", true, 1}, Case{"work", false, 0}, Case{"Nobody", false, 0}, Case{"", false, 0}}) {
    SCOPED_TRACE(c.stored);
    storeName(c.stored);
    _driver->whenShown(ids::kProfileSettingsDialog, [&](ui::Dialog& d) {
      EXPECT_EQ(d.caption(), u"Exchange Settings");
      EXPECT_EQ(d.itemText(ids::kOk), u"OK");
      EXPECT_EQ(d.comboBox(ids::kProfileList).count(), 2);
      EXPECT_EQ(d.isItemChecked(ids::kUseProfile), c.named);
      EXPECT_EQ(d.isItemChecked(ids::kAskForProfile), !c.named);
      EXPECT_EQ(d.control(ids::kProfileList).isEnabled(), c.named);
      EXPECT_EQ(d.comboBox(ids::kProfileList).curSel(), c.selection);
      EXPECT_FALSE(d.control(ids::kOk).isEnabled());  // until something changes
      EXPECT_TRUE(input::click(d, ids::kCancel));
    });
    EXPECT_EQ(show(), 0);
    EXPECT_EQ(storedName(), c.stored);
  }
  EXPECT_TRUE(_driver->messageBoxes().empty());
}

TEST_F(ProfileDialogTest, OkStoresTheChoiceAndConfirms) {
  storeName("Nobody");
  _driver->whenShown(ids::kProfileSettingsDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kUseProfile));
    EXPECT_TRUE(d.control(ids::kOk).isEnabled());
    EXPECT_TRUE(input::select(d, ids::kProfileList, 1));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(show(), 1);
  EXPECT_EQ(storedName(), "Work");
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text, u"Restart to use the profile.");
  EXPECT_EQ(_driver->messageBoxes()[0].caption, u"Quorvel Relay Desktop");
  EXPECT_EQ(_driver->messageBoxes()[0].icon, "warning");

  // Back to asking: the list is disabled and "" is stored.
  _driver->whenShown(ids::kProfileSettingsDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kAskForProfile));
    EXPECT_FALSE(d.control(ids::kProfileList).isEnabled());
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(show(), 1);
  EXPECT_EQ(storedName(), "");
  EXPECT_FALSE(pendingQuit());  // the dialog's own quit was consumed
}

// A choice the registry refuses (a full disk here) is not confirmed: a box
// says it was not saved, the dialog stays with the choice, and the next OK,
// once the disk has room, stores it.
TEST_F(ProfileDialogTest, AChoiceTheRegistryRefusesStaysToBeSavedAgain) {
  storeName("Nobody");
  const std::string hive = win::testing::readFile(_temp->path() / "registry" / "HKCU.reg");
  _driver->whenShown(ids::kProfileSettingsDialog, [&](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kUseProfile));
    EXPECT_TRUE(input::select(d, ids::kProfileList, 1));
    {
      const win::testing::FileSizeLimit full(16);
      EXPECT_TRUE(input::click(d, ids::kOk));
    }
    EXPECT_FALSE(d.hasEnded());
    EXPECT_EQ(win::testing::readFile(_temp->path() / "registry" / "HKCU.reg"), hive);
    EXPECT_EQ(d.comboBox(ids::kProfileList).curSel(), 1);
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(show(), 1);
  EXPECT_EQ(storedName(), "Work");
  ASSERT_EQ(_driver->messageBoxes().size(), 2u);
  EXPECT_EQ(
      _driver->messageBoxes()[0].text,
      u"The profile choice could not be saved on this computer (no access, a disk error or a full disk). "
      u"Nothing was changed. Please try again.");
  EXPECT_EQ(_driver->messageBoxes()[0].icon, "error");
  EXPECT_EQ(_driver->messageBoxes()[1].text, u"Restart to use the profile.");
}

// The first choice, before the settings key exists, on a real full disk: the
// key cannot be made, so the choice is not confirmed. Box 2305 says so, no
// hive is written, the dialog stays with the choice, and once there is room
// the next OK stores it.
TEST_F(ProfileDialogTest, AFirstChoiceWhoseKeyCannotBeMadeIsNotConfirmed) {
  if (const std::string why = win::testing::SmallDisk::unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::filesystem::path registry = _temp->path() / "registry";
  win::testing::SmallDisk disk(registry, std::size_t{64} * 1024);
  win::registryDropCache();
  const auto settingsKeyExists = [] {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "Software\\Korvane\\QVConfig", 0, win::KEY_READ, &key) !=
        win::ERROR_SUCCESS)
      return false;
    win::RegCloseKey(key);
    return true;
  };
  ASSERT_FALSE(settingsKeyExists());
  ASSERT_GT(disk.fill(), 0u);
  _driver->whenShown(ids::kProfileSettingsDialog, [&](ui::Dialog& d) {
    EXPECT_TRUE(d.isItemChecked(ids::kAskForProfile));
    EXPECT_TRUE(input::click(d, ids::kUseProfile));
    EXPECT_TRUE(input::select(d, ids::kProfileList, 1));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_FALSE(d.hasEnded());
    EXPECT_EQ(_driver->messageBoxes().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(registry / "HKCU.reg"));
    win::registryDropCache();
    EXPECT_FALSE(settingsKeyExists());
    EXPECT_EQ(d.comboBox(ids::kProfileList).curSel(), 1);
    disk.free();
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(show(), 1);
  EXPECT_EQ(storedName(), "Work");
  ASSERT_EQ(_driver->messageBoxes().size(), 2u);
  EXPECT_EQ(_driver->messageBoxes()[0].text.substr(0, 50),
            u"The profile choice could not be saved on this comp");
  EXPECT_EQ(_driver->messageBoxes()[0].icon, "error");
  EXPECT_EQ(_driver->messageBoxes()[1].text, u"Restart to use the profile.");
}

// In the C locale (Windows-1252) the list shows every name whole and finds
// the stored one by its whole name: a Cyrillic name a desktop in a UTF-8
// locale stored is chosen, not the profile its '?' form would name. OK
// refuses it with a box naming it and stores nothing, as the logon could
// not hand it to MAPI; the dialog stays for another choice.
TEST_F(ProfileDialogTest, ANameTheCodePageCannotHoldIsListedWholeAndRefusedByABoxNamingIt) {
  const win::testing::AnsiCodePagePin windows1252;
  const std::u16string cyrillic = u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!";
  const std::u16string lookalike =
      u"??????, ???"
      u"!";
  std::string error;
  for (const std::u16string& name : {cyrillic, lookalike})
    ASSERT_TRUE(mapi::data::putProfile(_temp->path() / "mapi", *win::ToNarrow(name, win::CP_UTF8),
                                       "/o=Acme/ou=Site/cn=Recipients/cn=jdoe", "EXCH1", false, &error))
        << error;
  qvlog::RegistryKey key(true, kProfileKey);
  key.writeStringW(kProfileValue, cyrillic.c_str());
  _driver->whenShown(ids::kProfileSettingsDialog, [&](ui::Dialog& d) {
    const ui::ComboBox& list = d.comboBox(ids::kProfileList);
    const std::vector<std::u16string> names{lookalike, u"Jane", u"Work", cyrillic};
    ASSERT_EQ(list.count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.itemText(i), names[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(d.isItemChecked(ids::kUseProfile));
    EXPECT_EQ(list.curSel(), 3);
    EXPECT_TRUE(input::select(d, ids::kProfileList, 1));
    EXPECT_TRUE(input::select(d, ids::kProfileList, 3));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_TRUE(d.isOpen());
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  EXPECT_EQ(show(), 0);
  EXPECT_EQ(std::u16string(key.readStringW(kProfileValue, u"(missing)")), cyrillic);
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text,
            u"The profile name \"" + cyrillic +
                u"\" holds characters that this computer's character set cannot store, so the mail system "
                u"would not find the profile. Nothing was stored. Please choose another profile, or let the "
                u"mail system ask for one (a program started in a UTF-8 locale can use this one).");
  EXPECT_EQ(_driver->messageBoxes()[0].caption, u"Quorvel Relay Desktop");
  EXPECT_EQ(_driver->messageBoxes()[0].icon, "error");
}

TEST_F(ProfileDialogTest, AnUnreadableChoiceStoresNothing) {
  storeName("Jane");
  _driver->whenShown(ids::kProfileSettingsDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::select(d, ids::kProfileList, 1));
    d.comboBox(ids::kProfileList).setCurSel(-1);
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  EXPECT_EQ(show(), -3);
  EXPECT_EQ(storedName(), "Jane");
  EXPECT_TRUE(_driver->messageBoxes().empty());
}

TEST_F(ProfileDialogTest, RefusalsAndAProfileListThatCannotBeRead) {
  EXPECT_EQ(showProfileSettingsDialog(true, kModule, _locale, nullptr, u""), -1);
  EXPECT_EQ(showProfileSettingsDialog(false, kModule, _locale, _parent, u""), -2);
  EXPECT_EQ(showProfileSettingsDialog(true, kModule, nullptr, _parent, u""), -3);
  mapi::testing::injectFault("HrQueryAllRows", mapi::MAPI_E_CALL_FAILED);
  EXPECT_EQ(show(), -3);
  // The window went while it was being made: no quit reaches the caller's loop.
  EXPECT_FALSE(pendingQuit());
  EXPECT_TRUE(_driver->shownDialogs().empty());
}

TEST_F(ProfileDialogTest, HelpContextMenuAndSystemMenu) {
  storeName("Jane");
  _driver->answerMenu(std::nullopt);
  _driver->answerMenu(ui::SC_CLOSE);
  _driver->whenShown(ids::kProfileSettingsDialog, [](ui::Dialog& d) {
    win::SendMessageW(d.hwnd(), win::WM_HELP, 0, 0);
    EXPECT_TRUE(input::click(d, ids::kHelp));
    // From the keyboard, twice: nothing chosen, then Close.
    EXPECT_TRUE(input::contextMenu(d, 0));
    EXPECT_TRUE(input::contextMenu(d, ids::kProfileList));
  });
  EXPECT_EQ(show(), 0);
  ASSERT_EQ(_driver->helpRequests().size(), 2u);
  EXPECT_EQ(_driver->helpRequests()[0].topic, u"dm_QVConfig27.html");
  EXPECT_NE(_driver->helpRequests()[0].path.find(u"QVConfig.chm"), std::u16string::npos);
  ASSERT_EQ(_driver->menus().size(), 2u);
  const ui::MenuRecord& first = _driver->menus()[0];
  EXPECT_TRUE(first.menu.contains(ui::SC_CLOSE));
  EXPECT_EQ(first.menu.defaultItem(), ui::SC_CLOSE);  // opened from the keyboard
  EXPECT_GE(first.at.x, 0);
  EXPECT_GT(first.at.y, 0);
}

TEST_F(ProfileDialogTest, SomeoneElsesQuitEndsTheDialogAndReachesTheCaller) {
  storeName("Jane");
  _driver->whenShown(ids::kProfileSettingsDialog, [](ui::Dialog&) { win::PostQuitMessage(5); });
  EXPECT_EQ(show(), -3);
  EXPECT_EQ(pendingQuit(), std::optional<int>(5));
  EXPECT_FALSE(pendingQuit());  // and only that one
}

}  // namespace
}  // namespace qvexch::test
