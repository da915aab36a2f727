// The console front end as a person at a terminal meets it: every way out
// runs the program's own close steps, a message box over a dialog that
// collects randomness takes the keys, the terminal survives a stop, and
// commands that cannot run are refused with their reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pseudo_terminal.h"
#include "ui/console.h"
#include "ui/services.h"

namespace ui {
namespace {

constexpr UINT WM_DROPPED = win::WM_APP + 3;
constexpr UINT WM_TICK = win::WM_APP + 4;
constexpr UINT WM_SAMPLED = win::WM_APP + 5;

// Samples the cursor on a worker as the key generator does, until it saw four
// different positions. On its first read the owner hears that the device went
// away (as the link tells the main window), and from then on its progress bar
// keeps moving, so that something beneath the owner's message box changes.
class DropOutSampler : public Dialog {
 public:
  explicit DropOutSampler(win::HWND owner)
      : Dialog(DialogTemplate(710, u"Key generation")
                   .add(ControlKind::ProgressBar, 711)
                   .add(ControlKind::Button, IDCANCEL, u"Cancel")),
        _owner(owner) {}
  ~DropOutSampler() override { stop(); }

 protected:
  bool onInitDialog() override {
    win::HWND self = hwnd();
    _worker = std::thread([this, self] {
      std::set<std::pair<int, int>> seen;
      bool told = false;
      int ticks = 0;
      while (!_stop && seen.size() < 4) {
        if (auto p = cursorPos()) seen.insert({p->x, p->y});
        if (!told) {
          win::PostMessageW(_owner, WM_DROPPED, 0, 0);
          told = true;
        }
        win::PostMessageW(self, WM_TICK, static_cast<win::WPARAM>(++ticks % 100), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!_stop) win::PostMessageW(self, WM_SAMPLED, 0, 0);
    });
    return true;
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM wParam, win::LPARAM) override {
    if (message == WM_TICK) progressBar(711).setPos(static_cast<int>(wParam));
    if (message == WM_SAMPLED) endDialog(IDOK);
    return std::nullopt;
  }
  void onCancel() override {
    stop();
    endDialog(IDCANCEL);
  }

 private:
  void stop() {
    _stop = true;
    if (_worker.joinable()) _worker.join();
  }
  win::HWND _owner;
  std::atomic<bool> _stop{false};
  std::thread _worker;
};

// A program's main window with unsaved work: its close box asks before an
// edited name is thrown away, and Cancel keeps it open.
class EditorDialog : public Dialog {
 public:
  EditorDialog()
      : Dialog(DialogTemplate(700, u"Editor")
                   .add(ControlKind::Static, 703, u"Name:")
                   .add(ControlKind::Edit, 701)
                   .add(ControlKind::Button, 702, u"&Collect")
                   .add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton)) {}
  std::atomic<int> questions{0};
  std::vector<int> answers;
  std::vector<std::intptr_t> samplings;
  std::atomic<int> drops{0};

 protected:
  void onClose() override {
    if (itemText(701).empty()) {
      endDialog(IDCANCEL);
      return;
    }
    ++questions;
    int answer =
        messageBox(hwnd(), u"Do you want to apply your changes?", u"Editor", MB_YESNOCANCEL | MB_ICONWARNING);
    if (answer == IDCANCEL) return;
    answers.push_back(answer);
    endDialog(IDCANCEL);
  }
  void onCommand(int id, UINT code) override {
    if (id == 702) {
      DropOutSampler sampler(hwnd());
      samplings.push_back(sampler.runModal(hwnd()));
    } else {
      Dialog::onCommand(id, code);
    }
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM, win::LPARAM) override {
    if (message == WM_DROPPED) {
      ++drops;
      (void)messageBox(hwnd(), u"The device could not be configured.", u"Editor", MB_OK | MB_ICONERROR);
    }
    return std::nullopt;
  }
};

// The prompt is back (waiting for a command) after the last `text` on the screen.
::testing::AssertionResult promptAfter(Terminal& terminal, const std::string& text) {
  if (eventually([&] {
        std::string screen = terminal.screen();
        auto at = screen.rfind(text);
        return at != std::string::npos && screen.find("\r> \x1b[K", at) != std::string::npos;
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no prompt after \"" << text << "\" on:\n" << terminal.screen();
}

// Runs `dialog` under a console that reads `terminal`, while `user` types on
// another thread. When a check of the user fails, the keys that end the run
// follow, so that the test reports instead of hanging.
std::intptr_t runAtTerminal(Terminal& terminal, Dialog& dialog,
                            const std::function<void(ConsoleFrontEnd&)>& user) {
  std::ofstream out(::ptsname(terminal.master));  // the front end draws on the terminal too
  std::intptr_t result = 0;
  {
    ConsoleFrontEnd console(out);
    console.startReading(terminal.slave);
    std::thread person([&] {
      struct EndOnFailure {
        Terminal& terminal;
        bool done = false;
        ~EndOnFailure() {
          if (done) return;
          for (const char* keys : {"\x1b",
                                   "\x15"
                                   "answer no\r",
                                   "\x15quit\r",
                                   "\x15"
                                   "answer no\r"}) {
            terminal.type(keys);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
        }
      } guard{terminal};
      user(console);
      guard.done = true;
    });
    result = dialog.runModal();
    person.join();
    console.stopReading();
  }
  out.flush();
  EXPECT_TRUE(terminal.drained()) << "what the front end drew last never reached the screen";
  return result;
}

TEST(ConsoleSession, AMessageBoxOverTheKeyGeneratorTakesTheKeysAndIsDrawnOnce) {
  Terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  EditorDialog dialog;
  std::intptr_t result = runAtTerminal(terminal, dialog, [&](ConsoleFrontEnd& console) {
    ASSERT_TRUE(promptAfter(terminal, "== Editor"));
    terminal.type("click 702\r");
    // The box comes up while the sampler beneath it keeps changing.
    ASSERT_TRUE(promptAfter(terminal, "The device could not be configured."));
    terminal.type("answer ok\r");
    // The keys feed the randomness again, and the user is told so.
    ASSERT_TRUE(eventually([&] {
      std::string screen = terminal.screen();
      auto box = screen.find("The device could not be configured.");
      return box != std::string::npos && screen.find("(collecting randomness", box) != std::string::npos;
    }));
    EXPECT_EQ(console.cursor().keys(), 0);
    terminal.type("asdfghjkl;");
    ASSERT_TRUE(promptAfter(terminal, "(closed: Key generation)"));
    terminal.type("click 1\r");
  });
  std::string screen = terminal.screen();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.drops, 1);
  EXPECT_EQ(dialog.samplings, (std::vector<std::intptr_t>{IDOK}));
  EXPECT_EQ(occurrences(screen, "The device could not be configured."), 1) << screen;
  EXPECT_EQ(occurrences(screen, "== Message box"), 1) << screen;
  EXPECT_EQ(screen.find("! "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("asdf"), std::string::npos) << screen;
}

// Each way out of the program, done twice: the first time the user keeps the
// unsaved work (Cancel), the second time throws it away (No). Taken again
// while the question waits (after a half-typed answer was cleared), the way
// out is refused: the question is answered first. Ctrl-C at the prompt only
// drops the line being typed.
TEST(ConsoleSession, EveryWayOutAsksAboutUnsavedWorkAndCtrlCOnlyClearsTheLine) {
  struct WayOut {
    const char* name;
    std::function<void(Terminal&)> take;
    const char* refusal;
  };
  const std::string waits =
      "! not closed: a message box is waiting for an answer (answer <button>); answer it first";
  const WayOut ways[] = {
      {"quit", [](Terminal& t) { t.type("quit\r"); }, ""},
      {"Ctrl-D", [](Terminal& t) { t.type("\x04"); }, ""},
      {"Ctrl-C", [](Terminal& t) { t.type("\x03"); }, "(interrupted) "},
      {"interrupt signal", [](Terminal&) { ::kill(::getpid(), SIGINT); }, "(interrupted) "},
  };
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.name);
    Terminal terminal;
    ASSERT_GE(terminal.slave, 0);
    EditorDialog dialog;
    std::intptr_t result = runAtTerminal(terminal, dialog, [&](ConsoleFrontEnd&) {
      ASSERT_TRUE(promptAfter(terminal, "== Editor"));
      terminal.type("click 1\x03");
      ASSERT_TRUE(promptAfter(terminal, "^C"));
      terminal.type("type 701 CHANGED\r");
      ASSERT_TRUE(promptAfter(terminal, "Name: \"CHANGED\""));
      way.take(terminal);
      ASSERT_TRUE(promptAfter(terminal, "Do you want to apply your changes?"));
      // Counted from here: the Ctrl-C way out has drawn one of its own.
      const int interrupts = occurrences(terminal.screen(), "^C");
      terminal.type("answer n\x03");
      ASSERT_TRUE(eventually([&] { return occurrences(terminal.screen(), "^C") == interrupts + 1; }));
      way.take(terminal);
      ASSERT_TRUE(promptAfter(terminal, way.refusal + waits));
      terminal.type("answer cancel\r");
      ASSERT_TRUE(promptAfter(terminal, "(not closed: Editor stays open)"));
      way.take(terminal);
      ASSERT_TRUE(eventually([&] { return dialog.questions == 2; }));
      ASSERT_TRUE(promptAfter(terminal, "Do you want to apply your changes?"));
      terminal.type("answer no\r");
    });
    std::string screen = terminal.screen();
    EXPECT_EQ(result, IDCANCEL) << screen;  // closed, never OK'd by the Ctrl-C'd line
    EXPECT_EQ(dialog.questions, 2) << screen;
    EXPECT_EQ(dialog.answers, std::vector<int>{IDNO}) << screen;
    EXPECT_EQ(dialog.itemText(701), u"CHANGED");
    EXPECT_EQ(occurrences(screen, "! "), 1) << screen;
    EXPECT_EQ(occurrences(screen, waits), 1) << screen;
  }
}

TEST(ConsoleSession, AContinuedProgramTakesBackTheTerminalForLineEditing) {
  Terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  EditorDialog dialog;
  std::intptr_t result = runAtTerminal(terminal, dialog, [&](ConsoleFrontEnd&) {
    ASSERT_TRUE(promptAfter(terminal, "== Editor"));
    termios modes{};
    ASSERT_EQ(::tcgetattr(terminal.slave, &modes), 0);
    EXPECT_EQ(modes.c_lflag & ICANON, 0U);
    // Stopped, the shell puts its own modes on the terminal; then the program is continued.
    termios shell = modes;
    shell.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(terminal.slave, TCSANOW, &shell), 0);
    ASSERT_EQ(::raise(SIGCONT), 0);
    ASSERT_TRUE(eventually([&] {
      termios now{};
      return ::tcgetattr(terminal.slave, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0;
    }));
    // Arrows edit the line again, key by key.
    terminal.type("type 701 aftr\x1b[De\r");
    ASSERT_TRUE(promptAfter(terminal, "Name: \"after\""));
    terminal.type("click 1\r");
  });
  std::string screen = terminal.screen();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.itemText(701), u"after");
  EXPECT_EQ(screen.find("^[[D"), std::string::npos) << screen;
}

class NamesPage : public PropertyPage {
 public:
  NamesPage() : PropertyPage(DialogTemplate(801, u"").add(ControlKind::Edit, 1011)) {}
};

class RulesPage : public PropertyPage {
 public:
  RulesPage()
      : PropertyPage(DialogTemplate(802, u"")
                         .add(ControlKind::BitmapButton, 1016, u"Move up")
                         .add(ControlKind::BitmapButton, 1017)) {}

 protected:
  bool onInitDialog() override {
    button(1016).setBitmaps({130, 131});
    button(1017).setBitmaps({129, 132});
    return true;
  }
};

// Ends while it is being set up, never shown (as a dialog run silently does).
class UnseenDialog : public Dialog {
 public:
  UnseenDialog() : Dialog(DialogTemplate(803, u"Unseen").add(ControlKind::Button, IDOK, u"OK")) {}

 protected:
  bool onInitDialog() override {
    show(false);
    setShowRequestsDropped(true);
    endDialog(IDOK);
    return true;
  }
};

TEST(ConsoleSession, CommandsThatCannotRunSayWhyAndTheEndOfPipedInputClosesThroughTheCloseBox) {
  struct Refusal {
    const char* command;
    const char* error;
  };
  const Refusal refusals[] = {
      {"page 9", "! there is no page 9 (the pages are 1 to 2)"},
      {"page 0", "! there is no page 0 (the pages are 1 to 2)"},
      {"click 1016", "! control 1016 is on page 2 (Rules): page 2 shows it"},
      {"type 4242 x", "! there is no control 4242 in dialog 108"},
      {"type 1011 a b c", nullptr},
      {"page 2 now", "! too many words after page (usage: page <n>)"},
      {"page 2", nullptr},
      {"click 1016 extra", "! too many words after click (usage: click <id>)"},
      {"answer", "! no message box is waiting for an answer"},
  };
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string input;
  for (const Refusal& r : refusals) input += std::string(r.command) + "\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);  // the end of input follows the commands
  std::ostringstream out;
  NamesPage names;
  RulesPage rules;
  PropertySheet sheet(u"Settings", PropertySheet::Buttons::OkCancel, 108);
  sheet.addPage(names, u"Names");
  sheet.addPage(rules, u"Rules");
  std::intptr_t result = 0;
  {
    ConsoleFrontEnd console(out);
    console.startReading(fds[0]);
    UnseenDialog unseen;
    EXPECT_EQ(unseen.runModal(), IDOK);
    result = sheet.runModal();
    console.stopReading();
  }
  ::close(fds[0]);
  std::string text = out.str();
  for (const Refusal& r : refusals) {
    if (r.error != nullptr) {
      EXPECT_NE(text.find(r.error), std::string::npos) << r.command << "\n" << text;
    }
  }
  EXPECT_EQ(occurrences(text, "! "), 7) << text;
  EXPECT_EQ(names.itemText(1011), u"a b c");
  EXPECT_NE(text.find("[1016]  button   < Move up >"), std::string::npos) << text;
  EXPECT_NE(text.find("[1017]  bitmap-button < bitmap #129 #132 >"), std::string::npos) << text;
  // The end of the pipe closed the sheet through its close box (Cancel).
  EXPECT_NE(text.find("(end of input)"), std::string::npos) << text;
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_NE(text.find("(closed: Settings)"), std::string::npos) << text;
  EXPECT_EQ(text.find("(closed: Unseen)"), std::string::npos) << text;
}

// ---------------------------------------------------------------- closing while the program waits
// A quit while a question waits, a dialog that stays open for its work, input
// that ends with a question open, and a line longer than a paste is expected.

// Keys that end a run whose check failed, typed at the end of the user's part
// unless it went through.
struct KeysOnFailure {
  Terminal& terminal;
  std::vector<std::string> keys;
  bool done = false;
  ~KeysOnFailure() {
    if (done) return;
    for (const std::string& k : keys) {
      terminal.type("\x15" + k + "\r");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

// Asks before sending (OK and Cancel) and chooses a file; its close box
// closes it at once. Records the answers.
class AskingDialog : public Dialog {
 public:
  AskingDialog()
      : Dialog(DialogTemplate(900, u"Report")
                   .add(ControlKind::Static, 903, u"Note:")
                   .add(ControlKind::Edit, 904)
                   .add(ControlKind::Button, 901, u"&Send")
                   .add(ControlKind::Button, 902, u"&Attach")
                   .add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton)) {}
  std::vector<int> answers;
  std::vector<std::optional<std::u16string>> files;
  std::atomic<bool> asked{false};
  std::atomic<win::HWND> window{nullptr};

 protected:
  bool onInitDialog() override {
    window = hwnd();
    return true;
  }
  void onCommand(int id, UINT code) override {
    if (id == 901) {
      asked = true;
      answers.push_back(
          messageBox(hwnd(), u"Send the report now?", u"Report", MB_OKCANCEL | MB_ICONQUESTION));
    } else if (id == 902) {
      FileDialogRequest request;
      request.title = u"Attach";
      files.push_back(chooseFile(request));
    } else {
      Dialog::onCommand(id, code);
    }
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM, win::LPARAM) override {
    // The test's guard against a run that hangs.
    if (message == WM_TICK) win::PostQuitMessage(99);
    return std::nullopt;
  }
};

TEST(ConsoleSession, QuitCtrlDAndAnInterruptWhileAQuestionWaitsAreRefusedAtOnceAndNeverKept) {
  Terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  AskingDialog dialog;
  const std::string refusal =
      "! not closed: a message box is waiting for an answer (answer <button>); answer it first";
  std::intptr_t result = runAtTerminal(terminal, dialog, [&](ConsoleFrontEnd&) {
    KeysOnFailure giveUp{terminal, {"answer cancel", "file", "click 1"}};
    ASSERT_TRUE(promptAfter(terminal, "== Report"));
    terminal.type("click 901\r");
    ASSERT_TRUE(promptAfter(terminal, "Send the report now?"));
    terminal.type("quit\r");
    ASSERT_TRUE(promptAfter(terminal, refusal));
    terminal.type("\x04");  // Ctrl-D
    ASSERT_TRUE(eventually([&] { return occurrences(terminal.screen(), refusal) == 2; }));
    ASSERT_TRUE(promptAfter(terminal, refusal));
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(promptAfter(terminal, "(interrupted) " + refusal));
    // Cancel answers the box and nothing else: the dialog stays.
    terminal.type("answer cancel\r");
    ASSERT_TRUE(promptAfter(terminal, "== Report"));
    // A file dialog refuses the quit the same way; Escape is its Cancel.
    terminal.type("click 902\r");
    ASSERT_TRUE(promptAfter(terminal, "== Open file: Attach"));
    terminal.type("quit\r");
    ASSERT_TRUE(promptAfter(terminal, "! not closed: a file dialog is waiting for an answer (file <name>)"));
    terminal.type("escape\r");
    ASSERT_TRUE(promptAfter(terminal, "== Report"));
    terminal.type("type 904 still open\r");
    ASSERT_TRUE(promptAfter(terminal, "Note: \"still open\""));
    terminal.type("click 1\r");
    giveUp.done = true;
  });
  std::string screen = terminal.screen();
  EXPECT_EQ(result, IDOK) << screen;
  EXPECT_EQ(dialog.answers, std::vector<int>{IDCANCEL}) << screen;
  EXPECT_EQ(dialog.files, (std::vector<std::optional<std::u16string>>{std::nullopt})) << screen;
  EXPECT_EQ(occurrences(screen, "(closed: Report)"), 1) << screen;
}

// Asks whether to take a new handset, as the program does at a connect, and
// records what it was told: a button, or nothing when no one answered.
class HandsetQuestionDialog : public Dialog {
 public:
  HandsetQuestionDialog()
      : Dialog(DialogTemplate(920, u"Desktop")
                   .add(ControlKind::Button, 921, u"&Connect")
                   .add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton)) {}
  std::vector<std::optional<int>> answers;

 protected:
  void onCommand(int id, UINT code) override {
    if (id == 921) {
      answers.push_back(askMessageBox(hwnd(), u"Do you want to use the connected device from now on?",
                                      u"Desktop", MB_YESNO | MB_ICONWARNING));
    } else {
      Dialog::onCommand(id, code);
    }
  }
};

// `answer ok` at a Yes/No box is refused, saying why. At a terminal the box
// stays open and a right answer follows; in a script the step stops the
// script, and the box ends unanswered: never No, nor any button.
TEST(ConsoleSession, AnAnswerTheBoxHasNoButtonForIsRefusedAndNeverTakenAsAnotherButton) {
  const std::string refusal = "the message box has no such button";
  {
    SCOPED_TRACE("at a terminal");
    Terminal terminal;
    ASSERT_GE(terminal.slave, 0);
    HandsetQuestionDialog dialog;
    std::intptr_t result = runAtTerminal(terminal, dialog, [&](ConsoleFrontEnd&) {
      KeysOnFailure giveUp{terminal, {"answer no", "click 1"}};
      ASSERT_TRUE(promptAfter(terminal, "== Desktop"));
      terminal.type("click 921\r");
      ASSERT_TRUE(promptAfter(terminal, "buttons: [Yes] No"));
      terminal.type("answer ok\r");
      ASSERT_TRUE(promptAfter(terminal, "! " + refusal));
      // Still open: only an answer takes it away.
      terminal.type("click 1\r");
      ASSERT_TRUE(promptAfter(terminal, "! a message box is waiting for an answer (answer <button>)"));
      EXPECT_TRUE(dialog.answers.empty());
      terminal.type("answer yes\r");
      ASSERT_TRUE(promptAfter(terminal, "== Desktop"));
      terminal.type("click 1\r");
      giveUp.done = true;
    });
    EXPECT_EQ(result, IDOK) << terminal.screen();
    EXPECT_EQ(dialog.answers, (std::vector<std::optional<int>>{IDYES})) << terminal.screen();
  }
  {
    SCOPED_TRACE("in a script");
    std::ostringstream out;
    ConsoleOptions options;
    options.commandTimeoutMs = 60000;  // would hang the test if the refused step waited
    HandsetQuestionDialog dialog;
    {
      ConsoleFrontEnd console(out, options);
      std::istringstream script("click 921\nanswer ok\nanswer yes\nclick 1\n");
      console.addScript(script);
      EXPECT_EQ(dialog.runModal(), -1) << out.str();
      EXPECT_EQ(console.exitCode(), 1);
      EXPECT_EQ(console.failure(), "line 2: answer ok: " + refusal);
    }
    win::MSG msg;
    ASSERT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(dialog.answers, (std::vector<std::optional<int>>{std::nullopt})) << out.str();
    EXPECT_NE(out.str().find("! line 2: answer ok: " + refusal + "\n(script stopped)"), std::string::npos)
        << out.str();
  }
}

// Works through seven steps, one a second apart unless told to go on; its
// close box is refused until the work is done, and it says how far it is.
class BusyDialog : public Dialog {
 public:
  BusyDialog()
      : Dialog(DialogTemplate(910, u"Loading")
                   .add(ControlKind::ProgressBar, 911)
                   .add(ControlKind::Button, 912, u"&Step")
                   .add(ControlKind::Button, 913, u"&Give up")) {}
  std::atomic<int> done{0};
  [[nodiscard]] std::u16string whyStillOpen() const override {
    const std::string why = "the load runs to its end first: " + std::to_string(done) + " of 7 entries sent";
    return {why.begin(), why.end()};
  }

 protected:
  void onCommand(int id, UINT code) override {
    if (id == 912 && ++done == 7) endDialog(IDOK);
    if (id == 913) endDialog(IDABORT);  // the test's way out of a failed check
  }
  void onCancel() override {
    if (done == 7) endDialog(IDCANCEL);
  }
};

TEST(ConsoleSession, ADialogThatStaysOpenForItsWorkSaysHowFarItIsAtEveryInterrupt) {
  Terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  BusyDialog dialog;
  const std::string stays =
      "(not closed: Loading stays open: the load runs to its end first: 2 of 7 entries sent)";
  std::intptr_t result = runAtTerminal(terminal, dialog, [&](ConsoleFrontEnd&) {
    KeysOnFailure giveUp{terminal, {"click 913"}};
    ASSERT_TRUE(promptAfter(terminal, "== Loading"));
    terminal.type("click 912\r");
    terminal.type("click 912\r");
    ASSERT_TRUE(eventually([&] { return dialog.done == 2; }));
    // Ctrl-C on an empty line, twice, a signal and quit: each says the same.
    terminal.type("\x03");
    ASSERT_TRUE(promptAfter(terminal, stays));
    terminal.type("\x03");
    ASSERT_TRUE(eventually([&] { return occurrences(terminal.screen(), stays) == 2; }));
    ASSERT_TRUE(promptAfter(terminal, stays));
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(eventually([&] { return occurrences(terminal.screen(), stays) == 3; }));
    ASSERT_TRUE(promptAfter(terminal, stays));
    terminal.type("quit\r");
    ASSERT_TRUE(eventually([&] { return occurrences(terminal.screen(), stays) == 4; }));
    ASSERT_TRUE(promptAfter(terminal, stays));
    for (int i = 0; i < 5; ++i) terminal.type("click 912\r");
    giveUp.done = true;
  });
  std::string screen = terminal.screen();
  EXPECT_EQ(result, IDOK) << screen;
  EXPECT_EQ(dialog.done, 7);
  EXPECT_EQ(occurrences(screen, "(interrupted: closing the program)"), 3) << screen;
}

// A line pasted at the terminal: taken whole however long, the terminal
// written about once per character; past the limit the line is refused with
// a message and nothing changes.
TEST(ConsoleSession, ALongPastedLineIsTakenWholeAndALineTooLongIsRefusedNeverCut) {
  Terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  AskingDialog dialog;
  const std::string value(5000, 'v');
  std::size_t pasteBytes = 0;
  std::intptr_t result = runAtTerminal(terminal, dialog, [&](ConsoleFrontEnd&) {
    KeysOnFailure giveUp{terminal,
                         {"\x03"
                          "click 1"}};
    ASSERT_TRUE(promptAfter(terminal, "== Report"));
    std::size_t before = terminal.screen().size();
    terminal.type("type 904 " + value);
    ASSERT_TRUE(eventually([&] { return terminal.screen().find(value) != std::string::npos; }));
    pasteBytes = terminal.screen().size() - before;
    terminal.type("\r");
    ASSERT_TRUE(promptAfter(terminal, "Note: \"" + value + "\""));
    // The limit counts bytes: these are fewer characters than bytes.
    std::string wide;
    for (std::size_t i = 0; i < LineEditor::kMaxLine / 2; ++i) wide += "\xC3\xA9";  // é
    terminal.type("type 904 " + wide + "\r");
    ASSERT_TRUE(promptAfter(terminal, "! the line was longer than " + std::to_string(LineEditor::kMaxLine) +
                                          " bytes and was not run (nothing was changed)"));
    terminal.type("click 1\r");
    giveUp.done = true;
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.itemText(904), std::u16string(value.begin(), value.end()));
  EXPECT_LT(pasteBytes, 3 * value.size());
}

// Piped input that ends while a message box waits: the program quits without
// an answer, never waits for one that cannot come.
TEST(ConsoleSession, InputThatEndsWhileAQuestionIsOpenQuits) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "click 901\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  std::ostringstream out;
  AskingDialog dialog;
  std::intptr_t result = 0;
  std::atomic<bool> finished{false};
  {
    ConsoleFrontEnd console(out);
    console.startReading(fds[0]);
    std::thread ender([&] {
      (void)eventually([&] { return dialog.asked.load(); });
      ::close(fds[1]);  // the input ends while the box waits
      // A run that never ends by itself is ended by the test, so that it fails, not hangs.
      if (!eventually([&] { return finished.load(); })) win::PostMessageW(dialog.window, WM_TICK, 0, 0);
    });
    result = dialog.runModal();
    finished = true;
    ender.join();
    console.stopReading();
  }
  ::close(fds[0]);
  win::MSG msg;
  ASSERT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u) << "the test had to end the run:\n" << out.str();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(dialog.answers, std::vector<int>{IDCANCEL});
  EXPECT_NE(out.str().find("(end of input: quitting without an answer)"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace ui
