// The rule editor keeps every field of a rule and takes every choice the
// user makes; an empty rule set and the ends of the list behave.
#include <gtest/gtest.h>

#include <ostream>

#include "controllers/server_callbacks.h"
#include "dialogs/filter_properties_dialog.h"
#include "filter_fixture.h"
#include "ui/user_input.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// Gives the rule-editor tests their own suite name. The Filters fixture supplies server(), page(),
// list(), names(), blobOf() and rule(), and its stored rule set holds Boss, News and Team.
class FilterEditor : public Filters {};

// Every value a rule can hold. A null text leaves that condition out. In the editor, a zero
// recipientTypes, importance or moodStamp leaves its box unchecked. The recipient bits are 1 for
// To, 2 for Cc and 4 for Bcc. Action 0 is not forwarded, 1 is a plain forward, 2 adds the first
// option, 3 the second and 4 both.
struct Fields {
  const char16_t* from = nullptr;
  const char16_t* sendTo = nullptr;
  const char16_t* subject = nullptr;
  const char16_t* body = nullptr;
  std::uint32_t recipientTypes = 0;
  std::int32_t importance = 0;
  std::int32_t moodStamp = 0;
  std::int32_t action = 1;
  bool status = true;
};

// Builds a rule through FilterRule::set, which takes each text as a pointer and a length. The test
// fails unless set returns 0.
FilterRule fullRule(const std::u16string& name, const Fields& f) {
  auto length = [](const char16_t* text) {
    return text != nullptr ? static_cast<int>(std::char_traits<char16_t>::length(text)) : 0;
  };
  FilterRule r;
  EXPECT_EQ(r.set(name.c_str(), static_cast<int>(name.size()), f.from, length(f.from), f.sendTo,
                  length(f.sendTo), f.subject, length(f.subject), f.body, length(f.body), f.recipientTypes,
                  f.importance, f.moodStamp, f.action),
            0);
  // set takes no status argument, so the enabled flag is assigned after it.
  r.status = f.status;
  return r;
}

// One round-trip case. Its name is what PrintTo prints and what the suite uses as the test's name.
struct RoundTrip {
  const char* name;
  Fields fields;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class EditorRoundTrip : public FilterEditor, public ::testing::WithParamInterface<RoundTrip> {};

// The editor shows the stored rule and, after only a new name, stores it
// back with every other field as it was.
TEST_P(EditorRoundTrip, KeepsEveryField) {
  // The stored rule and the rule expected back come from the same Fields, so only the name may
  // differ between them.
  const Fields& f = GetParam().fields;
  server().filtersBlob = blobOf({{fullRule(u"Stored", f)}, false});
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              _driver.whenShown(kFilterPropertiesTemplate, [&](ui::Dialog& editor) {
                EXPECT_EQ(editor.itemText(kIdRuleName), u"Stored");
                // Pairs each text condition's check box with its edit field. The box must be
                // checked exactly when the Fields text is non-null, and the field must show that
                // text or nothing.
                const struct {
                  int check, edit;
                  const char16_t* value;
                } texts[] = {{kIdFromCheck, kIdFromText, f.from},
                             {kIdSendToCheck, kIdSendToText, f.sendTo},
                             {kIdSubjectCheck, kIdSubjectText, f.subject},
                             {kIdBodyCheck, kIdBodyText, f.body}};
                for (const auto& t : texts) {
                  EXPECT_EQ(editor.isItemChecked(t.check), t.value != nullptr) << t.check;
                  EXPECT_EQ(editor.itemText(t.edit), t.value != nullptr ? t.value : u"") << t.edit;
                }
                EXPECT_EQ(editor.isItemChecked(kIdRecipientCheck), f.recipientTypes != 0);
                EXPECT_EQ(editor.isItemChecked(kIdRecipientTo), (f.recipientTypes & 1u) != 0);
                EXPECT_EQ(editor.isItemChecked(kIdRecipientCc), (f.recipientTypes & 2u) != 0);
                EXPECT_EQ(editor.isItemChecked(kIdRecipientBcc), (f.recipientTypes & 4u) != 0);
                EXPECT_EQ(editor.isItemChecked(kIdImportanceCheck), f.importance != 0);
                // A list's selection is the stored value minus one, so importance 3 selects entry
                // 2. A zero value leaves entry 0 selected with its box unchecked.
                EXPECT_EQ(editor.comboBox(kIdImportanceList).curSel(),
                          f.importance != 0 ? f.importance - 1 : 0);
                EXPECT_EQ(editor.isItemChecked(kIdMoodCheck), f.moodStamp != 0);
                EXPECT_EQ(editor.comboBox(kIdMoodList).curSel(), f.moodStamp != 0 ? f.moodStamp - 1 : 0);
                // The forward box is checked for any nonzero action. Action 2 checks only the
                // first option, 3 only the second, and 4 both.
                EXPECT_EQ(editor.isItemChecked(kIdForwardRule), f.action != 0);
                EXPECT_EQ(editor.isItemChecked(kIdFirstOption), f.action == 2 || f.action == 4);
                EXPECT_EQ(editor.isItemChecked(kIdSecondOption), f.action == 3 || f.action == 4);
                // The option boxes are enabled only while the rule is forwarded, so action 0 must
                // show them disabled.
                EXPECT_EQ(editor.control(kIdFirstOption).isEnabled(), f.action != 0);
                // Only the name is changed, so every other field has to come back from the
                // editor's controls exactly as it was shown.
                EXPECT_TRUE(ui::input::type(editor, kIdRuleName, u"Renamed"));
                EXPECT_TRUE(ui::input::click(editor, ui::IDOK));
              });
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              // The handler above is registered before this click, so it is in place when the
              // editor for the single stored rule opens.
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterEdit));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
            }),
            0);
  // The blobs are compared whole, so any field the editor lost or altered makes them differ.
  EXPECT_EQ(server().filtersBlob, blobOf({{fullRule(u"Renamed", f)}, false}));
}

// Each Fields list follows the struct's order: from, sendTo, subject, body, recipientTypes,
// importance, moodStamp, action, status. For example, "NotForwardedEveryRecipient" sets
// recipientTypes 7, which is To, Cc and Bcc (1|2|4), with action 0.
INSTANTIATE_TEST_SUITE_P(
    Rules, EditorRoundTrip,
    ::testing::Values(
        RoundTrip{"FirstOptionToLowEveryText",
                  {u"a@x.com;b@y.com", u"c@z.com", u"Urgent", u"today", 1, 1, 1, 2}},
        RoundTrip{"SecondOptionCcHigh", {nullptr, nullptr, u"Report", nullptr, 2, 3, 4, 3}},
        RoundTrip{"BothOptionsBccDisabled", {u"boss@x.com", nullptr, nullptr, nullptr, 4, 2, 0, 4, false}},
        RoundTrip{"NotForwardedEveryRecipient", {nullptr, nullptr, nullptr, u"invoice", 7, 0, 2, 0}},
        RoundTrip{"PlainForwardSendToOnly", {nullptr, u"team@x.com", nullptr, nullptr, 0, 0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// A new rule takes what the user chose: recipient boxes, the lists' entries
// and the forwarding options.
TEST_F(FilterEditor, ANewRuleTakesEveryChoice) {
  // The forwarding choices made for one added rule, and the action the page must then hold.
  struct Options {
    bool doNotForward, first, second;
    std::int32_t action;
  };
  // The forwarding options alone give the action. The first gives 2, the second 3 and both 4,
  // while do-not-forward gives 0 whatever else is set.
  const Options options[] = {{false, false, false, 1},
                             {false, true, false, 2},
                             {false, false, true, 3},
                             {false, true, true, 4},
                             {true, false, false, 0}};
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.whenShown(kFilterPropertiesTemplate, [&](ui::Dialog& editor) {
                EXPECT_TRUE(ui::input::type(editor, kIdRuleName, u"Everything"));
                // Each click turns a box on. Cc and Bcc without To must give recipientTypes 2|4 =
                // 6, and the second option alone gives action 3.
                const int checks[] = {kIdFromCheck,      kIdSendToCheck, kIdSubjectCheck, kIdBodyCheck,
                                      kIdRecipientCheck, kIdRecipientCc, kIdRecipientBcc, kIdImportanceCheck,
                                      kIdMoodCheck,      kIdSecondOption};
                for (int id : checks) EXPECT_TRUE(ui::input::click(editor, id)) << id;
                EXPECT_TRUE(ui::input::type(editor, kIdFromText, u"a@x.com"));
                EXPECT_TRUE(ui::input::type(editor, kIdSendToText, u"b@y.com"));
                EXPECT_TRUE(ui::input::type(editor, kIdSubjectText, u"s"));
                EXPECT_TRUE(ui::input::type(editor, kIdBodyText, u"b"));
                EXPECT_TRUE(ui::input::selectText(editor, kIdImportanceList, text(2717)));
                EXPECT_TRUE(ui::input::selectText(editor, kIdMoodList, text(2722)));
                EXPECT_TRUE(ui::input::click(editor, ui::IDOK));
              });
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterAdd));
              for (const Options& o : options) {
                // A new handler is registered before each Add click, so that click's editor
                // receives this entry's choices.
                _driver.whenShown(kFilterPropertiesTemplate, [&](ui::Dialog& editor) {
                  EXPECT_TRUE(ui::input::type(editor, kIdRuleName, u"Option"));
                  EXPECT_TRUE(ui::input::click(editor, kIdSubjectCheck));
                  EXPECT_TRUE(ui::input::type(editor, kIdSubjectText, u"s"));
                  if (o.first) {
                    EXPECT_TRUE(ui::input::click(editor, kIdFirstOption));
                  }
                  if (o.second) {
                    EXPECT_TRUE(ui::input::click(editor, kIdSecondOption));
                  }
                  if (o.doNotForward) {
                    EXPECT_TRUE(ui::input::click(editor, kIdDoNotForwardRule));
                  }
                  EXPECT_TRUE(ui::input::click(editor, ui::IDOK));
                });
                EXPECT_TRUE(ui::input::click(dialog, kIdFilterAdd));
              }
              // The rules as the page holds them, before the program closes.
              ASSERT_EQ(page().rules().size(), 4u + std::size(options));
              const FilterRule& all = page().rules()[3];
              EXPECT_EQ(all.fromAddresses.value_or(u""), u"a@x.com");
              EXPECT_EQ(all.sendToAddresses.value_or(u""), u"b@y.com");
              EXPECT_EQ(all.subjectText.value_or(u""), u"s");
              EXPECT_EQ(all.bodyText.value_or(u""), u"b");
              EXPECT_EQ(all.recipientTypes, 6u);  // Cc and Bcc
              EXPECT_EQ(all.importance, 3);       // high
              EXPECT_EQ(all.moodStamp, 4);
              EXPECT_EQ(all.action, 3);  // forwarded with the second option
              for (std::size_t i = 0; i < std::size(options); ++i) {
                EXPECT_EQ(page().rules()[4 + i].action, options[i].action) << i;
              }
              // The rules are read straight from the page without an Apply, so the pending change
              // is cleared before the program closes.
              page().setModified(false);
              controller().setSettingsChanged(false);
            }),
            0);
}

// A name is taken exactly as typed when every character is printable.
TEST_F(FilterEditor, TheRuleNameRefusesOnlyEmptyBlankOrUnprintableNames) {
  // Each refused name is paired with the message it must bring up. The empty name gives 2729 and a
  // name of only spaces or tabs gives 2727. Any control character inside a name gives 2728, such
  // as a tab, 0x7F, U+0085 or 0x1F.
  const struct {
    std::u16string name;
    int text;
  } refused[] = {{u"", 2729},
                 {u"   ", 2727},
                 {u"\t \t", 2727},
                 {u"a\tb", 2728},
                 {u"end\x7F", 2728},
                 {u"a\u0085b", 2728},
                 {u"\x1F"
                  u"x",
                  2728}};
  // Leading and trailing spaces, accented letters, the euro sign, a percent sign and CJK
  // characters are all kept. The stored rule below must carry this exact string.
  const std::u16string accepted = u"  \u00DCber-Regel \u20AC 5% (\u540D\u524D)  ";
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.whenShown(kFilterPropertiesTemplate, [&](ui::Dialog& editor) {
                EXPECT_TRUE(ui::input::click(editor, kIdSubjectCheck));
                EXPECT_TRUE(ui::input::type(editor, kIdSubjectText, u"s"));
                // Each refusal must leave the editor open with the focus back on the name, so the
                // next name can be typed into the same dialog.
                for (const auto& r : refused) {
                  EXPECT_TRUE(ui::input::type(editor, kIdRuleName, r.name));
                  EXPECT_TRUE(ui::input::click(editor, ui::IDOK));
                  EXPECT_TRUE(editor.isOpen() && !editor.hasEnded());
                  EXPECT_EQ(editor.focusId(), kIdRuleName);
                }
                EXPECT_TRUE(ui::input::type(editor, kIdRuleName, accepted));
                EXPECT_TRUE(ui::input::click(editor, ui::IDOK));
              });
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterAdd));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
            }),
            0);
  // One box per refusal, in the order they were tried, and no box for the accepted name.
  std::vector<std::u16string> expected;
  for (const auto& r : refused) expected.push_back(text(r.text));
  EXPECT_EQ(boxTexts(), expected);
  // The fixture's three rules are unchanged, and the new rule comes last with its subject "s".
  const RuleSet stored{{rule(u"Boss", u"urgent"), rule(u"News", u"digest", 0), rule(u"Team", u"plan", 4),
                        rule(accepted, u"s")},
                       false};
  EXPECT_EQ(server().filtersBlob, blobOf(stored));
}

// No stored rules: an empty list, mail forwarded by default, only Add and
// Import to press, and the apply writes an empty set that forwards.
TEST_F(FilterEditor, AnEmptyBlobGivesTheDefaults) {
  server().filtersBlob.clear();
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              EXPECT_EQ(list().itemCount(), 0);
              EXPECT_EQ(list().firstSelected(), -1);
              EXPECT_TRUE(page().isItemChecked(kIdForwardUnmatched));
              EXPECT_FALSE(page().isItemChecked(kIdKeepUnmatched));
              // With nothing in the list, every button that acts on a selected rule is disabled.
              for (int id : {kIdFilterUp, kIdFilterDown, kIdFilterEdit, kIdFilterDelete, kIdFilterExport}) {
                EXPECT_FALSE(page().control(id).isEnabled()) << id;
              }
              EXPECT_TRUE(page().control(kIdFilterAdd).isEnabled());
              EXPECT_TRUE(page().control(kIdFilterImport).isEnabled());
              EXPECT_FALSE(page().isModified());
              // Forwarding is already checked, so this click must not mark the page modified.
              EXPECT_TRUE(ui::input::click(dialog, kIdForwardUnmatched));  // as shown: no change
              EXPECT_TRUE(ui::input::click(dialog, kIdKeepUnmatched));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
            }),
            0);
  EXPECT_EQ(server().filtersBlob, blobOf({{}, false}));
}

// Moving the first and the last rule both ways: the rule's check box and
// label travel with it, and a move past an end changes nothing.
TEST_F(FilterEditor, TheFirstAndLastRulesMoveOnlyInward) {
  // News is disabled and not forwarded, so its check box image (1) differs from the enabled rules'
  // (2). That lets the test see the image follow the row.
  FilterRule news = rule(u"News", u"digest", 0);
  news.status = false;
  const FilterBytes blob = blobOf({{rule(u"Boss", u"urgent"), news, rule(u"Team", u"plan", 4)}, false});
  server().filtersBlob = blob;
  struct Move {
    const char* name;
    int row;
    int button;
    std::vector<std::u16string> names;
    std::vector<int> images;
    int selected;
    bool modified;
  };
  // For example, "first down" swaps Boss and News. The selection follows to row 1, the images
  // become {1, 2, 2} and the page is modified. A move past an end leaves the order, images and
  // modified flag as they were.
  const Move moves[] = {
      {"first up", 0, kIdFilterUp, {u"Boss", u"News", u"Team"}, {2, 1, 2}, 0, false},
      {"first down", 0, kIdFilterDown, {u"News", u"Boss", u"Team"}, {1, 2, 2}, 1, true},
      {"last up", 2, kIdFilterUp, {u"Boss", u"Team", u"News"}, {2, 2, 1}, 1, true},
      {"last down", 2, kIdFilterDown, {u"Boss", u"News", u"Team"}, {2, 1, 2}, 2, false},
  };
  EXPECT_EQ(
      runApp([&](ui::Dialog& dialog) {
        EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
        for (const Move& m : moves) {
          SCOPED_TRACE(m.name);
          // The blob is reloaded and the modified flag cleared before each move. Every move then
          // starts from Boss, News, Team, and the modified check sees only this move.
          ASSERT_EQ(filtersBlobCallback(&page(), blob.data(), static_cast<int>(blob.size())), 0);
          page().setModified(false);
          EXPECT_TRUE(ui::input::select(dialog, kIdFilterList, m.row));
          // Up stays enabled on the first row, but Down is disabled on the last. The guard against
          // moving off an end is therefore tested through the command itself.
          EXPECT_TRUE(page().control(kIdFilterUp).isEnabled());
          EXPECT_EQ(page().control(kIdFilterDown).isEnabled(), m.row < 2);
          // The disabled button's command still reaches the page (a
          // queued click): it must not move the rule off the end.
          (void)page().sendCommand(m.button);
          EXPECT_EQ(names(), m.names);
          std::vector<int> images;
          images.reserve(static_cast<std::size_t>(list().itemCount()));
          for (int row = 0; row < list().itemCount(); ++row) images.push_back(list().stateImage(row));
          EXPECT_EQ(images, m.images);
          EXPECT_EQ(list().firstSelected(), m.selected);
          EXPECT_EQ(page().isModified(), m.modified);
          for (int row = 0; row < 3; ++row) {
            const FilterRule& r = page().rules()[static_cast<std::size_t>(row)];
            EXPECT_EQ(r.name, m.names[static_cast<std::size_t>(row)]);
            // The action column's label is chosen from the rule's action (0, 4, or any other
            // value). It must stay with the rule on the same row after the move.
            EXPECT_EQ(list().itemText(row, 1), text(r.action == 0 ? 2314 : r.action == 4 ? 2313 : 2310));
          }
        }
        page().setModified(false);
        controller().setSettingsChanged(false);
      }),
      0);
}

}  // namespace
}  // namespace qvtest
