// The Notes settings dialog's OK: when the registry refuses one of the
// values while they are gathered for their common write, nothing of the
// change is stored and the dialog stays open with what the user chose; the
// change notice follows a stored change only.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "qvnotes/dialog_ids.h"
#include "qvnotes/notes_dialogs.h"
#include "ui/user_input.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace qvnotes::test {
namespace {

namespace input = ui::input;

// The value the registry refuses, by name.
std::u16string gRefusedValue;

win::LSTATUS refuseOneValue(const std::u16string& name) {
  return name == gRefusedValue ? static_cast<win::LSTATUS>(win::ERROR_CANTWRITE) : win::ERROR_SUCCESS;
}

struct RefusedValueCase {
  const char* name;
  const char16_t* value;  // the first, a middle and the last of the four
};
void PrintTo(const RefusedValueCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettingsValue : public DialogFixture, public ::testing::WithParamInterface<RefusedValueCase> {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    seedDirectory();
    storeSettings(kServer);
  }
  void TearDown() override {
    win::SetRegistrySetValueProbe(nullptr);
    DialogFixture::TearDown();
  }
  [[nodiscard]] std::filesystem::path hive() const { return root() / "registry" / "HKCU.reg"; }
};

TEST_P(RefusedSettingsValue, LeavesTheHiveAsItWasAndTheDialogOpen) {
  const RefusedValueCase& c = GetParam();
  const std::string before = win::testing::readFile(hive());
  const std::u16string otherIni = dialogs_u16((root() / "other" / "notes.ini").string());
  bool ended = true;
  std::u16string shownServer;
  bool shownPopup = false;
  _driver->whenShown(ids::kSettingsDialog, [&](ui::Dialog& d) {
    EXPECT_TRUE(input::click(d, ids::kSettingsDefaultIni));
    EXPECT_TRUE(input::type(d, ids::kSettingsIniPath, otherIni));
    EXPECT_TRUE(input::type(d, ids::kSettingsServer, u"CN=Mail2/O=Acme"));
    EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
    gRefusedValue = c.value;
    win::SetRegistrySetValueProbe(&refuseOneValue);
    EXPECT_TRUE(input::click(d, ids::kOk));
    win::SetRegistrySetValueProbe(nullptr);
    ended = d.hasEnded();
    shownServer = d.comboBox(ids::kSettingsServer).text();
    shownPopup = d.isItemChecked(ids::kAlwaysShowLogin);
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  runNotesSettingsDialog(nullptr, _locale, _parent, u"Restart the program to use the new settings.");
  EXPECT_FALSE(ended);
  EXPECT_EQ(shownServer, u"CN=Mail2/O=Acme");
  EXPECT_TRUE(shownPopup);
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{localeString(ids::kSettingsNotSaved)});
  EXPECT_EQ(win::testing::readFile(hive()), before);
  NotesLocalSettings stored;
  loadLocalSettings(stored);
  EXPECT_EQ(stored.notesServer, kServer);
  EXPECT_EQ(stored.notesIniSetting, "0");
  EXPECT_EQ(stored.lotusLoginPopup, 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedSettingsValue,
                         ::testing::Values(RefusedValueCase{"NotesINISetting", u"NotesINISetting"},
                                           RefusedValueCase{"NotesServer", u"NotesServer"},
                                           RefusedValueCase{"LotusLoginPopup", u"LotusLoginPopup"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The value a read fails for, by name.
std::u16string gUnreadableValue;

win::LSTATUS failOneRead(const std::u16string& name) {
  return name == gUnreadableValue ? static_cast<win::LSTATUS>(win::ERROR_CANTREAD) : win::ERROR_SUCCESS;
}

class UnreadableSettingsValue : public DialogFixture {
 protected:
  void TearDown() override {
    win::SetRegistryQueryValueProbe(nullptr);
    win::SetRegistrySetValueProbe(nullptr);
    DialogFixture::TearDown();
  }
};

// The login dialog switched back off, its default: the key opens, but
// whether it holds the value cannot be read. The value may be there, so the
// default is written, and a registry that refuses that write too is no
// saved setting: the dialog says so and stays open.
TEST_F(UnreadableSettingsValue, ASettingBackToItsDefaultWhoseValueCannotBeReadIsNotCalledSaved) {
  seedDirectory();
  storeSettings(kServer, 1);
  bool endedRefused = true;
  bool endedWritten = false;
  _driver->whenShown(ids::kSettingsDialog, [&](ui::Dialog& d) {
    EXPECT_TRUE(d.isItemChecked(ids::kAlwaysShowLogin));
    EXPECT_TRUE(input::click(d, ids::kAlwaysShowLogin));
    gUnreadableValue = u"LotusLoginPopup";
    gRefusedValue = u"LotusLoginPopup";
    win::SetRegistryQueryValueProbe(&failOneRead);
    win::SetRegistrySetValueProbe(&refuseOneValue);
    EXPECT_TRUE(input::click(d, ids::kOk));
    endedRefused = d.hasEnded();
    // The write goes through: the default is stored, unread or not.
    win::SetRegistrySetValueProbe(nullptr);
    if (!endedRefused) {
      EXPECT_TRUE(input::click(d, ids::kOk));
    }
    endedWritten = d.hasEnded();
    win::SetRegistryQueryValueProbe(nullptr);
  });
  runNotesSettingsDialog(nullptr, _locale, _parent, u"Restart the program to use the new settings.");
  EXPECT_FALSE(endedRefused);
  EXPECT_TRUE(endedWritten);
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{localeString(ids::kSettingsNotSaved),
                                                     u"Restart the program to use the new settings."}));
  NotesLocalSettings stored;
  loadLocalSettings(stored);
  EXPECT_EQ(stored.lotusLoginPopup, 0u);
}

// The notice that the new settings take effect at the next start follows
// a change of what the OK stores, typed or chosen, and only such a change:
// edits undone before the OK (a server or notes.ini path typed and typed
// back, the stored server picked again, a check box clicked twice) leave the
// registry as it was and give no notice.
struct ChangeNoticeCase {
  const char* name;
  bool changes;
  // The stored notes.ini and another one; none: OK alone.
  std::function<void(ui::Dialog&, const std::u16string& ini, const std::u16string& other)> edit;
};
void PrintTo(const ChangeNoticeCase& c, std::ostream* os) { *os << c.name; }

class SettingsChangeNotice : public DialogFixture, public ::testing::WithParamInterface<ChangeNoticeCase> {};

TEST_P(SettingsChangeNotice, FollowsAStoredChangeOnly) {
  const ChangeNoticeCase& c = GetParam();
  const std::u16string notice = u"The new settings take effect the next time the program starts.";
  seedDirectory();
  // A notes.ini of the user's choice, so that its path can be typed, and a
  // second server in the history.
  const std::string ini = writeFile("notes.ini", "[Notes]\r\n");
  storeSettings(kServer, 0, "1", ini);
  ASSERT_TRUE(writeServerHistory({dialogs_u16(kServer), u"CN=Mail2/O=Acme"}));
  const std::string other = writeFile("other.ini", "[Notes]\r\n");
  _driver->answerFile(dialogs_u16(other));
  const std::string hiveBefore = win::testing::readFile(root() / "registry" / "HKCU.reg");
  NotesLocalSettings before;
  loadLocalSettings(before);
  _driver->whenShown(ids::kSettingsDialog, [&](ui::Dialog& d) {
    EXPECT_EQ(d.itemText(ids::kSettingsIniPath), dialogs_u16(ini));
    EXPECT_EQ(d.comboBox(ids::kSettingsServer).curSel(), 1);
    if (c.edit) c.edit(d, dialogs_u16(ini), dialogs_u16(other));
    EXPECT_TRUE(input::click(d, ids::kOk));
    EXPECT_TRUE(d.hasEnded());
  });
  runNotesSettingsDialog(nullptr, _locale, _parent, notice.c_str());
  EXPECT_EQ(boxTexts(), c.changes ? std::vector<std::u16string>{notice} : std::vector<std::u16string>{});
  NotesLocalSettings after;
  loadLocalSettings(after);
  EXPECT_EQ(after == before, !c.changes);
  if (!c.changes) {
    EXPECT_EQ(win::testing::readFile(root() / "registry" / "HKCU.reg"), hiveBefore);
  }
}

using Edit = std::function<void(ui::Dialog&, const std::u16string&, const std::u16string&)>;
const Edit kTypeServer = [](ui::Dialog& d, const std::u16string&, const std::u16string&) {
  EXPECT_TRUE(input::type(d, ids::kSettingsServer, u"CN=Mail2/O=Acme"));
};
const Edit kTypeOtherIni = [](ui::Dialog& d, const std::u16string&, const std::u16string& other) {
  EXPECT_TRUE(input::type(d, ids::kSettingsIniPath, other));
};
// `first`, then `then`.
Edit bothEdits(const Edit& first, const Edit& then) {
  return [=](ui::Dialog& d, const std::u16string& ini, const std::u16string& other) {
    first(d, ini, other);
    then(d, ini, other);
  };
}
Edit clicking(int id) {
  return
      [id](ui::Dialog& d, const std::u16string&, const std::u16string&) { EXPECT_TRUE(input::click(d, id)); };
}
Edit pickingServer(int index) {
  return [index](ui::Dialog& d, const std::u16string&, const std::u16string&) {
    EXPECT_TRUE(input::select(d, ids::kSettingsServer, index));
  };
}

INSTANTIATE_TEST_SUITE_P(
    Edits, SettingsChangeNotice,
    ::testing::Values(
        ChangeNoticeCase{"Nothing", false, {}}, ChangeNoticeCase{"ServerTyped", true, kTypeServer},
        ChangeNoticeCase{"ServerTypedBack", false,
                         bothEdits(kTypeServer,
                                   [](ui::Dialog& d, const std::u16string&, const std::u16string&) {
                                     EXPECT_TRUE(input::type(d, ids::kSettingsServer, dialogs_u16(kServer)));
                                   })},
        ChangeNoticeCase{"OtherServerPicked", true, pickingServer(2)},
        ChangeNoticeCase{"SameServerPicked", false, pickingServer(1)},
        // The placeholder lists the Notes client's servers, the stored one
        // still chosen.
        ChangeNoticeCase{"PlaceholderPicked", false,
                         bothEdits(pickingServer(0),
                                   [](ui::Dialog& d, const std::u16string&, const std::u16string&) {
                                     EXPECT_EQ(d.comboBox(ids::kSettingsServer).count(), 2);
                                     EXPECT_EQ(d.comboBox(ids::kSettingsServer).text(), dialogs_u16(kServer));
                                   })},
        ChangeNoticeCase{"OtherServerPickedThenTheSame", false,
                         bothEdits(pickingServer(2), pickingServer(1))},
        ChangeNoticeCase{"IniPathTyped", true, kTypeOtherIni},
        ChangeNoticeCase{"IniPathTypedBack", false,
                         bothEdits(kTypeOtherIni,
                                   [](ui::Dialog& d, const std::u16string& ini, const std::u16string&) {
                                     EXPECT_TRUE(input::type(d, ids::kSettingsIniPath, ini));
                                   })},
        ChangeNoticeCase{"IniChosen", true,
                         [](ui::Dialog& d, const std::u16string&, const std::u16string& other) {
                           EXPECT_TRUE(input::click(d, ids::kSettingsChooseIni));
                           EXPECT_EQ(d.itemText(ids::kSettingsIniPath), other);
                         }},
        ChangeNoticeCase{"DefaultIniChecked", true, clicking(ids::kSettingsDefaultIni)},
        ChangeNoticeCase{"DefaultIniCheckedAndCleared", false,
                         bothEdits(clicking(ids::kSettingsDefaultIni), clicking(ids::kSettingsDefaultIni))},
        ChangeNoticeCase{"LoginAlwaysShown", true, clicking(ids::kAlwaysShowLogin)},
        ChangeNoticeCase{"LoginAlwaysShownAndBack", false,
                         bothEdits(clicking(ids::kAlwaysShowLogin), clicking(ids::kAlwaysShowLogin))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvnotes::test
