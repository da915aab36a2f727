// The console front end: set-up, waiting for commands and messages, and the
// prompts (message boxes, file dialogs, menus) that wait for their answer.
#include "ui/console.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>

#include "console_internal.h"
#include "ui/user_input.h"

namespace ui {

namespace console {

std::uint64_t nowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace console

using console::nowMs;
using console::trim;
using detail::visible;

ConsoleFrontEnd::ConsoleFrontEnd(std::ostream& out, ConsoleOptions options)
    : _out(out), _options(options), _cursor(options.screen) {
  _hwnd = win::CreateMessageWindow(
      [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; });
  _previousFrontEnd = setFrontEnd(this);
  Services mine;
  mine.messageBox = this;
  mine.fileDialogs = this;
  mine.help = this;
  mine.screen = this;
  mine.windows = this;
  mine.menus = this;
  mine.cursor = &_sampledCursor;
  _previousServices = installServices(mine);
}

ConsoleFrontEnd::~ConsoleFrontEnd() {
  stopReading();
  startOutput();
  installServices(_previousServices);
  setFrontEnd(_previousFrontEnd);
  win::DestroyWindow(_hwnd);
}

void ConsoleFrontEnd::addScript(std::istream& in) {
  for (std::string line; std::getline(in, line);) addScriptLine(line);
}

void ConsoleFrontEnd::addScriptLine(const std::string& line) {
  _commands.push_back(Command{line, ++_scriptLines});
}

// ---------------------------------------------------------------- waiting and commands

void ConsoleFrontEnd::requestQuit(int exitCode) {
  if (_quit.exchange(true)) return;
  _exitCode = exitCode;
  win::PostQuitMessage(exitCode);
}

void ConsoleFrontEnd::failScript(const Command& command, const std::string& error) {
  // The text of a failed `type` is never repeated: its control may be a
  // password edit that is not on screen, so nothing says it is one.
  std::string line = trim(command.text);
  std::istringstream parts(line);
  std::string verb;
  int id = 0;
  if (parts >> verb >> id && console::lower(verb) == "type") line = maskTypedText(line, {id});
  _failure = "line " + std::to_string(command.line) + ": " + shownCommand(line) + ": " + visible(error);
  startOutput();
  _out << "! " << _failure << "\n(script stopped)" << std::endl;
  _commands.clear();
  _waitingSinceMs.reset();
  requestQuit(1);
}

void ConsoleFrontEnd::waitForInput(Dialog&) { step(); }

void ConsoleFrontEnd::step() {
  // A close done here may have ended the dialog whose loop called: that
  // loop looks again before anything waits.
  if (takeTerminalLines()) return;
  noticeSampling();
  updateKeyRouting();
  if (continueClosing()) return;
  renderIfNeeded();
  if (runNextCommand()) return;
  if (_quit) {
    // Keeps modal loops turning until the quit message reaches them.
    win::WaitForQueuedMessage(0);
    return;
  }
  win::DWORD wait = win::INFINITE;
  if (_commands.empty()) {
    if (scriptMode()) {
      startOutput();
      _out << "(end of script)" << std::endl;
      requestQuit(0);
      return;
    }
    if (_inputEnded) {
      // Nothing more can be typed: the program closes as its user would
      // close it; a question it asks on the way can no longer be answered.
      if (!_endOfInputHandled && _prompt == nullptr) {
        _endOfInputHandled = true;
        startOutput();
        _out << "(end of input)" << std::endl;
        (void)closeProgram(nullptr);
        return;
      }
      if (!_closing || _prompt != nullptr) {
        startOutput();
        _out << "(end of input: quitting without an answer)" << std::endl;
        requestQuit(0);
        return;
      }
    } else if (_keysToRandomness) {
      if (!_hintShown) {
        startOutput();
        _out << "(collecting randomness: every key you type moves the cursor; Esc cancels)" << std::endl;
        _hintShown = true;
      }
    } else {
      if (!_welcomeShown) {
        _welcomeShown = true;
        startOutput();
        _out << "Type `help` for the commands." << std::endl;
      }
      showPrompt();
    }
  } else if (_waitingSinceMs) {
    std::uint64_t waited = nowMs() - *_waitingSinceMs;
    if (waited >= _options.commandTimeoutMs) {
      std::string error;
      execute(_commands.front().text, error, false);
      failScript(_commands.front(), "gave up waiting (" + error + ")");
      return;
    }
    wait = static_cast<win::DWORD>(_options.commandTimeoutMs - waited);
  }
  win::WaitForQueuedMessage(wait);
}

// ---------------------------------------------------------------- closing

bool ConsoleFrontEnd::closeProgram(const char* why) {
  if (_prompt != nullptr) {
    // The question comes first. A close kept until it is answered would act
    // on whatever answer is given, Cancel too.
    startOutput();
    _out << (why != nullptr ? std::string("(") + why + ") " : std::string())
         << "! not closed: " << _prompt->waiting() << "; answer it first" << std::endl;
    return false;
  }
  if (why != nullptr) {
    startOutput();
    _out << "(" << why << ": closing the program)" << std::endl;
  }
  _closing = true;
  _closingDialog = nullptr;
  return continueClosing();
}

bool ConsoleFrontEnd::continueClosing() {
  // A question on the way is answered by the user first.
  if (!_closing || _prompt != nullptr || _quit) return false;
  Dialog* d = activeDialog();
  if (d == nullptr) return false;
  if (d->hwnd() == _closingDialog) {
    _closing = false;
    startOutput();
    // Work that must run to its end says so, and how far it is.
    const std::u16string why = d->whyStillOpen();
    _out << "(not closed: " << visible(d->caption()) << " stays open"
         << (why.empty() ? std::string() : ": " + visible(why)) << ")" << std::endl;
    _dirty = true;
    return false;
  }
  _closingDialog = d->hwnd();
  input::Result r = input::close(*d);
  if (!r) {
    _closing = false;
    startOutput();
    _out << "! cannot close " << visible(d->caption()) << ": " << visible(r.error) << std::endl;
  }
  return true;
}

// ---------------------------------------------------------------- randomness

std::optional<win::POINT> ConsoleFrontEnd::SampledCursor::cursorPos() {
  // The first read wakes the UI thread, which finds the dialog that samples.
  if (!_owner._collecting && !_owner._sampled.exchange(true)) {
    win::PostMessageW(_owner._hwnd, console::kWake, 0, 0);
  }
  return _owner._cursor.cursorPos();
}

void ConsoleFrontEnd::noticeSampling() {
  if (!_sampled.exchange(false) || _collecting) return;
  Dialog* d = activeDialog();
  if (d == nullptr) return;
  _samplingDialog = d->hwnd();
  _collecting = true;
}

void ConsoleFrontEnd::updateKeyRouting() {
  bool toRandomness = false;
  if (_collecting && _prompt == nullptr) {
    Dialog* d = activeDialog();
    toRandomness = d != nullptr && d->hwnd() == _samplingDialog;
  }
  // Each time the keys go back to the randomness, the user is told again.
  if (toRandomness && !_keysToRandomness) _hintShown = false;
  _keysToRandomness = toRandomness;
}

void ConsoleFrontEnd::pumpUntil(const std::function<bool()>& done) {
  while (!done() && !_quit) {
    win::MSG msg;
    while (!done() && win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      if (msg.message == win::WM_QUIT) {
        win::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loops further out
        _quit = true;
        return;
      }
      win::TranslateMessage(&msg);
      win::DispatchMessageW(&msg);
    }
    if (done()) return;
    step();
  }
}

// ---------------------------------------------------------------- prompts

void ConsoleFrontEnd::waitForAnswer(Prompt& prompt) {
  prompt.serial = ++_promptSerial;
  Prompt* outer = std::exchange(_prompt, &prompt);
  updateKeyRouting();
  pumpUntil([&] { return prompt.answered; });
  _prompt = outer;
  _promptDrawn = 0;  // an outer prompt is drawn again
  _dirty = true;
  updateKeyRouting();
}

std::optional<int> ConsoleFrontEnd::ask(const MessageBoxRequest& request) {
  Prompt prompt;
  prompt.kind = Prompt::Kind::Box;
  prompt.box = request;
  waitForAnswer(prompt);
  // Quitting (a stopped script, input that ended): no one answered. A
  // refused `answer` never answers the box.
  if (!prompt.answered) return std::nullopt;
  return prompt.boxAnswer;
}

int ConsoleFrontEnd::show(const MessageBoxRequest& request) {
  if (const std::optional<int> answer = ask(request)) return *answer;
  // Quitting: the safe answer.
  auto buttons = messageBoxButtons(request.type);
  if (std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end()) return IDCANCEL;
  if (std::find(buttons.begin(), buttons.end(), IDNO) != buttons.end()) return IDNO;
  return messageBoxDefault(request.type);
}

std::optional<std::u16string> ConsoleFrontEnd::choose(const FileDialogRequest& request,
                                                      const std::u16string& problem) {
  Prompt prompt;
  prompt.kind = Prompt::Kind::File;
  prompt.file = request;
  prompt.problem = problem;
  waitForAnswer(prompt);
  return prompt.fileAnswer;
}

std::optional<win::UINT> ConsoleFrontEnd::track(const Menu& menu, win::HWND, win::POINT) {
  Prompt prompt;
  prompt.kind = Prompt::Kind::Menu;
  prompt.menu = menu;
  waitForAnswer(prompt);
  return prompt.menuAnswer;
}

bool ConsoleFrontEnd::showTopic(win::HWND, const std::u16string& path, const std::u16string& topic) {
  startOutput();
  _out << "[help] " << visible(path) << " :: " << visible(topic) << std::endl;
  return true;
}

bool ConsoleFrontEnd::bringToFront(win::HWND window) {
  Dialog* d = Dialog::fromHandle(window);
  if (d == nullptr || !win::IsWindowOwnedByCurrentThread(window)) return false;
  if (d->isMinimized()) d->setMinimized(false);
  d->setForeground();
  startOutput();
  _out << "[front] " << visible(d->caption()) << std::endl;
  _dirty = true;  // the window is drawn again, as it comes to the front
  return true;
}

}  // namespace ui
