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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pseudo_terminal.h"
#include "ui/console.h"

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
  // What is still on its way to the screen arrives within moments.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
// unsaved work (Cancel), the second time throws it away (No). Ctrl-C at the
// prompt only drops the line being typed.
TEST(ConsoleSession, EveryWayOutAsksAboutUnsavedWorkAndCtrlCOnlyClearsTheLine) {
  struct WayOut {
    const char* name;
    std::function<void(Terminal&)> take;
  };
  const WayOut ways[] = {
      {"quit", [](Terminal& t) { t.type("quit\r"); }},
      {"Ctrl-D", [](Terminal& t) { t.type("\x04"); }},
      {"interrupt signal", [](Terminal&) { ::kill(::getpid(), SIGINT); }},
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
    EXPECT_EQ(screen.find("! "), std::string::npos) << screen;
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

}  // namespace
}  // namespace ui
