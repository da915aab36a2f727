// The pages against the real Notes plug-in: QVServerNotes.dll copied in as
// "QVServer.dll", with a seeded Notes data folder (Jane Doe's Account
// document on Mail1) and the plug-in's local settings in the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "dialogs/directives_message_dialog.h"
#include "dialogs/filter_properties_dialog.h"
#include "dialogs/select_folders_dialog.h"
#include "notes/fixture.h"
#include "pages/advanced_page.h"
#include "pages/filters_page.h"
#include "pages/general_page.h"
#include "ui/user_input.h"
#include "win/registry.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// Notes data the fixture loader builds the data folder from: an address book whose Office location
// points at the mail file on Mail1, that mail file with three folder views, the profiles database
// holding an ITPolicy note, Jane Doe's Account note and a named profile note, and the sync-state
// database that the Account's StateDBName item names.
constexpr char kNotesData[] = R"json({
  "notesIni": {"KeyFilename": "user.id", "TimeZone": "0", "DST": "0", "Location": "Office,1,0"},
  "idFiles": [{"path": "user.id", "name": "CN=Jane Doe/O=Acme"}],
  "servers": ["CN=Mail1/O=Acme"],
  "databases": [
    {"path": "names.nsf", "title": "Address Book",
     "views": [{"title": "Locations", "selection": "Form = \"Location\"", "columns": ["Name"]}],
     "notes": [
       {"items": [{"name": "Form", "type": "text", "value": "Location"},
                  {"name": "Name", "type": "text", "value": "Office"},
                  {"name": "LocationType", "type": "text", "value": "0"},
                  {"name": "MailType", "type": "text", "value": "0"},
                  {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
                  {"name": "MailFile", "type": "text", "value": "mail\\jdoe.nsf"}]}]},
    {"server": "CN=Mail1/O=Acme", "path": "mail\\jdoe.nsf", "title": "Jane Doe",
     "views": [{"title": "($Inbox)", "flags": "F"}, {"title": "($Sent)", "flags": "F"},
               {"title": "Projects", "flags": "F"}]},
    {"server": "CN=Mail1/O=Acme", "path": "QVH\\QuorvelProfiles.nsf", "title": "Handheld Profiles",
     "notes": [
       {"items": [{"name": "Form", "type": "text", "value": "ITPolicy"},
                  {"name": "ITPolicyDisplayName", "type": "text", "value": "Sales policy"}]},
       {"items": [{"name": "Form", "type": "text", "value": "Account"},
                  {"name": "Username", "type": "text", "value": "CN=Jane Doe/O=Acme"},
                  {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
                  {"name": "MailFile", "type": "text", "value": "mail\\jdoe.nsf"},
                  {"name": "StateDBName", "type": "text", "value": "QVH\\state\\jdoe.nsf"},
                  {"name": "Signature", "type": "text", "value": "Jane Doe"},
                  {"name": "DefaultEmailAddress", "type": "text", "value": "jane.doe@acme.com"},
                  {"name": "Deleted", "type": "text", "value": "0"},
                  {"name": "AdminDisabled", "type": "text", "value": "0"},
                  {"name": "DeviceIdType", "type": "number", "value": 1},
                  {"name": "DeviceAddress", "type": "number", "value": 305419896},
                  {"name": "ITPolicyID", "type": "number", "value": 8452}]},
       {"profile": {"name": "kvn_configuration_info_public", "user": ""},
        "items": [{"name": "ExternalServices", "type": "number", "value": 2},
                  {"name": "OTAFolderManagementServerSupport", "type": "number", "value": 0},
                  {"name": "ServerSettings", "type": "text", "value": "<settings/>"}]}]},
    {"server": "CN=Mail1/O=Acme", "path": "QVH\\state\\jdoe.nsf", "title": "Sync state",
     "views": [{"title": "vUserInfo", "selection": "Form = \"fUserInfo\""},
               {"title": "vMailFolders", "selection": "Form = \"fMailFolder\"",
                "columns": ["FolderID", "FolderName", "FolderType", "FolderAttributes", "FolderRedirect"]}],
     "notes": [{"items": [{"name": "Form", "type": "text", "value": "fUserInfo"},
                          {"name": "UserName", "type": "text", "value": "CN=Jane Doe/O=Acme"}]}]}
  ]})json";

// Each test gets the plug-in, the plug-in's registry settings and a freshly loaded Notes data
// folder before the application starts.
class NotesPages : public AppTest {
 protected:
  NotesPages() {
    // The built Notes plug-in goes into the test folder under the file name the application loads.
    _folder.addBuilt(QVSERVERNOTES_PATH, "QVServer.dll");
    // Appended rather than overwritten, so whatever the base fixture already wrote to HKCU.reg
    // stays; the leading newline keeps the new section apart from earlier text.
    std::ofstream(_registry + "/HKCU.reg", std::ios::app)
        << "\n[HKEY_CURRENT_USER\\SOFTWARE\\Korvane\\Quorvel]\n"
           "\"NotesINISetting\"=\"0\"\n"
           "\"NotesINI\"=\"\"\n"
           "\"NotesServer\"=\"CN=Mail1/O=Acme\"\n"
           "\"LotusLoginPopup\"=dword:00000000\n";
    // Without dropping the cache, values read before this append could be served instead of the
    // new key.
    win::registryDropCache();
    // The data folder sits inside the test folder; QV_NOTES_DATA points at it, overwriting any
    // earlier value, and the destructor removes it again.
    _data = _folder.path() + "notes-data";
    ::setenv("QV_NOTES_DATA", _data.c_str(), 1);
    std::string error;
    // A load failure is reported with the loader's error text, but construction still continues.
    EXPECT_TRUE(notes::fixture::loadFixture(kNotesData, _data, &error)) << error;
  }
  ~NotesPages() override { ::unsetenv("QV_NOTES_DATA"); }
  std::string _data;
};

// Runs the application once; every check happens inside the callback while the main dialog is up,
// and runApp's exit code must be 0.
TEST_F(NotesPages, PagesLoadFromTheAccountAndFiltersAndFoldersRoundTrip) {
  std::vector<std::uint8_t> stored;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              // ASSERT here only leaves the callback; runApp still finishes and returns its code.
              ASSERT_TRUE(controller().sessionOpen());
              // The casts rely on each page controller holding that exact page type.
              auto& general = *static_cast<GeneralPage*>(controller().generalPC().page());
              auto& advanced = *static_cast<AdvancedPage*>(controller().advancedPC().page());
              auto& filters = *static_cast<FiltersPage*>(controller().filtersPC().page());
              // Comes from the Account note's Signature item.
              EXPECT_EQ(general.itemText(kIdSignature), u"Jane Doe");
              // The Notes plug-in has no override address.
              EXPECT_FALSE(advanced.control(kIdOverrideAddress).isVisible());
              // Comes from the Account note's DefaultEmailAddress item.
              EXPECT_EQ(advanced.itemText(kIdAddress), u"jane.doe@acme.com");
              // The seeded data holds no filter rules, so the one added below is the only rule.
              EXPECT_TRUE(filters.rules().empty());

              // A rule through the editor, applied, then read back by a refresh.
              _driver.whenShown(kFilterPropertiesTemplate, [&](ui::Dialog& editor) {
                // This handler runs when the filter editor opens, so it is registered before the
                // Add click that opens it.
                EXPECT_TRUE(ui::input::type(editor, kIdRuleName, u"Boss"));
                EXPECT_TRUE(ui::input::click(editor, kIdSubjectCheck));
                EXPECT_TRUE(ui::input::type(editor, kIdSubjectText, u"urgent"));
                EXPECT_TRUE(ui::input::click(editor, ui::IDOK));
              });
              // Page index 1 holds the filters page.
              EXPECT_TRUE(ui::input::selectPage(dialog, 1));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterAdd));
              EXPECT_EQ(filters.rules().size(), 1u);
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              // Apply leaves nothing pending, so the refresh below reads the stored rule and not
              // unsaved page state.
              EXPECT_FALSE(controller().settingsChanged());
              // The rule is checked again after the refresh to show that it was written to the
              // store and read back.
              EXPECT_EQ(controller().refresh(), kRefreshDone);
              ASSERT_EQ(filters.rules().size(), 1u);
              EXPECT_EQ(filters.rules()[0].name, u"Boss");
              EXPECT_EQ(filters.rules()[0].subjectText.value_or(u""), u"urgent");
            }),
            0);
  // Every message box the driver recorded fails the test and shows its text.
  for (const auto& box : _driver.messageBoxes())
    ADD_FAILURE() << std::string(box.text.begin(), box.text.end());
}

// The Account document's item `name` as the Notes stand-in dumps it (null when absent).
nlohmann::json storedAccountValue(const std::string& data, const std::string& name) {
  // Dumps the data folder as JSON and returns the requested item from the first note whose Form is
  // Account.
  std::string text;
  std::string error;
  // On a failed dump the function adds a failure and returns null.
  if (!notes::fixture::dumpDataFolder(data, &text, &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  const nlohmann::json all = nlohmann::json::parse(text);
  for (const nlohmann::json& database : all.value("databases", nlohmann::json::array())) {
    for (const nlohmann::json& note : database.value("notes", nlohmann::json::array())) {
      nlohmann::json found;
      bool account = false;
      for (const nlohmann::json& item : note.value("items", nlohmann::json::array())) {
        // A Form whose value is not the text Account, or is a number, leaves account false.
        if (item.value("name", "") == "Form") account = item.value("value", nlohmann::json()) == "Account";
        // The whole item is kept, so callers read its value with .value("value", ...).
        if (item.value("name", "") == name) found = item;
      }
      // The items scan ends before this check, so the Form item may come before or after the
      // requested item; found stays null when the note has no such item.
      if (account) return found;
    }
  }
  ADD_FAILURE() << "no Account document";
  return nullptr;
}

// A Signature another program stored as a text list shows whole, an entry a
// line. The user changes one of its lines and applies: every line is stored
// as the page shows it, and the next refresh shows them all again.
TEST_F(NotesPages, ASignatureStoredAsAListKeepsEveryLineWhenOneIsEdited) {
  // A copy of the shared data in which Signature becomes a three-entry text list.
  std::string fixture = kNotesData;
  const std::string text = R"({"name": "Signature", "type": "text", "value": "Jane Doe"})";
  // find must hit the exact Signature item text in kNotesData; the replace depends on it.
  fixture.replace(
      fixture.find(text), text.size(),
      R"({"name": "Signature", "type": "textlist", "value": ["Jane Doe", "Sales, Acme", "Mail1"]})");
  // The constructor already loaded the plain data, so the folder is removed and then loaded again
  // from the altered copy.
  std::filesystem::remove_all(_data);
  std::string error;
  ASSERT_TRUE(notes::fixture::loadFixture(fixture, _data, &error)) << error;
  std::u16string shown;
  std::u16string edited;
  std::u16string refreshed;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              ASSERT_TRUE(controller().sessionOpen());
              auto& general = *static_cast<GeneralPage*>(controller().generalPC().page());
              shown = general.itemText(kIdSignature);
              edited = shown;
              // "Sales, Acme" is 11 characters, so line + 11 points just past it and the insert
              // gives "Sales, Acme Corp" on the same line.
              const std::size_t line = edited.find(u"Sales, Acme");
              ASSERT_NE(line, std::u16string::npos);
              edited.insert(line + 11, u" Corp");
              // The whole edited text is typed into the signature field, with all three lines.
              EXPECT_TRUE(ui::input::type(dialog, kIdSignature, edited));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              EXPECT_FALSE(controller().settingsChanged());
              EXPECT_EQ(controller().refresh(), kRefreshDone);
              refreshed = general.itemText(kIdSignature);
            }),
            0);
  // The list entries show joined by newlines, in their stored order.
  EXPECT_EQ(shown, u"Jane Doe\nSales, Acme\nMail1");
  // After Apply the store holds one text value with newline-joined lines, not a list.
  EXPECT_EQ(storedAccountValue(_data, "Signature").value("value", nlohmann::json()),
            "Jane Doe\nSales, Acme Corp\nMail1");
  // The refresh shows exactly the text that was typed.
  EXPECT_EQ(refreshed, edited);
  EXPECT_TRUE(_driver.messageBoxes().empty());
}

// The state image of the folder named `name` in the open folder dialog; -1 when not listed.
int folderImage(ui::Dialog& folders, const std::u16string& name) {
  // A depth-first walk over the folder tree; the first item whose text matches wins.
  ui::TreeView& tree = folders.treeView(kIdFolderTree);
  for (const ui::TreeItem item : tree.depthFirst()) {
    if (tree.itemText(item) == name) return tree.stateImage(item);
  }
  return -1;
}

// Picks Projects in the folder dialog, applies, then reopens the dialog and checks that Projects'
// checked state flipped.
TEST_F(NotesPages, TheFolderSelectionRoundTripsThroughTheSlots) {
  // The listed names only feed the failure message when Projects is missing.
  std::vector<std::u16string> listed;
  int before = -1;
  int after = -1;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              // The first time the dialog opens, this handler lists and expands every item,
              // toggles Projects and confirms.
              _driver.whenShown(kSelectFoldersTemplate, [&](ui::Dialog& folders) {
                ui::TreeView& tree = folders.treeView(kIdFolderTree);
                // Each item is expanded as the walk reaches it.
                for (const ui::TreeItem item : tree.depthFirst()) {
                  listed.push_back(tree.itemText(item));
                  (void)tree.expand(item);
                }
                // Projects' state image is read before its icon is clicked.
                before = folderImage(folders, u"Projects");
                for (const ui::TreeItem item : tree.depthFirst()) {
                  if (tree.itemText(item) == u"Projects") {
                    EXPECT_TRUE(ui::input::clickTreeStateIcon(folders, kIdFolderTree, item));
                  }
                }
                EXPECT_TRUE(ui::input::click(folders, ui::IDOK));
              });
              // The later opening, after Apply, only reads Projects' image and cancels, so nothing
              // changes.
              _driver.whenShown(kSelectFoldersTemplate, [&](ui::Dialog& folders) {
                after = folderImage(folders, u"Projects");
                EXPECT_TRUE(ui::input::click(folders, ui::IDCANCEL));
              });
              // Page index 3; Selected folders is chosen first, then the choose button opens the
              // dialog.
              EXPECT_TRUE(ui::input::selectPage(dialog, 3));
              EXPECT_TRUE(ui::input::click(dialog, kIdSelectedFolders));
              EXPECT_TRUE(ui::input::click(dialog, kIdChooseFolders));
              // Apply stores the selection, so the second Choose click reads it back from the
              // store.
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              EXPECT_TRUE(ui::input::click(dialog, kIdChooseFolders));
            }),
            0);
  // -1 means Projects was never listed; the count of names seen goes with the failure.
  ASSERT_NE(before, -1) << listed.size();
  EXPECT_NE(before, 0);
  // The state must toggle: a before of 2 expects 1, and any other non-zero before, for example 1,
  // expects 2.
  EXPECT_EQ(after, before == 2 ? 1 : 2);
}

}  // namespace
}  // namespace qvtest
