// The dialog model through the test driver: modal runs, nesting, posts from
// workers, data exchange, property sheets and the thread rule.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qvtest/event_limit.h"
#include "ui/test_driver.h"
#include "win/clock.h"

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
  ASSERT_TRUE(input::click(form, kCheck));         // moves the focus away from the edit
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

// The program stores typed texts as C strings, which end at a NUL: a typed
// NUL is dropped, so that the text shown is the text stored (and a limit
// counts what is shown).
TEST(Dialog, TypedNulCharactersAreDroppedInEveryKindOfEdit) {
  TestDriver driver;
  Dialog d(DialogTemplate(202, u"Typing")
               .add(ControlKind::Edit, 1001, u"", Style::MultiLine)
               .add(ControlKind::Edit, 1002)
               .add(ControlKind::ComboBox, 1003, u"", Style::Editable));
  ASSERT_TRUE(d.create());
  d.edit(1002).setLimit(4);
  const std::u16string typed(u"\0one\0\0two\0", 10);
  const std::pair<int, std::u16string> cases[] = {{1001, u"onetwo"}, {1002, u"onet"}, {1003, u"onetwo"}};
  for (const auto& [id, shown] : cases) {
    EXPECT_TRUE(input::type(d, id, typed)) << id;
    EXPECT_EQ(d.itemText(id), shown) << id;
  }
  d.destroy();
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

constexpr UINT WM_OPEN_INNER = win::WM_APP + 5004;

// Opens FormDialog 201 modally from a message it posts itself while it
// starts, as a reply that comes in before the user's first step does.
class EagerOuterDialog : public Dialog {
 public:
  EagerOuterDialog() : Dialog(DialogTemplate(300, u"Outer").add(ControlKind::Button, IDOK, u"OK")) {}
  bool innerClosed = false;

 protected:
  bool onInitDialog() override {
    win::PostMessageW(hwnd(), WM_OPEN_INNER, 0, 0);
    return true;
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM, win::LPARAM) override {
    if (message != WM_OPEN_INNER) return std::nullopt;
    FormDialog inner(201);
    (void)inner.runModal(hwnd());
    innerClosed = true;
    return 0;
  }
};

// The outer dialog's step waits for something that needs the inner dialog's
// loop to end: run inside that loop, it would hold it up until its time-out.
TEST(Dialog, AStepRunsFromItsOwnDialogsLoopNotFromOneOpenedOverIt) {
  TestDriver driver;
  EagerOuterDialog outer;
  bool waited = false;
  driver.whenShown(300, [&](Dialog& d) {
    waited = driver.pumpUntil([&] { return outer.innerClosed; }, qvtest::kLostEventLimitMs);
    EXPECT_TRUE(input::click(d, IDOK));
  });
  driver.whenShown(201, [](Dialog& inner) { EXPECT_TRUE(input::click(inner, IDOK)); });
  EXPECT_EQ(outer.runModal(), IDOK);
  EXPECT_TRUE(waited);
  EXPECT_EQ(driver.shownDialogs(), (std::vector<int>{300, 201}));
  EXPECT_EQ(driver.unusedScripts(), 0u);
  EXPECT_TRUE(driver.stuckDialogs().empty());
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

constexpr UINT WM_STEP = win::WM_APP + 5005;
constexpr UINT WM_DONE = win::WM_APP + 5006;

// Starts a worker in onInitDialog that reports through posted messages only,
// as the link callbacks do.
class WorkerDialog : public Dialog {
 public:
  WorkerDialog()
      : Dialog(DialogTemplate(124, u"Working")
                   .add(ControlKind::ProgressBar, kProgress)
                   .add(ControlKind::Button, IDCANCEL, u"Cancel")) {}
  ~WorkerDialog() override {
    if (_worker.joinable()) _worker.join();
  }
  std::vector<int> seenSteps;
  std::vector<std::thread::id> handlerThreads;

 protected:
  bool onInitDialog() override {
    progressBar(kProgress).setRange(0, 10);
    win::HWND self = hwnd();
    _worker = std::thread([self] {
      for (int i = 1; i <= 10; ++i) win::PostMessageW(self, WM_STEP, static_cast<win::WPARAM>(i), 0);
      win::PostMessageW(self, WM_DONE, 0, 0);
    });
    return true;
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM wParam, win::LPARAM) override {
    if (message == WM_STEP) {
      handlerThreads.push_back(std::this_thread::get_id());
      seenSteps.push_back(static_cast<int>(wParam));
      progressBar(kProgress).setPos(static_cast<int>(wParam));
      return 0;
    }
    if (message == WM_DONE) {
      endDialog(IDOK);
      return 0;
    }
    return std::nullopt;
  }

 private:
  std::thread _worker;
};

TEST(Dialog, PostsFromAWorkerReachTheHandlerOnTheDialogsThread) {
  TestDriver driver;
  WorkerDialog dialog;
  EXPECT_EQ(dialog.runModal(), IDOK);  // no script: the loop waits for the worker's messages
  EXPECT_EQ(dialog.seenSteps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  for (auto id : dialog.handlerThreads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(dialog.progressBar(kProgress).pos(), 10);  // controls stay readable after the run
}

TEST(Dialog, QuitEndsTheModalLoopAndIsPassedOnAndSilenceCountsAsStuck) {
  TestDriver driver;
  FormDialog form;
  driver.whenShown(200, [](Dialog&) { win::PostQuitMessage(7); });
  EXPECT_EQ(form.runModal(), -1);
  win::MSG msg;
  ASSERT_TRUE(win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);

  driver.setStuckTimeout(0);
  FormDialog silent(202);
  EXPECT_EQ(silent.runModal(), TestDriver::kStuck);
  // Also when the test runs on a manual clock that nobody moves.
  win::ScopedClock manual(std::make_shared<win::ManualClock>());
  FormDialog still(203);
  EXPECT_EQ(still.runModal(), TestDriver::kStuck);
  EXPECT_EQ(driver.stuckDialogs(), (std::vector<int>{202, 203}));
}

// A dialog that ends by itself as it opens, before any scripted step can
// run from its loop (a key generator whose collection finished first).
class SelfEndingDialog : public Dialog {
 public:
  SelfEndingDialog() : Dialog(DialogTemplate(205, u"Quick")) {}

 protected:
  bool onInitDialog() override {
    endDialog(IDOK);
    return true;
  }
};

// A step whose dialog closed before it could run is never dropped in
// silence: it fails the test that scripted it, naming the dialog and the
// step's place, whether the queue reaches it after the dialog or the driver
// goes first. A step scripted as optional is skipped and recorded instead.
TEST(TestDriverSteps, AStepWhoseDialogClosedFirstFailsTheTestUnlessOptional) {
  int ran = 0;
  const auto scriptAndRun = [&](bool pumpAfter) {
    TestDriver driver;
    driver.whenShown(205, [&](Dialog&) { ++ran; });
    SelfEndingDialog dialog;
    (void)dialog.runModal();
    if (pumpAfter) (void)driver.pumpUntilIdle();
  };
  const std::string step = "the step scripted at dialog_test.cpp:" + std::to_string(__LINE__ - 5);
  EXPECT_NONFATAL_FAILURE(scriptAndRun(true), step + " for dialog 205 never ran: its dialog closed first");
  EXPECT_NONFATAL_FAILURE(scriptAndRun(false),
                          step + " for dialog 205 never ran: the test ended before it could run");
  {
    TestDriver driver;
    driver.whenShownIfStillOpen(205, [&](Dialog&) { ++ran; });
    SelfEndingDialog dialog;
    (void)dialog.runModal();
    (void)driver.pumpUntilIdle();
    ASSERT_EQ(driver.skippedSteps().size(), 1u);
    EXPECT_EQ(driver.skippedSteps()[0].rfind("205 dialog_test.cpp:", 0), 0u) << driver.skippedSteps()[0];
  }
  EXPECT_EQ(ran, 0);
  // An optional step whose dialog is still open runs as any other.
  TestDriver driver;
  driver.whenShownIfStillOpen(200, [&](Dialog& form) {
    ++ran;
    form.endDialog(IDCANCEL);
  });
  FormDialog form;
  EXPECT_EQ(form.runModal(), IDCANCEL);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(driver.skippedSteps().empty());
}

constexpr UINT WM_STARTED = win::WM_APP + 5007;

// A dialog that posts itself one message as it starts (queued after any step
// the driver had scripted for it), runs `onStarted` on it and ends.
class ActOnStartDialog : public Dialog {
 public:
  ActOnStartDialog(int id, std::u16string title, std::function<void(Dialog&)> onStarted)
      : Dialog(DialogTemplate(id, std::move(title))), _onStarted(std::move(onStarted)) {}

 protected:
  bool onInitDialog() override {
    win::PostMessageW(hwnd(), WM_STARTED, 0, 0);
    return true;
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM, win::LPARAM) override {
    if (message != WM_STARTED) return std::nullopt;
    if (_onStarted) _onStarted(*this);
    endDialog(IDOK);
    return 0;
  }

 private:
  std::function<void(Dialog&)> _onStarted;
};

// Dialog 206 opens dialog 207 over itself before its own step's turn, and
// ends as soon as 207 has closed; 207 runs `whileCovered` and ends.
ActOnStartDialog coveredDialog(const std::function<void()>& whileCovered) {
  return ActOnStartDialog(206, u"Under", [whileCovered](Dialog& under) {
    ActOnStartDialog over(207, u"Over", [whileCovered](Dialog&) {
      if (whileCovered) whileCovered();
    });
    (void)over.runModal(under.hwnd());
  });
}

// A step that waits behind another modal dialog is never dropped in silence
// either: when the dialog over its own is still open as the driver goes, or
// when its own dialog has closed by the time the one over it frees it.
TEST(TestDriverSteps, AStepWaitingBehindAnotherModalDialogFailsTheTestWhenItCanNoLongerRun) {
  const auto scriptedAt = [](int line) {
    return "the step scripted at dialog_test.cpp:" + std::to_string(line) + " for dialog 206 never ran: ";
  };
  int ran = 0;
  {
    // The test's driver goes while dialog 207 is open; the one outside
    // takes over for the rest of the run.
    TestDriver outside;
    std::optional<TestDriver> driver(std::in_place);
    const std::string step = scriptedAt(__LINE__ + 1);
    driver->whenShown(206, [&](Dialog&) { ++ran; });
    ActOnStartDialog under = coveredDialog([&] { driver.reset(); });
    EXPECT_NONFATAL_FAILURE((void)under.runModal(),
                            step + "the test ended while a dialog over its own was open");
    EXPECT_FALSE(under.isOpen());
  }
  TestDriver driver;
  const std::string step = scriptedAt(__LINE__ + 1);
  driver.whenShown(206, [&](Dialog&) { ++ran; });
  ActOnStartDialog under = coveredDialog(nullptr);
  // 207 frees the step as it closes, but 206 ends before the step's turn.
  const auto runAndPump = [&] {
    EXPECT_EQ(under.runModal(), IDOK);
    (void)driver.pumpUntilIdle();
  };
  EXPECT_NONFATAL_FAILURE(runAndPump(), step + "its dialog closed first");
  EXPECT_EQ(driver.shownDialogs(), (std::vector<int>{206, 207}));
  EXPECT_EQ(ran, 0);
}

// A modeless dialog in the caller's own loop that ends the loop when its
// window goes, as a plug-in's settings dialog does.
class ModelessDialog : public Dialog {
 public:
  ModelessDialog() : Dialog(DialogTemplate(101, u"Settings").add(ControlKind::Button, IDOK, u"OK")) {}
  bool confirmed = false;

 protected:
  void onOK() override {
    confirmed = true;
    win::SendMessageW(hwnd(), win::WM_CLOSE, 0, 0);
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM, win::LPARAM) override {
    if (message == win::WM_CLOSE) {
      destroy();
      return 0;
    }
    if (message == win::WM_DESTROY) win::PostQuitMessage(0);
    return std::nullopt;
  }
};

TEST(Dialog, ModelessDialogRunsInTheCallersOwnLoop) {
  TestDriver driver;
  ModelessDialog dialog;
  driver.whenShown(101, [](Dialog& d) { EXPECT_TRUE(input::click(d, IDOK)); });
  ASSERT_TRUE(dialog.create());
  EXPECT_FALSE(dialog.create());  // already open
  win::MSG msg;
  int got = 0;
  while ((got = win::GetMessageW(&msg, nullptr, 0, 0)) > 0) win::DispatchMessageW(&msg);
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(dialog.confirmed);
  EXPECT_FALSE(dialog.isOpen());
}

#ifndef NDEBUG
TEST(DialogDeathTest, ControlSetterOffTheOwnerThreadStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FormDialog form;
        (void)form.create();
        std::thread([&] { form.setItemText(kEdit, u"from a worker"); }).join();
      },
      "touched from a thread that does not own the dialog");
}
#endif

class Page : public PropertyPage {
 public:
  Page(int templateId, int editId)
      : PropertyPage(DialogTemplate(templateId, u"").add(ControlKind::Edit, editId)) {}
  bool initialised = false;
  bool refuseLeaving = false;
  int applied = 0;
  void change() { markChanged(true); }

 protected:
  bool onInitDialog() override {
    initialised = true;
    return true;
  }
  bool onKillActive() override { return !refuseLeaving; }
  bool onApply() override {
    ++applied;
    return true;
  }
};

TEST(PropertySheet, PagesAreCreatedUpFrontTitlesAreCutAndApplyReachesEveryPage) {
  TestDriver driver;
  Page general(109, 1011);
  Page filters(110, 1013);
  PropertySheet sheet(u"Settings");
  sheet.addPage(general, u"General");
  sheet.addPage(filters, u"A title that is much longer than thirty-one characters");
  EXPECT_EQ(sheet.pageTitle(1), u"A title that is much longer tha");
  EXPECT_EQ(sheet.pageTitle(1).size(), PropertySheet::kMaxTitleLength);

  driver.whenShown(0, [&](Dialog& d) {
    EXPECT_TRUE(general.initialised);
    EXPECT_TRUE(filters.initialised);  // not opened by the user yet, but there
    EXPECT_EQ(sheet.activePage(), &general);
    EXPECT_FALSE(input::type(d, 1013, u"x"));  // on a page that is not shown
    EXPECT_TRUE(input::selectPage(d, 1));
    EXPECT_TRUE(input::type(d, 1013, u"x"));
    filters.refuseLeaving = true;
    EXPECT_FALSE(input::selectPage(d, 0));
    EXPECT_EQ(sheet.activeIndex(), 1);
    filters.refuseLeaving = false;
    EXPECT_FALSE(d.control(ID_APPLY_NOW).isEnabled());
    filters.change();
    EXPECT_TRUE(d.control(ID_APPLY_NOW).isEnabled());
    EXPECT_TRUE(input::click(d, IDOK));
  });
  EXPECT_EQ(sheet.runModal(), IDOK);
  EXPECT_EQ(general.applied, 1);
  EXPECT_EQ(filters.applied, 1);
}

// A main window with its own buttons and an embedded sheet, as the program's.
class MainWindow : public Dialog {
 public:
  MainWindow(PropertySheet& sheet)
      : Dialog(DialogTemplate(108, u"Main").add(ControlKind::Button, 1001, u"Apply")), _sheet(sheet) {}
  std::vector<std::pair<int, UINT>> pageCommands;

 protected:
  bool onInitDialog() override { return _sheet.createEmbedded(*this); }

 private:
  PropertySheet& _sheet;
};

class EditPage : public PropertyPage {
 public:
  EditPage() : PropertyPage(DialogTemplate(112, u"").add(ControlKind::Edit, 1033)) {}
  std::vector<UINT> editEvents;

 protected:
  void onCommand(int id, UINT code) override {
    if (id == 1033) editEvents.push_back(code);
  }
};

TEST(PropertySheet, EmbeddedPageControlsAreReachableAndLoseTheFocusToTheMainButtons) {
  TestDriver driver;
  EditPage advanced;
  PropertySheet sheet(u"", PropertySheet::Buttons::None);
  sheet.addPage(advanced, u"Advanced");
  MainWindow main(sheet);
  ASSERT_TRUE(main.create());
  EXPECT_EQ(input::findSheet(main), &sheet);
  ASSERT_TRUE(input::type(main, 1033, u"user@example.com"));
  ASSERT_TRUE(input::click(main, 1001));
  EXPECT_EQ(advanced.editEvents, (std::vector<UINT>{EN_SETFOCUS, EN_CHANGE, EN_KILLFOCUS}));
  main.destroy();
  EXPECT_FALSE(advanced.isOpen());
  EXPECT_FALSE(sheet.isOpen());
}

TEST(Services, MessageBoxesAreRecordedAndAnsweredByScriptOrDefault) {
  TestDriver driver;
  driver.answerMessageBox(IDYES);
  EXPECT_EQ(messageBox(nullptr, u"Delete rule?", u"Relay", MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_EQ(messageBox(nullptr, u"Really?", u"Relay", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2), IDNO);
  driver.answerMessageBox(IDRETRY);  // not a button of an OK box: the default is taken
  EXPECT_EQ(messageBox(nullptr, u"Done", u"Relay", MB_OK), IDOK);
  ASSERT_EQ(driver.messageBoxes().size(), 3u);
  const auto& first = driver.messageBoxes()[0];
  EXPECT_EQ(first.text, u"Delete rule?");
  EXPECT_EQ(first.caption, u"Relay");
  EXPECT_EQ(first.buttons, (std::vector<int>{IDYES, IDNO}));
  EXPECT_EQ(first.icon, "question");
  EXPECT_TRUE(first.scripted);
  EXPECT_FALSE(driver.messageBoxes()[1].scripted);
  EXPECT_EQ(driver.messageBoxes()[1].defaultButton, IDNO);
}

TEST(Services, FileDialogsApplyTheRequestsRules) {
  TestDriver driver;
  std::string dir = ::testing::TempDir();
  std::u16string folder(dir.begin(), dir.end());
  FileDialogRequest open;
  open.flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  open.defaultExtension = u"kfi";
  driver.answerFile(folder + u"/missing");  // refused: asked again with the reason
  driver.answerFile(std::nullopt);          // then cancelled
  EXPECT_EQ(chooseFile(open), std::nullopt);
  ASSERT_EQ(driver.fileDialogs().size(), 2u);
  EXPECT_EQ(driver.fileDialogs()[1].problem, u"The file does not exist.");

  FileDialogRequest save;
  save.mode = FileDialogRequest::Mode::Save;
  save.defaultExtension = u"kfi";
  save.maxLength = 259;
  driver.answerFile(folder + u"/rules");
  EXPECT_EQ(chooseFile(save), folder + u"/rules.kfi");
  driver.answerFile(folder + u"/" + std::u16string(300, u'x') + u".kfi");
  driver.answerFile(std::nullopt);
  EXPECT_EQ(chooseFile(save), std::nullopt);
  EXPECT_EQ(driver.fileDialogs().back().problem, u"The file name is too long.");
}

// A name to save under that is a folder, or ends in a slash, is refused
// before the default extension could make it a file beside the folder or a
// hidden one in it: as a folder when it is one, as a missing folder when a
// name ending in a slash names none; a plain name gets the extension.
TEST(Services, AFolderNamedToSaveInIsRefusedBeforeTheExtensionIsAdded) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("qv-save-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  const std::u16string folder = std::filesystem::path(dir).u16string();
  const std::u16string isFolder = u"This is a folder, not a file.";
  const std::u16string noFolder = u"The folder does not exist.";
  struct Case {
    std::u16string typed;
    std::optional<std::u16string> chosen;  // nothing: refused with `problem`
    std::u16string problem;
  };
  const Case cases[] = {
      {folder, std::nullopt, isFolder},
      {folder + u"/", std::nullopt, isFolder},
      {folder + u"/sub", std::nullopt, isFolder},
      {folder + u"/sub/", std::nullopt, isFolder},
      {folder + u"/missing/", std::nullopt, noFolder},
      {folder + u"/sub/missing/", std::nullopt, noFolder},
      {folder + u"/missing/deeper/", std::nullopt, noFolder},
      {folder + u"/rules", folder + u"/rules.kfi", {}},
      {folder + u"/sub/rules", folder + u"/sub/rules.kfi", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.typed).string());
    TestDriver driver;
    FileDialogRequest save;
    save.mode = FileDialogRequest::Mode::Save;
    save.defaultExtension = u"kfi";
    save.flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    driver.answerFile(c.typed);
    driver.answerFile(std::nullopt);  // Cancel, if asked again
    EXPECT_EQ(chooseFile(save), c.chosen);
    if (c.chosen) {
      EXPECT_EQ(driver.fileDialogs().size(), 1u);
    } else {
      EXPECT_EQ(driver.fileDialogs().size(), 2u);
      EXPECT_EQ(driver.fileDialogs().back().problem, c.problem);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(Services, HelpBringToFrontAndMenusGoThroughTheDriver) {
  TestDriver driver;
  EXPECT_TRUE(showHelp(nullptr, u"/opt/relay/QVConfig.chm", u"dm_QVConfig4.html"));
  ASSERT_EQ(driver.helpRequests().size(), 1u);
  EXPECT_EQ(driver.helpRequests()[0].topic, u"dm_QVConfig4.html");

  FormDialog form;
  ASSERT_TRUE(form.create());
  form.setMinimized(true);
  EXPECT_TRUE(bringToFront(form.hwnd()));
  EXPECT_FALSE(form.isMinimized());
  EXPECT_TRUE(form.isForeground());

  Menu menu;
  menu.add(10, u"Copy").add(11, u"Paste", false);
  driver.answerMenu(11u);  // disabled: nothing is chosen
  driver.answerMenu(10u);
  EXPECT_EQ(trackPopupMenu(menu, form.hwnd(), {5, 5}), std::nullopt);
  EXPECT_EQ(trackPopupMenu(menu, form.hwnd(), {5, 5}), std::optional<win::UINT>(10u));
  form.destroy();
}

}  // namespace
}  // namespace ui

#include <unistd.h>

#include <future>

#include "ui/instance.h"

namespace ui {
namespace {

// The main window answers the registered message with its id, as the program's does.
class AnsweringWindow : public Dialog {
 public:
  explicit AnsweringWindow(const char16_t* messageName, bool answer = true)
      : Dialog(DialogTemplate(108, u"Main")),
        _id(win::RegisterWindowMessageW(messageName)),
        _answer(answer) {}

 protected:
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM, win::LPARAM) override {
    if (message == _id) return _answer ? static_cast<win::LRESULT>(_id) : 0;
    return std::nullopt;
  }

 private:
  UINT _id;
  bool _answer;
};

// The second instance waits for the answer up to the tests' limit on a lost
// event; the first instance's wait for its window's answer runs on the
// clock the test installs, which nothing moves: only an answer ends either.
bool activateWhilePumping(const std::u16string& name) {
  auto activation = std::async(std::launch::async, [name] {
    return InstanceBeacon::activateRunning(name, qvtest::kLostEventLimitMs);
  });
  // The first instance's window answers on this thread, so keep its queue moving.
  while (activation.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    win::PumpMessagesUntilIdle();
  return activation.get();
}

TEST(InstanceBeacon, ASecondInstanceRestoresTheFirstsWindow) {
  TestDriver driver;
  win::ScopedClock manual(std::make_shared<win::ManualClock>());
  const std::u16string name =
      u"QV_UI_TEST_RUNNING_" + std::u16string(1, static_cast<char16_t>(u'A' + ::getpid() % 26));
  EXPECT_FALSE(InstanceBeacon::activateRunning(name));  // nobody listens yet

  AnsweringWindow main(name.c_str());
  ASSERT_TRUE(main.create());
  main.setMinimized(true);
  InstanceBeacon beacon;
  ASSERT_TRUE(beacon.listen(name, main.hwnd()));
  InstanceBeacon rival;
  EXPECT_FALSE(rival.listen(name, main.hwnd()));  // one first instance per name

  EXPECT_TRUE(activateWhilePumping(name));
  EXPECT_FALSE(main.isMinimized());
  EXPECT_TRUE(main.isForeground());
  EXPECT_EQ(driver.broughtToFront(), std::vector<win::HWND>{main.hwnd()});
  beacon.stop();
  main.destroy();

  AnsweringWindow silent(name.c_str(), false);  // a window that is not the program's
  ASSERT_TRUE(silent.create());
  ASSERT_TRUE(beacon.listen(name, silent.hwnd()));
  EXPECT_FALSE(activateWhilePumping(name));
  EXPECT_EQ(driver.broughtToFront().size(), 1u);
  beacon.stop();
  silent.destroy();
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Shows its own context menu, falling back to the system menu, as a plug-in dialog does.
class MenuDialog : public Dialog {
 public:
  MenuDialog() : Dialog(DialogTemplate(101, u"Profile").add(ControlKind::Edit, 1003)) {}
  std::vector<UINT> commands;

 protected:
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM, win::LPARAM lParam) override {
    if (message != win::WM_CONTEXTMENU) return std::nullopt;
    bool fromKeyboard = win::LOWORD(static_cast<std::uintptr_t>(lParam)) == 0xFFFF;
    Menu own;
    own.add(40001, u"Refresh");
    if (auto chosen = trackPopupMenu(fromKeyboard ? systemMenu() : own, hwnd(), {0, 0})) {
      win::PostMessageW(hwnd(), win::WM_SYSCOMMAND, *chosen, 0);
      commands.push_back(*chosen);
    }
    return 0;
  }
};

TEST(Menus, ContextMenuChoiceReachesTheSystemCommandsDefaultHandling) {
  TestDriver driver;
  MenuDialog dialog;
  ASSERT_TRUE(dialog.create());
  EXPECT_FALSE(dialog.systemMenu().isEnabled(SC_RESTORE));
  driver.answerMenu(SC_MINIMIZE);
  ASSERT_TRUE(input::contextMenu(dialog, 1003));
  driver.pumpUntilIdle();
  EXPECT_TRUE(dialog.isMinimized());
  EXPECT_TRUE(dialog.systemMenu().isEnabled(SC_RESTORE));
  EXPECT_FALSE(input::systemCommand(dialog, SC_MINIMIZE));  // not offered while minimised
  ASSERT_TRUE(input::systemCommand(dialog, SC_RESTORE));
  EXPECT_FALSE(dialog.isMinimized());
  ASSERT_EQ(driver.menus().size(), 1u);
  EXPECT_TRUE(driver.menus()[0].menu.contains(SC_CLOSE));
  ASSERT_TRUE(input::systemCommand(dialog, SC_CLOSE));  // WM_CLOSE, then the default Cancel
  EXPECT_FALSE(dialog.isOpen());
  EXPECT_EQ(dialog.result(), IDCANCEL);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(Dialog, TasksPostedFromWorkersRunOnTheDialogsThreadOrAreDroppedWithIt) {
  TestDriver driver;
  Dialog d(DialogTemplate(124, u"Progress").add(ControlKind::ProgressBar, kProgress));
  ASSERT_TRUE(d.create());
  std::vector<std::thread::id> ranOn;
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(postTask(d.hwnd(), [&d, &ranOn, i] {
        ranOn.push_back(std::this_thread::get_id());
        d.progressBar(kProgress).setPos(i * 10);
      }));
    }
  });
  worker.join();
  EXPECT_EQ(driver.pumpUntilIdle(), 3u);
  EXPECT_EQ(d.progressBar(kProgress).pos(), 30);
  EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));

  // Queued but never run: released with the window, and nothing runs later.
  auto counter = std::make_shared<int>(0);
  ASSERT_TRUE(postTask(d.hwnd(), [counter] { ++*counter; }));
  win::HWND gone = d.hwnd();
  d.destroy();
  EXPECT_EQ(counter.use_count(), 1);
  EXPECT_FALSE(postTask(gone, [counter] { ++*counter; }));
  EXPECT_EQ(counter.use_count(), 1);
  EXPECT_EQ(*counter, 0);
}

}  // namespace
}  // namespace ui
