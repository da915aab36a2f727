// The Filters page's list across Applies that other pages' changes start,
// against the scripted server plug-in: which Applies send it.
#include <gtest/gtest.h>

#include "controllers/server_callbacks.h"
#include "filter_fixture.h"
#include "pages/ansi_text.h"
#include "pages/general_page.h"
#include "ui/user_input.h"
#include "win/testing/ansi_code_page.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// A list that did not load is not sent by the Applies of the General page's
// changes; once the user changed it, it is sent until the mail server has
// stored it (also after a failed commit), and then no more until it changes.
TEST_F(Filters, AListThatDidNotLoadIsSentOnlyOnceTheUserChangedIt) {
  server().pin = 0x1234;
  std::vector<int> sentAfter;
  bool modifiedAfterFailure = false;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              server().queued["getFilters"] = {9};
              ASSERT_EQ(controller().filtersPC().load(), 9);
              auto applySignature = [&](const char16_t* signature) {
                EXPECT_TRUE(ui::input::selectPage(main, kGeneralTab));
                EXPECT_TRUE(ui::input::type(main, kIdSignature, signature));
                EXPECT_TRUE(ui::input::click(main, kIdApply));
                sentAfter.push_back(server().count("setFilters"));
              };
              applySignature(u"Mobile");
              applySignature(u"Mobile 2");

              // The user deletes a rule; the first commit fails.
              EXPECT_TRUE(ui::input::selectPage(main, kFiltersTab));
              EXPECT_TRUE(ui::input::select(main, kIdFilterList, 2));
              _driver.answerMessageBox(ui::IDYES);
              EXPECT_TRUE(ui::input::click(main, kIdFilterDelete));
              server().queued["commitSettings"] = {5};
              EXPECT_TRUE(ui::input::click(main, kIdApply));
              sentAfter.push_back(server().count("setFilters"));
              modifiedAfterFailure = page().isModified();
              EXPECT_TRUE(ui::input::click(main, kIdApply));
              sentAfter.push_back(server().count("setFilters"));
              EXPECT_FALSE(page().isModified());

              applySignature(u"Mobile 3");
              EXPECT_FALSE(main.control(kIdApply).isEnabled());
            }),
            0);
  EXPECT_EQ(sentAfter, (std::vector<int>{0, 0, 1, 2, 2}));
  EXPECT_TRUE(modifiedAfterFailure);
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(4105) + u" Team " + text(4106), text(2105)}));
  EXPECT_EQ(server().filtersBlob, blobOf({{rule(u"Boss", u"urgent"), rule(u"News", u"digest", 0)}, false}));
}

// Only a set larger than the mail system stores is called too large: a
// refusal of a small set, whatever its code, gets the general text.
TEST_F(Filters, ARefusedSetThatIsNotTooLargeGetsTheGeneralText) {
  server().queued["setFilters"] = {10};
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              EXPECT_TRUE(ui::input::selectPage(main, kFiltersTab));
              EXPECT_TRUE(ui::input::click(main, kIdForwardUnmatched));
              EXPECT_TRUE(ui::input::click(main, kIdApply));
              EXPECT_TRUE(main.control(kIdApply).isEnabled());
              _driver.answerMessageBox(ui::IDNO);  // close without applying
            }),
            0);
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(2105), text(2118)}));
}

// A rule text loaded from the mail system goes back as the mail system
// holds it, even where the ANSI code page cannot hold it: a set refused for
// such a text names the one the user brought in, not a loaded one.
TEST_F(Filters, ARefusedSetNamesTheTextTheUserBroughtInNotALoadedOne) {
  // A test of the C locale's Windows-1252, in whatever locale it runs.
  const win::testing::AnsiCodePagePin windows1252;
  server().filtersBlob = blobOf({{rule(u"Boss", u"urgent"), rule(u"Счета Ивана", u"Отчёт")}, false});
  server().queued["setFilters"] = {kvn::kFilterTextNotHeld};
  EXPECT_EQ(
      runApp([&](ui::Dialog& main) {
        // The rules as an import brings them: the loaded two and one more.
        const FilterBytes brought = blobOf(
            {{rule(u"Boss", u"urgent"), rule(u"Счета Ивана", u"Отчёт"), rule(u"Urgent", u"Ωμέγα")}, false});
        ASSERT_EQ(filtersBlobCallback(&page(), brought.data(), static_cast<int>(brought.size())), 0);
        page().setModified(true);
        EXPECT_TRUE(ui::input::click(main, kIdApply));
        _driver.answerMessageBox(ui::IDNO);  // close without applying
      }),
      0);
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{
                            withFieldName(text(kTextNotHeld), u"Subject contains (Urgent)"), text(2118)}));
}

}  // namespace
}  // namespace qvtest
