// The console front end fed by scripts: what it draws and what it does.
#include "ui/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "pseudo_terminal.h"
#include "qvtest/event_limit.h"
#include "ui/user_input.h"

namespace ui {
namespace {

// Private messages numbered above WM_APP: WM_STEP carries a step number in wParam, and WM_DONE
// ends the work of a worker thread in DemoDialog and SamplingDialog.
constexpr UINT WM_STEP = win::WM_APP + 1;
constexpr UINT WM_DONE = win::WM_APP + 2;

// Deletes after asking, and runs work on a thread that reports progress by posting.
class DemoDialog : public Dialog {
 public:
  // Dialog 400. The scripts below address these ids: 1001 name edit, 1008 password edit, 1005
  // list, 1003 Delete, 1004 Work, 1007 progress bar, and IDOK (1) for `click 1`. Static 1000 comes
  // just before edit 1001 and is drawn as that edit's label, not as a line of its own.
  DemoDialog()
      : Dialog(DialogTemplate(400, u"Console demo")
                   .add(ControlKind::Static, 1000, u"Name:")
                   .add(ControlKind::Edit, 1001)
                   .add(ControlKind::Edit, 1008, u"", Style::Password)
                   .add(ControlKind::CheckBox, 1002, u"Forward")
                   .add(ControlKind::ListView, 1005, u"", Style::SingleSelection, {0, 0, 200, 48})
                   .add(ControlKind::Button, 1003, u"Delete")
                   .add(ControlKind::Button, 1004, u"Work")
                   .add(ControlKind::ProgressBar, 1007)
                   .add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton)) {}
  // The Work button starts the thread, so it may still be joinable here; destroying a joinable
  // std::thread calls std::terminate.
  ~DemoDialog() override {
    if (_worker.joinable()) _worker.join();
  }
  std::u16string name;
  bool deleted = false;

 protected:
  // Row 0 starts with state image 2 and row 1 with state image 1; after `toggle 1005 1` flips row
  // 1 to 2, the drawing shows it as "[x] News".
  bool onInitDialog() override {
    ListView& list = listView(1005);
    list.insertColumn(0, u"Rule", 120);
    list.insertItem(0, u"Boss");
    list.setStateImage(0, 2);
    list.insertItem(1, u"News");
    list.setStateImage(1, 1);
    return true;
  }
  // Delete happens only when the message box returns IDYES, which a script gives with `answer
  // yes`; any other answer leaves the list and `deleted` untouched.
  void onCommand(int id, UINT code) override {
    if (id == 1003 && messageBox(hwnd(), u"Delete the rule?", u"Demo", MB_YESNO | MB_ICONQUESTION) == IDYES) {
      deleted = true;
      listView(1005).deleteItem(0);
    } else if (id == 1004) {
      // OK stays disabled until WM_DONE arrives, so a script's `click 1` after `click 1004` has to
      // wait for the worker to finish.
      enableItem(IDOK, false);
      // A range of 0 to 4 makes each WM_STEP a quarter; position 4 draws all 30 cells filled and
      // 100%.
      progressBar(1007).setRange(0, 4);
      // The worker gets only the window handle, never the dialog object, and touches the dialog
      // only by posting messages to it.
      win::HWND self = hwnd();
      _worker = std::thread([self] {
        // Posted messages to one window arrive in posting order, so positions 1 to 4 are all
        // applied before WM_DONE re-enables OK.
        for (int i = 1; i <= 4; ++i) win::PostMessageW(self, WM_STEP, static_cast<win::WPARAM>(i), 0);
        win::PostMessageW(self, WM_DONE, 0, 0);
      });
    } else {
      Dialog::onCommand(id, code);
    }
  }
  // Runs on the dialog's thread as each posted message is taken from the queue; both messages are
  // acted on and no result is given for them.
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM wParam, win::LPARAM) override {
    if (message == WM_STEP) progressBar(1007).setPos(static_cast<int>(wParam));
    if (message == WM_DONE) enableItem(IDOK, true);
    return std::nullopt;
  }
  // A click on a row's state icon flips its image between 2 and 1; any other image value also
  // becomes 2.
  void onNotify(Notification& n) override {
    if (n.code == NotifyCode::Click && n.hit == HitArea::StateIcon) {
      ListView& list = listView(1005);
      list.setStateImage(n.row, list.stateImage(n.row) == 2 ? 1 : 2);
    }
  }
  // The edit's text is copied before Dialog::onOK is called, while the control can still be read.
  void onOK() override {
    name = itemText(1001);
    Dialog::onOK();
  }

 private:
  std::thread _worker;
};

// The inner block ends the console and the dialog before the transcript is read and checked below.
TEST(Console, ScriptDrivesTheDialogAndTheTextShowsEachStep) {
  std::ostringstream out;
  {
    ConsoleOptions options;
    // With echoing on, each command shows in the transcript after "> ", and a comment line shows
    // as written.
    options.echoCommands = true;
    // `click 1` waits for the worker that `click 1004` starts: only a lost message may end that wait.
    options.commandTimeoutMs = qvtest::kLostEventLimitMs;
    ConsoleFrontEnd console(out, options);
    // `type` keeps the rest of its line as typed, double space included; the last step `click 1`
    // presses OK once the worker has enabled it.
    std::istringstream script(
        "# a comment line\n"
        "type 1001 Ada  Lovelace\n"
        "type 1008 secret\n"
        "toggle 1005 1\n"
        "click 1003\n"
        "answer yes\n"
        "click 1004\n"
        "click 1\n");
    console.addScript(script);
    DemoDialog dialog;
    // runModal returns IDOK because the last step presses OK.
    EXPECT_EQ(dialog.runModal(), IDOK);
    EXPECT_EQ(dialog.name, u"Ada  Lovelace");
    EXPECT_TRUE(dialog.deleted);
    // The last step closes the dialog itself, so no quit is requested, unlike
    // TheEndOfAScriptQuitsWithZero.
    EXPECT_FALSE(console.quitRequested());
    EXPECT_EQ(console.exitCode(), 0);
  }
  std::string text = out.str();
  EXPECT_NE(text.find("== Console demo (dialog 400) =="), std::string::npos) << text;
  // The static text before the edit is its label.
  EXPECT_NE(text.find("[1001]  edit     Name: \"Ada  Lovelace\""), std::string::npos) << text;
  // The label static gets no line of its own.
  EXPECT_EQ(text.find("[1000]"), std::string::npos) << text;
  // The password edit is marked, and its text shows neither in the drawing nor in the transcript.
  EXPECT_NE(text.find("[1008]  edit     \"******\"  (password)"), std::string::npos) << text;
  // The echo puts one asterisk per character in place of the text: "secret" has six letters, so it
  // shows as six asterisks.
  EXPECT_NE(text.find("> type 1008 ******\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("  1   [x] News"), std::string::npos) << text;  // the state image click took effect
  EXPECT_NE(text.find("== Message box: Demo (question) =="), std::string::npos) << text;
  EXPECT_NE(text.find("buttons: [Yes] No"), std::string::npos) << text;
  EXPECT_NE(text.find("> answer yes"), std::string::npos) << text;
  // The bar is 30 cells wide; at 4 of 4 every cell is filled.
  EXPECT_NE(text.find("[1007]  progress [" + std::string(30, '#') + "] 100%"), std::string::npos) << text;
  EXPECT_NE(text.find("(closed: Console demo)"), std::string::npos) << text;
  // "! " starts every refusal or failure, so its absence means every step ran.
  EXPECT_EQ(text.find("! "), std::string::npos) << text;
  // The script's own words on what comes next show in the transcript.
  EXPECT_NE(text.find("# a comment line\n"), std::string::npos) << text;
}

// Dialog 401 never appears, so `wait` gives up after 50 ms, the script stops, and runModal returns
// -1.
TEST(Console, ATranscriptSaysWhatTheScriptWaitsFor) {
  std::ostringstream out;
  ConsoleOptions options;
  options.echoCommands = true;
  options.commandTimeoutMs = 50;
  ConsoleFrontEnd console(out, options);
  console.addScriptLine("wait 401 for the dialog that never comes");
  DemoDialog dialog;
  EXPECT_EQ(dialog.runModal(), -1);
  win::MSG msg;
  // Removing the WM_QUIT the stop posted keeps it from ending a later modal loop on this thread.
  ASSERT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
  std::string text = out.str();
  // Said once, when the wait begins, and not again while it lasts.
  const std::string note = "(waiting to run: wait 401 for the dialog that never comes)\n";
  ASSERT_NE(text.find(note), std::string::npos) << text;
  // A second search that starts one past the first match would find a repeat of the note.
  EXPECT_EQ(text.find(note, text.find(note) + 1), std::string::npos) << text;
}

// create() shows the dialog without a modal loop, so each refresh() draws exactly once, at the
// moment the test chooses.
TEST(Console, AProgressBarAloneIsRedrawnInPlace) {
  std::ostringstream out;
  ConsoleFrontEnd console(out);
  DemoDialog dialog;
  ASSERT_TRUE(dialog.create());
  console.refresh();
  ProgressBar& bar = dialog.progressBar(1007);
  bar.setRange(0, 100);
  // Everything before this point is the first full drawing; only what refreshes write after it is
  // compared.
  std::size_t before = out.str().size();
  bar.setPos(50);
  console.refresh();
  bar.setPos(100);
  console.refresh();
  // Each redraw of the lone bar starts with a carriage return and ends in spaces, not a line feed:
  // 50 of 100 fills 15 of 30 cells.
  EXPECT_EQ(out.str().substr(before), "\r  [1007] [" + std::string(15, '#') + std::string(15, '.') +
                                          "] 50%   " + "\r  [1007] [" + std::string(30, '#') + "] 100%   ");
  // Changing any other control ends the bar's line with a line feed and draws the whole dialog
  // again.
  dialog.setItemText(1000, u"Done:");  // anything else: the line is finished and the dialog drawn again
  console.refresh();
  EXPECT_NE(out.str().find("100%   \n== Console demo"), std::string::npos) << out.str();
  dialog.destroy();
}

// When the script runs out while the dialog is still open, the console posts a quit with code 0,
// which ends runModal with -1.
TEST(Console, TheEndOfAScriptQuitsWithZero) {
  std::ostringstream out;
  ConsoleFrontEnd console(out);
  console.addScriptLine("type 1001 Ada");
  DemoDialog dialog;
  EXPECT_EQ(dialog.runModal(), -1);  // the quit ends the modal loop
  EXPECT_TRUE(console.quitRequested());
  EXPECT_EQ(console.exitCode(), 0);
  win::MSG msg;
  ASSERT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_NE(out.str().find("(end of script)"), std::string::npos) << out.str();
}

// A step that cannot run stops the script at once: the steps after it never
// run, the reason names the line, and the run quits with 1.
TEST(Console, AStepThatCannotRunStopsTheScriptWithExitCodeOne) {
  struct Case {
    const char* step;
    const char* reason;
  };
  const Case cases[] = {
      {"click 4242", "! line 2: click 4242: there is no control 4242 in dialog 400"},
      {"bogus", "! line 2: bogus: unknown command \"bogus\" (help lists the commands)"},
      {"page 2", "! line 2: page 2: the dialog has no pages"},
      {"select 1005", "! line 2: select 1005: select needs a control id and an item number"},
      {"click 1008", "! line 2: click 1008: cannot click control 1008 (edit)"},
      {"wait 401", "! line 2: wait 401: gave up waiting (dialog 401 is not shown (dialog 400 is))"},
      // The text of a failed `type` is not repeated: the control may be a password edit not shown yet.
      {"type 4242 hunter2", "! line 2: type 4242 *******: there is no control 4242 in dialog 400"},
      {"answer ok", "! line 2: answer ok: gave up waiting (no message box is waiting for an answer)"},
  };
  // Each case gets its own console, dialog and transcript, so one case's output cannot satisfy
  // another's checks.
  for (const Case& c : cases) {
    std::ostringstream out;
    ConsoleOptions options;
    options.commandTimeoutMs = 50;  // steps that wait give up quickly
    ConsoleFrontEnd console(out, options);
    console.addScriptLine("type 1001 before");
    console.addScriptLine(c.step);
    console.addScriptLine("type 1001 after");
    DemoDialog dialog;
    EXPECT_EQ(dialog.runModal(), -1) << c.step;
    EXPECT_EQ(console.exitCode(), 1) << c.step;
    win::MSG msg;
    ASSERT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) << c.step;
    EXPECT_EQ(msg.wParam, 1u) << c.step;
    std::string text = out.str();
    // The reason is followed straight away by "(script stopped)".
    EXPECT_NE(text.find(std::string(c.reason) + "\n(script stopped)"), std::string::npos) << text;
    EXPECT_NE(text.find("\"before\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"after\""), std::string::npos) << text;
    EXPECT_EQ(text.find("(end of script)"), std::string::npos) << text;
  }
}

// `click 1003` leaves the message box open; the next step must fail at once instead of waiting the
// full 60 s.
TEST(Console, AStepWhileAMessageBoxWaitsFailsAtOnce) {
  std::ostringstream out;
  ConsoleOptions options;
  options.commandTimeoutMs = 60000;  // would hang the test if the step waited
  ConsoleFrontEnd console(out, options);
  console.addScriptLine("click 1003");
  console.addScriptLine("click 1");
  DemoDialog dialog;
  EXPECT_EQ(dialog.runModal(), -1);
  EXPECT_EQ(console.exitCode(), 1);
  win::MSG msg;
  EXPECT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
  EXPECT_NE(out.str().find("! line 2: click 1: a message box is waiting for an answer (answer <button>)"),
            std::string::npos)
      << out.str();
}

TEST(Console, TerminalInputIsReadOnItsOwnThreadAndRefusalsAreImmediate) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The input ends with the pipe's write end closed, so after `click 1` the reader reaches end of
  // input.
  std::string input = "type 1001 from the pipe\nclick 1008\nkeys abc\nclick 1\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  std::ostringstream out;
  DemoDialog dialog;
  {
    ConsoleFrontEnd console(out);
    // Terminal input is read on its own thread. A refusal here, `click 1008`, only prints a
    // message without a line number; the lines after it still run, so `click 1` closes the dialog
    // with IDOK.
    console.startReading(fds[0]);
    EXPECT_EQ(dialog.runModal(), IDOK);
    // `keys abc` counts as three key presses on the console's cursor.
    EXPECT_EQ(console.cursor().keys(), 3);
    console.stopReading();
  }
  ::close(fds[0]);
  EXPECT_EQ(dialog.name, u"from the pipe");
  EXPECT_NE(out.str().find("! cannot click control 1008 (edit)"), std::string::npos) << out.str();
}

// A script or piped input whose last line has no line end: that line runs
// too, and then the input ends as any input does.
TEST(Console, TheLastLineRunsWithoutALineEnd) {
  struct Case {
    const char* name;
    bool piped;  // else a script file
    const char* input;
    std::intptr_t result;
    const char* end;  // what the transcript says once the input has ended, if it does
  };
  // The end of piped input closes the dialog through its close box (IDCANCEL); the end of a script
  // quits, so runModal returns -1. The piped "\r\n" ending is read as a plain line end, since no
  // "! " may appear.
  const Case cases[] = {
      {"piped, closing", true, "type 1001 Ada\nclick 1", IDOK, nullptr},
      // The end of piped input closes the dialog through its close box.
      {"piped, then its end", true, "click 1004\r\ntype 1001 Ada", IDCANCEL, "(end of input)"},
      {"script, closing", false, "type 1001 Ada\nclick 1", IDOK, nullptr},
      {"script, then its end", false, "click 1004\ntype 1001 Ada", -1, "(end of script)"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    DemoDialog dialog;
    std::intptr_t result = 0;
    // Set to -1 so the read end is closed only in the piped cases.
    int fds[2] = {-1, -1};
    {
      ConsoleFrontEnd console(out);
      if (c.piped) {
        ASSERT_EQ(::pipe(fds), 0);
        const std::string input = c.input;
        ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fds[1]);
        console.startReading(fds[0]);
      } else {
        std::istringstream script(c.input);
        console.addScript(script);
      }
      result = dialog.runModal();
      console.stopReading();
    }
    if (c.piped) ::close(fds[0]);
    win::MSG msg;
    // Every WM_QUIT a case posted is removed, so none ends the next case's modal loop.
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    const std::string text = out.str();
    EXPECT_EQ(result, c.result) << c.name << "\n" << text;
    EXPECT_EQ(dialog.itemText(1001), u"Ada") << c.name << "\n" << text;
    if (c.end != nullptr) {
      EXPECT_NE(text.find(c.end), std::string::npos) << c.name << "\n" << text;
    }
    EXPECT_EQ(text.find("! "), std::string::npos) << c.name << "\n" << text;
  }
}

// Samples the cursor on a worker, as the key generator does, until it saw
// eight different positions (OK) or is cancelled.
class SamplingDialog : public Dialog {
 public:
  SamplingDialog()
      : Dialog(DialogTemplate(610, u"Randomness")
                   .add(ControlKind::Static, 611, u"Type keys.")
                   .add(ControlKind::Button, IDCANCEL, u"Cancel")) {}
  ~SamplingDialog() override { stop(); }

 protected:
  // The worker reads the cursor every 2 ms and stops after eight distinct positions, or once
  // `_stop` is set; a read that gives no position is skipped.
  bool onInitDialog() override {
    win::HWND self = hwnd();
    _worker = std::thread([this, self] {
      std::set<std::pair<int, int>> seen;
      while (!_stop && seen.size() < 8) {
        if (auto p = cursorPos()) seen.insert({p->x, p->y});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // After a cancel no WM_DONE is posted, so endDialog(IDOK) cannot follow endDialog(IDCANCEL).
      if (!_stop) win::PostMessageW(self, WM_DONE, 0, 0);
    });
    return true;
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM, win::LPARAM) override {
    if (message == WM_DONE) endDialog(IDOK);
    return std::nullopt;
  }
  // stop() joins the worker before the dialog ends, so nothing runs on it afterwards.
  void onCancel() override {
    stop();
    endDialog(IDCANCEL);
  }

 private:
  // Also called from the destructor, which makes sure the worker, which uses `this`, is gone
  // before the members are destroyed.
  void stop() {
    _stop = true;
    if (_worker.joinable()) _worker.join();
  }
  // Atomic because the dialog's thread writes it while the worker reads it.
  std::atomic<bool> _stop{false};
  std::thread _worker;
};

// Button 602 runs a SamplingDialog as a nested modal owned by this dialog and records each result
// in order.
class CollectingDialog : public Dialog {
 public:
  CollectingDialog()
      : Dialog(DialogTemplate(600, u"Keys")
                   .add(ControlKind::Static, 600, u"Name:")
                   .add(ControlKind::Edit, 601)
                   .add(ControlKind::Static, 604, u"Password:")
                   .add(ControlKind::Edit, 603, u"", Style::Password)
                   .add(ControlKind::Button, 602, u"&Collect")
                   .add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton)) {}
  std::vector<std::intptr_t> samplings;

 protected:
  void onCommand(int id, UINT code) override {
    if (id == 602) {
      SamplingDialog sampling;
      samplings.push_back(sampling.runModal(hwnd()));
    } else {
      Dialog::onCommand(id, code);
    }
  }
};

TEST(ConsoleTerminal, KeysCountAsRandomnessOnlyWhileADialogSamplesAndNeverReachTheCommandLine) {
  Terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  // The front end draws on the pseudo terminal's own device, so terminal.screen() shows what it
  // drew.
  std::ofstream out(::ptsname(terminal.master));  // the front end draws on the terminal too
  ASSERT_TRUE(out);
  CollectingDialog dialog;
  std::intptr_t result = 0;
  // Waits until the sampling dialog closed `times` times and the prompt came back after that.
  auto promptAfterClosing = [&](int times) {
    return eventually([&] {
      std::string screen = terminal.screen();
      std::size_t at = 0;
      for (int i = 0; i < times; ++i) {
        at = screen.find("(closed: Randomness)", i == 0 ? 0 : at + 1);
        if (at == std::string::npos) return false;
      }
      return screen.find("\r> \x1b[K", at) != std::string::npos;
    });
  };
  {
    ConsoleFrontEnd console(out);
    console.startReading(terminal.slave);
    // The "user" types on its own thread while the main thread runs the modal loop that reads the
    // input.
    std::thread user([&] {
      // When a check fails the run is ended, so that the test reports instead of hanging.
      struct EndOnFailure {
        Terminal& terminal;
        bool done = false;
        ~EndOnFailure() {
          if (done) return;
          terminal.type("\x1b");
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          terminal.type("\x15quit\r");
        }
      } guard{terminal};
      terminal.type("click 602\r");
      ASSERT_TRUE(eventually([&] { return console.collectingRandomness(); }));
      // Twenty keys: the sampling dialog takes them as cursor moves, none of them reaches the
      // command line, and it closes by itself after eight distinct positions.
      terminal.type("asdfghjkl;qwertyuiop");
      // The sampling dialog closes by itself; the prompt comes back.
      ASSERT_TRUE(promptAfterClosing(1));
      EXPECT_FALSE(console.collectingRandomness());
      EXPECT_EQ(console.cursor().keys(), 20);
      // Editing keys: the arrow moves the cursor and never becomes text.
      terminal.type("type 601 aftr\x1b[De\r");
      ASSERT_TRUE(eventually([&] {
        std::string screen = terminal.screen();
        auto at = screen.find("Name: \"after\"");
        return at != std::string::npos && screen.find("\r> \x1b[K", at) != std::string::npos;
      }));
      terminal.type("type 603 secret\r");
      terminal.type("click 602\r");
      ASSERT_TRUE(eventually([&] { return console.collectingRandomness(); }));
      terminal.type("\x1b");  // Escape alone cancels the sampling dialog
      ASSERT_TRUE(promptAfterClosing(2));
      terminal.type("click 1\r");
      // The run ended normally, so the guard must not type anything.
      guard.done = true;
    });
    result = dialog.runModal();
    user.join();
    console.stopReading();
  }
  out.flush();
  // Everything written through `out` must have reached the screen before the screen is checked.
  ASSERT_TRUE(terminal.drained()) << "what the front end drew last never reached the screen";
  std::string screen = terminal.screen();
  EXPECT_EQ(result, IDOK);
  // The first sampling closed by itself with IDOK; the second was cancelled by Escape.
  EXPECT_EQ(dialog.samplings, (std::vector<std::intptr_t>{IDOK, IDCANCEL}));
  EXPECT_EQ(dialog.itemText(601), u"after");
  EXPECT_EQ(dialog.itemText(603), u"secret");
  EXPECT_NE(screen.find("[601]   edit     Name: \"after\""), std::string::npos) << screen;
  EXPECT_NE(screen.find("[603]   edit     Password: \"******\"  (password)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("type 603 ******"), std::string::npos) << screen;  // drawn as typed
  EXPECT_NE(screen.find("[602]   button   < Collect >"), std::string::npos) << screen;
  EXPECT_NE(screen.find("(collecting randomness"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("! "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("asdf"), std::string::npos) << screen;
}

// Inbox starts with state image 2 and its child Work with 1. After `expand 1078 0`, item 1 is
// Work, so `toggle 1078 1` turns it to [x].
class FolderPage : public PropertyPage {
 public:
  FolderPage() : PropertyPage(DialogTemplate(116, u"").add(ControlKind::TreeView, 1078)) {}

 protected:
  bool onInitDialog() override {
    TreeView& tree = treeView(1078);
    TreeItem inbox = tree.insertItem(kTreeRoot, u"Inbox", 0, 2);
    tree.insertItem(inbox, u"Work", 0, 1);
    tree.insertItem(kTreeRoot, u"Sent", 0, 1);
    return true;
  }
  void onNotify(Notification& n) override {
    if (n.code == NotifyCode::Click && n.hit == HitArea::StateIcon) {
      TreeView& tree = treeView(1078);
      tree.setStateImage(n.item, tree.stateImage(n.item) == 2 ? 1 : 2);
    }
  }
};

// Page 109 holds a multi-line edit and a combo box with items 0 "Low" and 1 "High".
class NamePage : public PropertyPage {
 public:
  NamePage()
      : PropertyPage(DialogTemplate(109, u"")
                         .add(ControlKind::Edit, 1011, u"", Style::MultiLine)
                         .add(ControlKind::ComboBox, 1069)) {}

 protected:
  bool onInitDialog() override {
    comboBox(1069).addString(u"Low");
    comboBox(1069).addString(u"High");
    return true;
  }
};

TEST(Console, PropertySheetPagesTreesAndCombosAreDrawnAndOperated) {
  std::ostringstream out;
  NamePage general;
  FolderPage folders;
  PropertySheet sheet(u"Settings", PropertySheet::Buttons::OkCancel, 108);
  sheet.addPage(general, u"General");
  sheet.addPage(folders, u"Folders");
  {
    ConsoleOptions options;
    options.echoCommands = true;
    ConsoleFrontEnd console(out, options);
    // The script's "\n" becomes CRLF in the edit, and each line is drawn on its own "| " line.
    console.addScriptLine("type 1011 first line\\nsecond line");
    // "high" picks the item "High", which the drawing marks with a star.
    console.addScriptLine("choose 1069 high");
    console.addScriptLine("page 2");
    console.addScriptLine("expand 1078 0");
    console.addScriptLine("toggle 1078 1");
    console.addScriptLine("enter");
    EXPECT_EQ(sheet.runModal(), IDOK);
  }
  EXPECT_EQ(general.itemText(1011), u"first line\r\nsecond line");
  std::string text = out.str();
  EXPECT_NE(text.find("pages: *1:General* 2:Folders"), std::string::npos) << text;
  EXPECT_NE(text.find("| first line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("| second line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("items: 0:Low 1:High*"), std::string::npos) << text;
  EXPECT_NE(text.find("pages: 1:General *2:Folders*"), std::string::npos) << text;
  EXPECT_NE(text.find("0   - [x] Inbox"), std::string::npos) << text;
  EXPECT_NE(text.find("1       [x] Work"), std::string::npos) << text;
  EXPECT_EQ(text.find("! "), std::string::npos) << text;
}

// Moves happen inside an 800 by 600 screen, and reading without a pending key returns the same
// position.
TEST(KeyboardCursor, EveryKeyMovesTheCursorSomewhereNewOneReadAtATime) {
  KeyboardCursor cursor(ScreenSize{800, 600});
  std::set<std::pair<int, int>> seen;
  auto start = cursor.cursorPos();
  ASSERT_TRUE(start);
  EXPECT_EQ(cursor.cursorPos()->x, start->x);  // no key: the cursor stays
  seen.insert({start->x, start->y});
  win::POINT last = *start;
  // Keys typed in a burst are handed out one move per read.
  for (int i = 0; i < 200; ++i) {
    // The keys cycle through a, b and c, and the intervals alternate between 0 and 123456
    // microseconds.
    cursor.keyPressed(static_cast<char32_t>('a' + i % 3), std::chrono::microseconds(i % 2 == 0 ? 0 : 123456));
  }
  // None of the 200 keys is used up until a read takes it.
  EXPECT_EQ(cursor.pendingMoves(), 200);
  for (int i = 0; i < 200; ++i) {
    auto p = cursor.cursorPos();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->x != last.x || p->y != last.y);
    EXPECT_TRUE(p->x >= 0 && p->x < 800 && p->y >= 0 && p->y < 600);
    last = *p;
    seen.insert({p->x, p->y});
  }
  // Over 200 moves, more than 100 distinct positions must turn up.
  EXPECT_GT(seen.size(), 100u);
  EXPECT_EQ(cursor.pendingMoves(), 0);
}

}  // namespace
}  // namespace ui
