// The Filters page and the rule editor, driven through the main dialog
// against the scripted server plug-in; filter files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dialogs/filter_properties_dialog.h"
#include "filter_fixture.h"
#include "ui/user_input.h"

namespace qvtest {
namespace {

using namespace qvconfig;
using Bytes = FilterBytes;

// Reads the whole file as raw bytes. A missing or unopenable file gives an empty vector, because
// the stream's iterator range is then empty.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Checks that the fixture's three stored rules show as three rows in stored order, that the first
// row is selected, and that an Apply with nothing changed still writes bytes equal to the stored
// blob.
TEST_F(Filters, ThreeRulesLoadAsThreeRowsAndAnUnchangedApplySendsAnEqualBlob) {
  const Bytes stored = server().filtersBlob;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_EQ(names(), (std::vector<std::u16string>{u"Boss", u"News", u"Team"}));
              EXPECT_EQ(list().firstSelected(), 0);
              // Column 1 holds each rule's action text. Rows 1 and 2 carry different actions, so
              // they show different resource texts.
              EXPECT_EQ(list().itemText(1, 1), text(2314));
              EXPECT_EQ(list().itemText(2, 1), text(2313));
              // State image 2 is the checked box. Clicking it in the row-moving test turns it to 1
              // and clears the rule's status.
              EXPECT_EQ(list().stateImage(0), 2);
              EXPECT_TRUE(page().isItemChecked(kIdKeepUnmatched));
              EXPECT_FALSE(page().isModified());
              // Emptying the server's copy first means the equality check below can only pass if
              // apply really wrote the page's own rules.
              server().filtersBlob.clear();
              EXPECT_EQ(controller().filtersPC().apply(), 0);
              (void)dialog;
            }),
            0);
  EXPECT_EQ(server().filtersBlob, stored);
}

// Error 9 on getFilters makes load return 9 but leaves the three rows in place. Apply then returns
// 0 without calling setFilters, so rules that were never read cannot overwrite the stored ones.
TEST_F(Filters, AFailedLoadKeepsTheListAndAnApplyDoesNotWriteItOverTheStoredRules) {
  EXPECT_EQ(runApp([&](ui::Dialog&) {
              server().queued["getFilters"] = {9};
              EXPECT_EQ(controller().filtersPC().load(), 9);
              EXPECT_EQ(names().size(), 3u);
              EXPECT_EQ(controller().filtersPC().apply(), 0);
              EXPECT_FALSE(server().called("setFilters"));
              // A blob that does not read leaves the list as it was too.
              server().filtersBlob = {1, 2, 3};
              // Three stray bytes do not parse as a rule set, so load reports a nonzero result and
              // the same protection must hold.
              EXPECT_NE(controller().filtersPC().load(), 0);
              EXPECT_EQ(names().size(), 3u);
              EXPECT_EQ(controller().filtersPC().apply(), 0);
              EXPECT_FALSE(server().called("setFilters"));
            }),
            0);
}

// Delete asks first. No keeps all three rows and leaves the page unmodified. Yes removes the
// selected last row "Team" and moves the selection to the row now last (index 1).
TEST_F(Filters, DeleteAsksByNameAndSelectsTheRowThatTakesItsPlace) {
  EXPECT_EQ(
      runApp([&](ui::Dialog& dialog) {
        EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
        EXPECT_TRUE(ui::input::select(dialog, kIdFilterList, 2));
        _driver.answerMessageBox(ui::IDNO);
        EXPECT_TRUE(ui::input::click(dialog, kIdFilterDelete));
        EXPECT_EQ(names().size(), 3u);
        EXPECT_FALSE(page().isModified());
        _driver.answerMessageBox(ui::IDYES);
        EXPECT_TRUE(ui::input::click(dialog, kIdFilterDelete));
        EXPECT_EQ(names(), (std::vector<std::u16string>{u"Boss", u"News"}));
        EXPECT_EQ(list().firstSelected(), 1);
        EXPECT_TRUE(page().isModified());
        _driver.answerMessageBox(ui::IDYES);
        EXPECT_TRUE(ui::input::click(dialog, kIdFilterDelete));
        _driver.answerMessageBox(ui::IDYES);
        EXPECT_TRUE(ui::input::click(dialog, kIdFilterDelete));
        EXPECT_TRUE(names().empty());
        // With no rows left, every button that needs a selected or existing rule is disabled. The
        // stream insert names the failing id.
        for (const int id : {kIdFilterEdit, kIdFilterDelete, kIdFilterUp, kIdFilterDown, kIdFilterExport}) {
          EXPECT_FALSE(page().control(id).isEnabled()) << id;
        }
        // Apply on the emptied list must still send, so the server ends up holding a header with
        // no rules rather than keeping the old set.
        EXPECT_TRUE(ui::input::click(dialog, kIdApply));
      }),
      0);
  // The delete question is two resource texts around the rule's name, spaced on both sides.
  const std::u16string question = text(4105) + u" Team " + text(4106);
  EXPECT_EQ(boxTexts().at(0), question);
  // The empty set was written on purpose.
  EXPECT_EQ(server().filtersBlob, blobOf({{}, false}));
}

// Up on the first row changes nothing and does not mark the page. Down swaps rows 0 and 1, and the
// selection follows the moved row to index 1.
TEST_F(Filters, RowsMoveTheirCheckBoxesToggleAndTheDefaultChoiceMarksChanges) {
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterUp));  // first row: nothing
              EXPECT_FALSE(page().isModified());
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterDown));
              EXPECT_EQ(names(), (std::vector<std::u16string>{u"News", u"Boss", u"Team"}));
              EXPECT_EQ(list().firstSelected(), 1);
              EXPECT_TRUE(ui::input::select(dialog, kIdFilterList, 2));
              // On the last row, Down is disabled.
              EXPECT_FALSE(page().control(kIdFilterDown).isEnabled());
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterUp));
              EXPECT_EQ(names(), (std::vector<std::u16string>{u"News", u"Team", u"Boss"}));
              // Clicking the state icon of row 0 ("News" after the moves) unchecks it in the list
              // and clears the rule's status.
              EXPECT_TRUE(ui::input::clickStateIcon(dialog, kIdFilterList, 0));
              EXPECT_EQ(list().stateImage(0), 1);
              EXPECT_FALSE(page().rules()[0].status);

              // Clearing the mark isolates the next two clicks. Clicking the default option that
              // is already chosen is no change; switching to forwarding is.
              page().setModified(false);
              EXPECT_TRUE(ui::input::click(dialog, kIdKeepUnmatched));
              EXPECT_FALSE(page().isModified());
              EXPECT_TRUE(ui::input::click(dialog, kIdForwardUnmatched));
              EXPECT_TRUE(page().isModified());
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
            }),
            0);
  // Expected order after the moves is News, Team, Boss. The second field true is the forwarding
  // default chosen above.
  RuleSet expected{{rule(u"News", u"digest", 0), rule(u"Team", u"plan", 4), rule(u"Boss", u"urgent")}, true};
  // The status cleared by the state-icon click must reach the blob.
  expected.rules[0].status = false;
  EXPECT_EQ(server().filtersBlob, blobOf(expected));
}

// Export adds ".kfi" to the bare name "rules" and writes exactly the stored bytes. Importing that
// file and applying writes the same bytes back.
TEST_F(Filters, ExportAndImportRoundTripByteForByte) {
  const Bytes stored = server().filtersBlob;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.answerFile(wide(file("rules")));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
              EXPECT_EQ(readFile(file("rules.kfi")), stored);

              // A header-only file empties the list and sets the default.
              std::ofstream(file("empty.kfi"), std::ios::binary)
                  .write(reinterpret_cast<const char*>(blobOf({{}, true}).data()), kFilterHeaderBytes);
              _driver.answerFile(wide(file("empty.kfi")));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterImport));
              // Importing the header-only file empties the list, switches to forwarding and marks
              // the page changed.
              EXPECT_TRUE(names().empty());
              EXPECT_TRUE(page().isItemChecked(kIdForwardUnmatched));
              EXPECT_TRUE(page().isModified());

              _driver.answerFile(wide(file("rules.kfi")));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterImport));
              EXPECT_EQ(names(), (std::vector<std::u16string>{u"Boss", u"News", u"Team"}));
              // Clearing the server copy means the final comparison proves the re-imported rules
              // were sent on Apply.
              server().filtersBlob.clear();
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
            }),
            0);
  EXPECT_EQ(server().filtersBlob, stored);
  // Neither the export nor the imports raise a message box.
  EXPECT_TRUE(_driver.messageBoxes().empty());
  ASSERT_FALSE(_driver.fileDialogs().empty());
  // The first file dialog, the export's, is asked with "kfi" as its default extension.
  EXPECT_EQ(_driver.fileDialogs()[0].request.defaultExtension, u"kfi");
}

// A name typed without an extension opens the file of that name when there
// is one, else the name with ".kfi"; an export always adds ".kfi", so it
// never writes over the file of the bare name.
TEST_F(Filters, ANameWithoutExtensionImportsTheFileAsTypedWhenItExistsAndExportsWithKfi) {
  // The file named "plain" holds one rule, "Typed"; "other.kfi" holds one rule, "Other". No file
  // of the bare name "other" exists.
  const Bytes stored = server().filtersBlob;
  const Bytes typed = blobOf({{rule(u"Typed", u"as typed")}, false});
  const auto write = [&](const std::string& name, const Bytes& blob) {
    std::ofstream(file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  };
  write("plain", typed);
  write("other.kfi", blobOf({{rule(u"Other", u"only with the extension")}, false}));
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.answerFile(wide(file("plain")));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
              // Exporting to "plain" creates "plain.kfi" and leaves "plain" byte for byte as it
              // was.
              EXPECT_EQ(readFile(file("plain.kfi")), stored);
              EXPECT_EQ(readFile(file("plain")), typed);
              // Both "plain" and "plain.kfi" exist now: the name as typed is meant.
              _driver.answerFile(wide(file("plain")));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterImport));
              EXPECT_EQ(names(), std::vector<std::u16string>{u"Typed"});
              // No file "other" exists, so the import falls back to "other.kfi".
              _driver.answerFile(wide(file("other")));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterImport));
              EXPECT_EQ(names(), std::vector<std::u16string>{u"Other"});
              EXPECT_TRUE(_driver.messageBoxes().empty());
              // Three file dialogs for one export and two imports: no name was refused and asked
              // again.
              EXPECT_EQ(_driver.fileDialogs().size(), 3u);  // each name taken at the first answer
            }),
            0);
}

// A file name holds at most 259 characters: one that long is written and
// read back; one longer is refused by the file dialog and nothing is written.
TEST_F(Filters, AFileNameOf259CharactersIsTakenAndALongerOneRefused) {
  // file("") is the folder prefix, and 4 is the length of ".kfi". For a 40-character prefix this
  // gives 215 'n's, so 40 + 215 + 4 = 259 characters. tooLong is one longer, 260.
  const std::string longest = file(std::string(259 - file("").size() - 4, 'n') + ".kfi");
  const std::string tooLong = file(std::string(260 - file("").size() - 4, 'n') + ".kfi");
  ASSERT_EQ(longest.size(), 259u);
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.answerFile(wide(longest));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
              // The export under the longest name holds the server's current blob, which is the
              // page's unchanged rules.
              EXPECT_EQ(readFile(longest), server().filtersBlob);
              _driver.answerFile(wide(longest));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterImport));
              // Importing that file marks the page changed even though its rules equal the loaded
              // ones.
              EXPECT_TRUE(page().isModified());
              _driver.answerFile(wide(tooLong));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
              EXPECT_FALSE(std::filesystem::exists(tooLong));
              // The overlong name is refused inside the file dialog with this problem text, and no
              // message box is shown.
              EXPECT_EQ(_driver.fileDialogs().back().problem, u"The file name is too long.");
              EXPECT_TRUE(_driver.messageBoxes().empty());
            }),
            0);
}

// Changing the stored blob's last byte to 0x7F makes a file that the import refuses. The list
// keeps its three rows and the page stays unmodified.
TEST_F(Filters, ACorruptOrMissingFileIsRefusedWithNothingChanged) {
  Bytes corrupt = server().filtersBlob;
  corrupt[corrupt.size() - 1] = 0x7F;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              std::ofstream(file("bad.kfi"), std::ios::binary)
                  .write(reinterpret_cast<const char*>(corrupt.data()),
                         static_cast<std::streamsize>(corrupt.size()));
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.answerFile(wide(file("bad.kfi")));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterImport));
              EXPECT_EQ(names().size(), 3u);
              EXPECT_FALSE(page().isModified());
              // Export into a folder that does not exist.
              _driver.answerFile(wide(file("no/such/folder/x.kfi")));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
            }),
            0);
  // The first message box holds text 2325.
  EXPECT_EQ(boxTexts().at(0), text(2325));
  // Neither the refused import nor the failed export sends anything to the mail server.
  EXPECT_FALSE(server().called("setFilters"));
}

// Each entry loses its outer spaces and empty entries between semicolons are dropped. Inner
// spaces, as in "John Doe", stay, and input with only separators or nothing at all becomes empty.
TEST(AddressList, IsNormalised) {
  EXPECT_EQ(normaliseAddressList(u" a@x.com ; ;b@y.com; "), u"a@x.com;b@y.com");
  EXPECT_EQ(normaliseAddressList(u"John Doe ;"), u"John Doe");
  EXPECT_EQ(normaliseAddressList(u" ; ;"), u"");
  EXPECT_EQ(normaliseAddressList(u""), u"");
}

// The picker is scripted to return one address, which the editor appends to the From field.
TEST_F(Filters, TheEditorValidatesNormalisesAndPicksAddresses) {
  server().pickedAddresses = {"c@z.com"};
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              _driver.whenShown(kFilterPropertiesTemplate, [&](ui::Dialog& editor) {
                EXPECT_EQ(editor.caption(), text(2700));
                EXPECT_TRUE(ui::input::click(editor, ui::IDHELP));
                // OK stays disabled until a rule name is typed, and the From text stays disabled
                // until its check box is ticked.
                EXPECT_FALSE(editor.control(ui::IDOK).isEnabled());
                EXPECT_FALSE(editor.control(kIdFromText).isEnabled());
                EXPECT_TRUE(ui::input::type(editor, kIdRuleName, u"Clients"));
                EXPECT_TRUE(ui::input::click(editor, kIdSubjectCheck));
                // A ticked Subject condition with no text is refused with a message box (text
                // 2732), and the editor stays open.
                EXPECT_TRUE(ui::input::click(editor, ui::IDOK));  // empty subject
                EXPECT_TRUE(ui::input::click(editor, kIdSubjectCheck));
                EXPECT_TRUE(ui::input::click(editor, kIdDoNotForwardRule));
                // Choosing not to forward disables the first action option.
                EXPECT_FALSE(editor.control(kIdFirstOption).isEnabled());
                // A rule with no condition ticked is refused (text 2735).
                EXPECT_TRUE(ui::input::click(editor, ui::IDOK));  // no condition
                EXPECT_TRUE(ui::input::click(editor, kIdFromCheck));
                EXPECT_TRUE(ui::input::type(editor, kIdFromText, u" a@x.com ; ;b@y.com; "));
                EXPECT_TRUE(ui::input::click(editor, kIdFromPick));
                EXPECT_EQ(editor.itemText(kIdFromText), u" a@x.com ; ;b@y.com; ;c@z.com");
                EXPECT_TRUE(ui::input::click(editor, ui::IDOK));
              });
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterAdd));
              // The new rule is added as the fourth row and selected.
              EXPECT_EQ(names().size(), 4u);
              EXPECT_EQ(list().firstSelected(), 3);
              EXPECT_TRUE(page().isModified());
              const FilterRule& added = page().rules().back();
              EXPECT_EQ(added.name, u"Clients");
              EXPECT_EQ(added.fromAddresses.value_or(u""), u"a@x.com;b@y.com;c@z.com");
              EXPECT_EQ(added.action, 0);
              // Action 0 shows the same column text as "News", which also has action 0.
              EXPECT_EQ(list().itemText(3, 1), text(2314));

              // The picker's failure; then the editor is cancelled and the rule stays.
              server().queued["pickFilterAddressesSecond"] = {5};
              _driver.whenShown(kFilterPropertiesTemplate, [&](ui::Dialog& editor) {
                // Editing an existing rule uses caption 2701 and fills the controls from the rule.
                EXPECT_EQ(editor.caption(), text(2701));
                EXPECT_TRUE(ui::input::click(editor, ui::IDHELP));
                EXPECT_TRUE(editor.isItemChecked(kIdSubjectCheck));
                EXPECT_EQ(editor.itemText(kIdSubjectText), u"urgent");
                EXPECT_TRUE(ui::input::click(editor, kIdSendToCheck));
                EXPECT_TRUE(ui::input::click(editor, kIdSendToPick));
                EXPECT_TRUE(ui::input::click(editor, ui::IDCANCEL));
              });
              EXPECT_TRUE(ui::input::select(dialog, kIdFilterList, 0));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterEdit));
              // Cancel discards the ticked Send-to condition, so the rule still has no Send-to
              // addresses.
              EXPECT_FALSE(page().rules()[0].sendToAddresses.has_value());
              // Both change marks are cleared so closing the app is not held up by unapplied
              // changes.
              page().setModified(false);
              controller().setSettingsChanged(false);
            }),
            0);
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(2732), text(2735), text(2736)}));
  ASSERT_EQ(_driver.helpRequests().size(), 2u);
  // Each editor opening asked for help once; the new-rule editor and the edit editor have their
  // own topics.
  EXPECT_EQ(_driver.helpRequests()[0].topic, u"dm_QVConfig9.html");
  EXPECT_EQ(_driver.helpRequests()[1].topic, u"dm_QVConfig10.html");
}

}  // namespace
}  // namespace qvtest
