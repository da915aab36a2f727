// The address-book picker and slots 2 and 3's operation, driven through the
// test driver against a seeded book of a few hundred entries.
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "qvnotes/address_book_dialog.h"
#include "qvnotes/dialog_ids.h"
#include "ui/user_input.h"

namespace qvnotes::test {
namespace {

namespace input = ui::input;

// Appends each handed-back address to the vector behind context. Returning 0 lets the walk go on;
// ACallbackResultStopsTheWalk shows that a non-zero result ends it.
int collect(void* context, const char* text) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
  return 0;
}

// Each test registers a script with _driver->whenShown before calling pick, so the script is in
// place when the address-book dialog appears.
class PickerTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    nlohmann::json data = directoryJson();
    // Three hundred more people between "Dee Dunn" and "Sales".
    for (auto& db : data["databases"]) {
      // Only the local names.nsf, the one without a "server" key, gets the extra people.
      if (db["path"] != "names.nsf" || db.contains("server")) continue;
      // The 300 added here plus the 8 rows of the seeded book give the 308 rows that the first
      // test asserts.
      for (int i = 0; i < 300; ++i) {
        // "Pat%03d" gives Pat000 to Pat299; the zero padding keeps them sorted by number, so PatN
        // sits at row 4 + N.
        char first[16];
        (void)std::snprintf(first, sizeof first, "Pat%03d", i);
        db["notes"].push_back(person(first, "Parker"));
      }
    }
    // Data and settings are stored before NotesInitExtended, so the session starts on this book.
    seed(data.dump());
    storeSettings("");
    ASSERT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
  }
  void TearDown() override {
    // Notes is shut down before the base fixture tears down, the reverse of SetUp.
    notes::NotesTerm();
    DialogFixture::TearDown();
  }
  int pick(std::vector<std::string>* picked) { return pickAddressesFromDirectory(_parent, &collect, picked); }
};

TEST_F(PickerTest, RowsFormatsTypeAheadAddAndRemove) {
  _driver->whenShown(ids::kAddressBookDialog, [](ui::Dialog& d) {
    ui::ListView& list = d.listView(ids::kEntries);
    // ASSERT stops the script here, since every row index below assumes these 308 rows.
    ASSERT_EQ(list.itemCount(), 308);
    EXPECT_EQ(d.comboBox(ids::kBook).itemText(0), u"Address Book");
    EXPECT_EQ(list.itemText(0), u"Ann Adams");
    EXPECT_EQ(list.itemImage(0), ids::kPersonImage);
    // Row 304 follows the 4 rows before the Pat rows and the 300 Pat rows.
    EXPECT_EQ(list.itemText(304), u"Sales");
    EXPECT_EQ(list.itemImage(304), ids::kGroupImage);

    // Typing a letter in the list searches through the search field.
    EXPECT_TRUE(input::key(d, ids::kEntries, 'S'));
    EXPECT_EQ(d.itemText(ids::kSearch), u"S");
    EXPECT_EQ(d.focusId(), ids::kSearch);
    // "Sales" is row 304; the list cannot scroll past its last page.
    EXPECT_EQ(list.topIndex(), std::min(304, 308 - list.visibleRowCount()));
    EXPECT_TRUE(input::type(d, ids::kSearch, u"Pat150"));
    // Pat150 is at row 4 + 150 = 154.
    EXPECT_EQ(list.topIndex(), 154);
    // "Su" is left in the field so the next step can show that a key press no longer changes it.
    EXPECT_TRUE(input::type(d, ids::kSearch, u"Su"));

    // Last name first: the search field is off and typing does nothing.
    EXPECT_TRUE(input::select(d, ids::kFormat, kFormatLastFirst));
    EXPECT_FALSE(d.control(ids::kSearch).isEnabled());
    EXPECT_EQ(d.listView(ids::kEntries).itemText(0), u"Adams, Ann");
    // The group's row reads the same in both formats.
    EXPECT_EQ(d.listView(ids::kEntries).itemText(304), u"Sales");
    EXPECT_TRUE(input::key(d, ids::kEntries, 'A'));
    EXPECT_EQ(d.itemText(ids::kSearch), u"Su");
    EXPECT_TRUE(input::select(d, ids::kFormat, kFormatFullName));
    EXPECT_TRUE(d.control(ids::kSearch).isEnabled());
    EXPECT_EQ(d.listView(ids::kEntries).itemText(0), u"CN=Ann Adams/O=Acme");
    // Switching back to first-last makes the chosen rows read "Sam Smith" below.
    EXPECT_TRUE(input::select(d, ids::kFormat, kFormatFirstLast));

    // The same person twice, a group, then one removed.
    EXPECT_TRUE(input::select(d, ids::kEntries, 305));
    EXPECT_TRUE(input::click(d, ids::kAdd));
    EXPECT_TRUE(input::click(d, ids::kAdd));
    EXPECT_TRUE(input::select(d, ids::kEntries, 304));
    // Sales and Sue Stone are selected together, so one Add adds both: 2 + 2 = 4 chosen.
    EXPECT_TRUE(input::selectAlso(d, ids::kEntries, 306));
    EXPECT_TRUE(input::click(d, ids::kAdd));
    ui::ListView& chosen = d.listView(ids::kChosen);
    ASSERT_EQ(chosen.itemCount(), 4);
    EXPECT_EQ(chosen.itemText(0), u"Sam Smith");
    EXPECT_EQ(chosen.itemText(1), u"Sam Smith");
    EXPECT_EQ(chosen.itemImage(2), ids::kChosenImage);
    // Removing row 1 drops the second Sam Smith, leaving Sam, Sales and Sue in that order.
    EXPECT_TRUE(input::select(d, ids::kChosen, 1));
    EXPECT_TRUE(input::click(d, ids::kRemove));
    EXPECT_EQ(chosen.itemCount(), 3);
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  std::vector<std::string> picked;
  EXPECT_EQ(pick(&picked), 0);
  // A person comes back as a mail address and the group as its name, in chosen order.
  EXPECT_EQ(picked, (std::vector<std::string>{"sam@acme.example", "Sales", "sue@acme.example"}));
  // Zero unused scripts shows that the registered script ran.
  EXPECT_EQ(_driver->unusedScripts(), 0u);
}

// Several chosen rows removed at once take exactly their own entries along
// (the rows after a removed one move up while the removal goes on).
TEST_F(PickerTest, RemovingSeveralChosenRowsTakesExactlyTheirEntries) {
  _driver->whenShown(ids::kAddressBookDialog, [](ui::Dialog& d) {
    // The chosen rows end as Sales, Sam, Sue, Sales. Rows 1 and 3 are Sam and the second Sales, so
    // Sales and Sue remain.
    for (int row : {304, 305, 306, 304}) {  // Sales, Sam, Sue, Sales
      EXPECT_TRUE(input::select(d, ids::kEntries, row));
      EXPECT_TRUE(input::click(d, ids::kAdd));
    }
    EXPECT_TRUE(input::select(d, ids::kChosen, 1));
    EXPECT_TRUE(input::selectAlso(d, ids::kChosen, 3));
    EXPECT_TRUE(input::click(d, ids::kRemove));
    ui::ListView& chosen = d.listView(ids::kChosen);
    ASSERT_EQ(chosen.itemCount(), 2);
    EXPECT_EQ(chosen.itemText(0), u"Sales");
    EXPECT_EQ(chosen.itemText(1), u"Sue Stone");
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  std::vector<std::string> picked;
  EXPECT_EQ(pick(&picked), 0);
  EXPECT_EQ(picked, (std::vector<std::string>{"Sales", "sue@acme.example"}));
}

TEST_F(PickerTest, CancelAndRemoveAllHandNothingBack) {
  // Cancel ends the dialog. Remove All leaves it open with nothing chosen, so OK follows. Either
  // way nothing is handed back and the result is 0.
  for (int button : {ids::kCancel, ids::kRemoveAll}) {
    _driver->whenShown(ids::kAddressBookDialog, [button](ui::Dialog& d) {
      EXPECT_TRUE(input::select(d, ids::kEntries, 0));
      EXPECT_TRUE(input::click(d, ids::kAdd));
      EXPECT_TRUE(input::click(d, button));
      if (d.isOpen() && !d.hasEnded()) {
        EXPECT_EQ(d.listView(ids::kChosen).itemCount(), 0);
        EXPECT_TRUE(input::click(d, ids::kOk));
      }
    });
    std::vector<std::string> picked;
    EXPECT_EQ(pick(&picked), 0);
    // The button id is streamed into the failure message so the failing round can be told apart.
    EXPECT_TRUE(picked.empty()) << button;
  }
}

// NABSlowLoad 1 counts by walking the view, 0 takes the stored count: a
// failing walk or a failing stored count leaves the list empty.
TEST_F(PickerTest, SlowLoadChoosesHowTheBookIsCounted) {
  // Each case pairs an NABSlowLoad value with the Notes call made to fail under it.
  const std::pair<win::DWORD, const char*> cases[] = {{1, "NIFReadEntries"}, {0, "NIFGetCollectionData"}};
  for (const auto& [mode, failing] : cases) {
    win::HKEY key = nullptr;
    // The value is written before pick, so the dialog finds it when it opens.
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kSettingsKey, 0, win::KEY_WRITE, &key),
              win::ERROR_SUCCESS);
    win::RegSetValueExA(key, "NABSlowLoad", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&mode),
                        sizeof mode);
    win::RegCloseKey(key);
    notes::testing::failCall(failing);
    _driver->whenShown(ids::kAddressBookDialog, [](ui::Dialog& d) {
      // Even with the count failing, the dialog opens empty and pick still returns 0.
      EXPECT_EQ(d.listView(ids::kEntries).itemCount(), 0);
      EXPECT_TRUE(input::click(d, ids::kCancel));
    });
    std::vector<std::string> picked;
    EXPECT_EQ(pick(&picked), 0);
    // Faults are cleared after each round so the next case fails only its own call.
    notes::testing::clearFaults();
  }
}

TEST_F(PickerTest, ACallbackResultStopsTheWalk) {
  _driver->whenShown(ids::kAddressBookDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::select(d, ids::kEntries, 0));
    EXPECT_TRUE(input::selectAlso(d, ids::kEntries, 1));
    EXPECT_TRUE(input::click(d, ids::kAdd));
    EXPECT_TRUE(input::click(d, ids::kOk));
  });
  int calls = 0;
  // refuse counts its calls and returns 7. One call with a result of 7 shows that the walk stopped
  // at the first of the two addresses.
  auto refuse = [](void* context, const char*) {
    ++*static_cast<int*>(context);
    return 7;
  };
  EXPECT_EQ(pickAddressesFromDirectory(_parent, refuse, &calls), 7);
  EXPECT_EQ(calls, 1);
  // A null parent or a null callback gives -1.
  EXPECT_EQ(pickAddressesFromDirectory(nullptr, refuse, &calls), -1);
  EXPECT_EQ(pickAddressesFromDirectory(_parent, nullptr, &calls), -1);
}

TEST_F(PickerTest, PropertiesShowThePersonOrTheGroup) {
  _driver->whenShown(ids::kAddressBookDialog, [this](ui::Dialog& d) {
    EXPECT_TRUE(input::select(d, ids::kEntries, 0));
    // The sheet's script is registered before Properties is clicked, so it is waiting when the
    // sheet opens.
    _driver->whenShown(0, [](ui::Dialog& sheetDialog) {
      auto& sheet = dynamic_cast<ui::PropertySheet&>(sheetDialog);
      EXPECT_EQ(sheet.caption(), u"Ann Adams");
      EXPECT_EQ(sheet.icon(), ids::kPersonIconResource);
      ASSERT_EQ(sheet.pageCount(), 2);
      EXPECT_EQ(sheet.page(0).itemText(1045), u"Ann");
      EXPECT_EQ(sheet.page(0).itemText(1051), u"CN=Ann Adams/O=Acme");
      EXPECT_EQ(sheet.page(0).itemText(1053), u"Dr");
      // The address lines come joined with "\r\n".
      EXPECT_EQ(sheet.page(1).itemText(1068), u"1 Main St\r\nFloor 2 Suite 5");
      EXPECT_EQ(sheet.page(1).itemText(1078), u"Met at the fair");
      EXPECT_TRUE(input::pressEscape(sheet));
    });
    EXPECT_TRUE(input::click(d, ids::kProperties));
    EXPECT_TRUE(input::select(d, ids::kEntries, 304));
    _driver->whenShown(0, [](ui::Dialog& sheetDialog) {
      auto& sheet = dynamic_cast<ui::PropertySheet&>(sheetDialog);
      EXPECT_EQ(sheet.icon(), ids::kGroupIconResource);
      // The group's members show one per line.
      EXPECT_EQ(sheet.page(1).itemText(1042), u"a\r\nb\r\nc");
      EXPECT_TRUE(input::pressEscape(sheet));
    });
    EXPECT_TRUE(input::click(d, ids::kProperties));
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  std::vector<std::string> picked;
  EXPECT_EQ(pick(&picked), 0);
  EXPECT_EQ(_driver->unusedScripts(), 0u);
}

// The demo's data folder (tools/fixtures/notes-demo.json): each of its
// books lists its people and groups and nothing else, the local book's
// Location documents least of all, which would show as blank rows.
class DemoPickerTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    // The fixture path comes from QV_NOTES_DEMO_FIXTURE.
    std::ifstream in(QV_NOTES_DEMO_FIXTURE);
    nlohmann::json demo = nlohmann::json::parse(in);
    // The server's book opens once the ID file is unlocked: no password asked.
    for (auto& id : demo["idFiles"]) id.erase("password");
    seed(demo.dump());
    // Storing kServer makes the server's book one of the choices, next to the local one.
    storeSettings(kServer);
    ASSERT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
  }
  void TearDown() override {
    notes::NotesTerm();
    DialogFixture::TearDown();
  }
};

TEST_F(DemoPickerTest, TheDemosBooksListPeopleAndGroupsOnly) {
  std::map<std::u16string, std::vector<std::u16string>> rows;
  _driver->whenShown(ids::kAddressBookDialog, [&rows](ui::Dialog& d) {
    ui::ComboBox& books = d.comboBox(ids::kBook);
    for (int book = 0; book < books.count(); ++book) {
      EXPECT_TRUE(input::select(d, ids::kBook, book));
      ui::ListView& list = d.listView(ids::kEntries);
      // rows[...] creates an empty vector for a book with no rows, so the local book still appears
      // in the map and matches its {} entry.
      std::vector<std::u16string>& shown = rows[books.itemText(book)];
      for (int row = 0; row < list.itemCount(); ++row) {
        shown.push_back(list.itemText(row));
        // Each row must carry the person or the group image; the streamed row shows which row
        // failed.
        EXPECT_TRUE(list.itemImage(row) == ids::kPersonImage || list.itemImage(row) == ids::kGroupImage)
            << row;
      }
    }
    EXPECT_TRUE(input::click(d, ids::kCancel));
  });
  std::vector<std::string> picked;
  EXPECT_EQ(pickAddressesFromDirectory(_parent, &collect, &picked), 0);
  const std::map<std::u16string, std::vector<std::u16string>> expected = {
      {u"Acme Directory", {u"Jane Doe", u"Max Roe", u"Sales"}}, {u"Jane Doe's Address Book", {}}};
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace qvnotes::test
