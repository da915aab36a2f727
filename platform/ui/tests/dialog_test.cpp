// The dialog model through the test driver: modal runs, nesting, posts from
// workers, data exchange, property sheets and the thread rule.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ui/test_driver.h"

namespace ui {
namespace {

constexpr int kEdit = 1001;
constexpr int kCheck = 1002;
constexpr int kRadioA = 1003;
constexpr int kRadioB = 1004;
constexpr int kRadioC = 1005;
constexpr int kOpenInner = 1006;
constexpr int kProgress = 1007;

// A form with an edit, a check box and a radio group, exchanged with members.
class FormDialog : public Dialog {
 public:
  explicit FormDialog(int templateId = 200)
      : Dialog(DialogTemplate(templateId, u"Form")
                   .add(ControlKind::Edit, kEdit)
                   .add(ControlKind::CheckBox, kCheck, u"Remember")
                   .add(ControlKind::RadioButton, kRadioA, u"A", Style::Group)
                   .add(ControlKind::RadioButton, kRadioB, u"B")
                   .add(ControlKind::RadioButton, kRadioC, u"C", Style::Group)  // a group of its own
                   .add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton)
                   .add(ControlKind::Button, IDCANCEL, u"Cancel")) {}

  std::u16string name = u"initial";
  bool remember = true;
  int choice = 1;
  bool requireName = false;
  std::vector<std::pair<int, UINT>> commands;

 protected:
  bool onInitDialog() override {
    updateData(false);
    return true;
  }
  void onCommand(int id, UINT code) override {
    commands.emplace_back(id, code);
    Dialog::onCommand(id, code);
  }
  void doDataExchange(DataExchange& dx) override {
    dx.text(kEdit, name);
    if (dx.saving() && requireName && name.empty()) dx.fail(kEdit);
    dx.check(kCheck, remember);
    dx.radio(kRadioA, choice);
  }
};

TEST(Dialog, DataExchangeFillsControlsAndReadsThemBackOnOk) {
  TestDriver driver;
  FormDialog form;
  driver.whenShown(200, [](Dialog& d) {
    EXPECT_EQ(d.itemText(kEdit), u"initial");
    EXPECT_TRUE(d.isItemChecked(kCheck));
    EXPECT_TRUE(d.isItemChecked(kRadioB));
    EXPECT_TRUE(input::type(d, kEdit, u"typed"));
    EXPECT_TRUE(input::click(d, kCheck));
    EXPECT_TRUE(input::click(d, kRadioA));
    EXPECT_TRUE(input::pressEnter(d));
  });
  EXPECT_EQ(form.runModal(), IDOK);
  EXPECT_EQ(form.name, u"typed");
  EXPECT_FALSE(form.remember);
  EXPECT_EQ(form.choice, 0);
  EXPECT_FALSE(form.isOpen());
  EXPECT_EQ(driver.unusedScripts(), 0u);
}

TEST(Dialog, FailedValidationKeepsTheDialogOpenWithTheFocusOnTheControl) {
  TestDriver driver;
  FormDialog form;
  form.requireName = true;
  driver.whenShown(200, [](Dialog& d) {
    EXPECT_TRUE(input::type(d, kEdit, u""));
    EXPECT_TRUE(input::click(d, IDOK));
    EXPECT_TRUE(d.isOpen());
    EXPECT_EQ(d.focusId(), kEdit);
    EXPECT_TRUE(input::pressEscape(d));
  });
  EXPECT_EQ(form.runModal(), IDCANCEL);
}

TEST(Dialog, RadioClicksStayInsideTheirGroupAndNotifyOnce) {
  TestDriver driver;
  FormDialog form;
  ASSERT_TRUE(form.create());
  form.checkItem(kRadioC, true);
  ASSERT_TRUE(input::click(form, kRadioA));
  EXPECT_TRUE(form.isItemChecked(kRadioA));
  EXPECT_FALSE(form.isItemChecked(kRadioB));
  EXPECT_TRUE(form.isItemChecked(kRadioC));  // another group
  form.commands.clear();
  ASSERT_TRUE(input::click(form, kCheck));
  EXPECT_EQ(form.commands, (std::vector<std::pair<int, UINT>>{{kCheck, BN_CLICKED}}));
  form.destroy();
}

TEST(Dialog, EditsHonourLimitReadOnlyAndReportChangesAndFocusLoss) {
  TestDriver driver;
  FormDialog form;
  ASSERT_TRUE(form.create());
  form.edit(kEdit).setLimit(4);
  form.commands.clear();
  ASSERT_TRUE(input::type(form, kEdit, u"abcdefg"));
  EXPECT_EQ(form.itemText(kEdit), u"abcd");
  ASSERT_TRUE(input::type(form, kEdit, u"abcd"));  // same text: no change to report
  ASSERT_TRUE(input::click(form, kCheck));          // moves the focus away from the edit
  // The edit had the focus from the start (first control that takes it).
  std::vector<std::pair<int, UINT>> expected{{kEdit, EN_CHANGE}, {kEdit, EN_KILLFOCUS}, {kCheck, BN_CLICKED}};
  EXPECT_EQ(form.commands, expected);

  form.edit(kEdit).setReadOnly(true);
  auto refused = input::type(form, kEdit, u"x");
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error.find("read-only"), std::string::npos);
  form.enableItem(kCheck, false);
  EXPECT_FALSE(input::click(form, kCheck));
  EXPECT_FALSE(input::click(form, 4242));
  form.destroy();
  EXPECT_FALSE(input::click(form, IDOK));
}

// Runs FormDialog 201 modally from a button, as a settings page opens an editor.
class OuterDialog : public Dialog {
 public:
  OuterDialog()
      : Dialog(DialogTemplate(300, u"Outer")
                   .add(ControlKind::Button, kOpenInner, u"Edit...")
                   .add(ControlKind::Static, 1010, u"")
                   .add(ControlKind::Button, IDOK, u"OK")) {}
  std::intptr_t innerResult = 0;
  std::u16string innerName;

 protected:
  void onCommand(int id, UINT code) override {
    if (id == kOpenInner) {
      FormDialog inner(201);
      innerResult = inner.runModal(hwnd());
      innerName = inner.name;
      setItemText(1010, inner.name);
      return;
    }
    Dialog::onCommand(id, code);
  }
};

TEST(Dialog, ModalLoopsNestAndTheOwnerIsDisabledMeanwhile) {
  TestDriver driver;
  OuterDialog outer;
  driver.whenShown(300, [](Dialog& d) {
    // The click runs the editor's modal loop; it returns when the editor has closed.
    EXPECT_TRUE(input::click(d, kOpenInner));
    EXPECT_TRUE(d.isEnabled());
    EXPECT_EQ(d.itemText(1010), u"nested");
    EXPECT_TRUE(input::click(d, IDOK));
  });
  driver.whenShown(201, [&outer](Dialog& inner) {
    EXPECT_FALSE(outer.isEnabled());
    EXPECT_FALSE(input::click(outer, IDOK));  // the owner takes no input while the editor is up
    EXPECT_EQ(activeDialog(), &inner);
    EXPECT_TRUE(input::type(inner, kEdit, u"nested"));
    EXPECT_TRUE(input::click(inner, IDOK));
  });
  EXPECT_EQ(outer.runModal(), IDOK);
  EXPECT_EQ(outer.innerResult, IDOK);
  EXPECT_EQ(outer.innerName, u"nested");
  EXPECT_EQ(driver.shownDialogs(), (std::vector<int>{300, 201}));
  EXPECT_TRUE(driver.stuckDialogs().empty());
}

}  // namespace
}  // namespace ui
