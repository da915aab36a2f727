// The console front end: text rendering, the command language, prompts for
// message boxes, file dialogs and menus, and the terminal reader.
#include "ui/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>

#include "text.h"
#include "ui/user_input.h"

namespace ui {

struct ConsoleFrontEnd::Prompt {
  enum class Kind { Box, File, Menu };
  Kind kind = Kind::Box;
  MessageBoxRequest box;
  FileDialogRequest file;
  std::u16string problem;
  Menu menu;
  bool answered = false;
  int boxAnswer = IDOK;
  std::optional<std::u16string> fileAnswer;
  std::optional<win::UINT> menuAnswer;
};

namespace {

constexpr win::UINT kWake = win::WM_APP + 0x7A02;

using detail::fromUtf8;
using detail::toUtf8;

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

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The text after the first `n` words, as typed.
std::string restAfter(const std::string& line, int n) {
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return {};
    pos = line.find_first_of(" \t", pos);
    if (pos == std::string::npos) return {};
  }
  return pos + 1 <= line.size() ? line.substr(pos + 1) : std::string();
}

std::optional<int> number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    int v = std::stoi(s, &used, 10);
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// "\n" in typed text is a line break (CR LF, as multi-line edits keep it); "\\" a backslash.
std::u16string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == 'n') {
        out += "\r\n";
        ++i;
        continue;
      }
      if (s[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return fromUtf8(out);
}

std::optional<UINT> keyCode(const std::string& name) {
  std::string k = lower(name);
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) {
    return static_cast<UINT>(std::toupper(static_cast<unsigned char>(k[0])));
  }
  if (k == "space") return VK_SPACE;
  if (k == "up") return VK_UP;
  if (k == "down") return VK_DOWN;
  if (k == "enter" || k == "return") return VK_RETURN;
  if (k == "escape" || k == "esc") return VK_ESCAPE;
  if (k == "delete" || k == "del") return VK_DELETE;
  if (k == "back" || k == "backspace") return VK_BACK;
  if (k == "tab") return VK_TAB;
  return std::nullopt;
}

std::optional<int> buttonId(const std::string& name) {
  std::string b = lower(name);
  if (b == "ok") return IDOK;
  if (b == "cancel") return IDCANCEL;
  if (b == "yes") return IDYES;
  if (b == "no") return IDNO;
  if (b == "retry") return IDRETRY;
  if (b == "abort") return IDABORT;
  if (b == "ignore") return IDIGNORE;
  return std::nullopt;
}

std::string quoted(const std::u16string& text) { return "\"" + toUtf8(text) + "\""; }

std::string pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string bar(const ProgressBar& p) {
  constexpr int kWidth = 30;
  int filled = p.percent() * kWidth / 100;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(p.percent()) +
         "%";
}

// Restores the terminal when the program is interrupted while keys are read one by one.
struct termios gSavedTerminal;
std::atomic<bool> gTerminalChanged{false};

void restoreTerminalOnSignal(int sig) {
  if (gTerminalChanged.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  (void)::signal(sig, SIG_DFL);
  (void)::raise(sig);
}

}  // namespace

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
  mine.cursor = &_cursor;
  _previousServices = installServices(mine);
}

ConsoleFrontEnd::~ConsoleFrontEnd() {
  stopReading();
  finishInPlaceLine();
  installServices(_previousServices);
  setFrontEnd(_previousFrontEnd);
  win::DestroyWindow(_hwnd);
}

void ConsoleFrontEnd::addScript(std::istream& in) {
  for (std::string line; std::getline(in, line);) addScriptLine(line);
}

void ConsoleFrontEnd::addScriptLine(const std::string& line) { _commands.push_back(line); }

// ---------------------------------------------------------------- terminal

void ConsoleFrontEnd::startReading(int fd) {
  if (_reading) return;
  if (::pipe(_stopPipe) != 0) return;
  _reading = true;
  _reader = std::thread([this, fd] { readerLoop(fd); });
}

void ConsoleFrontEnd::stopReading() {
  if (!_reading) return;
  char stop = 1;
  [[maybe_unused]] auto written = ::write(_stopPipe[1], &stop, 1);
  _reader.join();
  ::close(_stopPipe[0]);
  ::close(_stopPipe[1]);
  _stopPipe[0] = _stopPipe[1] = -1;
  _reading = false;
}

void ConsoleFrontEnd::readerLoop(int fd) {
  bool tty = ::isatty(fd) != 0;
  termios saved{};
  if (tty && ::tcgetattr(fd, &saved) == 0) {
    // Keys one by one, so that each can move the cursor with its own timing.
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gSavedTerminal = saved;
    gTerminalChanged = true;
    (void)::signal(SIGINT, restoreTerminalOnSignal);
    (void)::signal(SIGTERM, restoreTerminalOnSignal);
    ::tcsetattr(fd, TCSANOW, &raw);
  } else {
    tty = false;
  }
  auto echo = [tty](const char* text, std::size_t n) {
    if (tty) [[maybe_unused]]
      auto w = ::write(STDOUT_FILENO, text, n);
  };
  auto deliver = [this](std::string line, bool ended) {
    {
      std::lock_guard guard(_linesLock);
      if (!ended) _lines.push_back(std::move(line));
      _linesEnded = _linesEnded || ended;
    }
    win::PostMessageW(_hwnd, kWake, 0, 0);
  };
  std::string line;
  char buffer[256];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {_stopPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (!line.empty()) deliver(line, false);
      deliver({}, true);
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = buffer[i];
      if (tty) _cursor.keyPressed(static_cast<unsigned char>(c));
      if (c == '\n' || (tty && c == '\r')) {
        echo("\n", 1);
        deliver(std::move(line), false);
        line.clear();
      } else if (tty && (c == 127 || c == 8)) {
        if (!line.empty()) {
          // Drop one whole UTF-8 character.
          while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
          if (!line.empty()) line.pop_back();
          echo("\b \b", 3);
        }
      } else if (tty && c == 21) {
        // Ctrl-U drops the line typed so far (handy after typing keys for the cursor).
        for (std::size_t k = 0; k < line.size(); ++k) {
          if ((static_cast<unsigned char>(line[k]) & 0xC0) != 0x80) echo("\b \b", 3);
        }
        line.clear();
      } else if (tty && c == 4 && line.empty()) {
        deliver({}, true);
      } else if (c != '\r') {
        line.push_back(c);
        echo(&c, 1);
      }
    }
  }
  if (tty && gTerminalChanged.exchange(false)) ::tcsetattr(fd, TCSANOW, &saved);
}

void ConsoleFrontEnd::takeTerminalLines() {
  std::lock_guard guard(_linesLock);
  while (!_lines.empty()) {
    _commands.push_back(std::move(_lines.front()));
    _lines.pop_front();
  }
  if (_linesEnded) _inputEnded = true;
}

// ---------------------------------------------------------------- waiting and commands

void ConsoleFrontEnd::requestQuit() {
  if (_quit.exchange(true)) return;
  win::PostQuitMessage(0);
}

void ConsoleFrontEnd::waitForInput(Dialog&) { step(); }

void ConsoleFrontEnd::step() {
  takeTerminalLines();
  renderIfNeeded();
  if (runNextCommand()) return;
  if (_quit) {
    // Keeps modal loops turning until the quit message reaches them.
    win::WaitForQueuedMessage(0);
    return;
  }
  win::DWORD wait = win::INFINITE;
  if (_commands.empty()) {
    if (scriptMode() || _inputEnded) {
      finishInPlaceLine();
      _out << (scriptMode() ? "(end of script)" : "(end of input)") << std::endl;
      requestQuit();
      return;
    }
    if (!_promptPrinted) {
      finishInPlaceLine();
      _out << "> " << std::flush;
      _promptPrinted = true;
    }
  } else if (_waitingSinceMs) {
    std::uint64_t waited = nowMs() - *_waitingSinceMs;
    if (waited >= _options.commandTimeoutMs) {
      std::string error;
      execute(_commands.front(), error, false);
      finishInPlaceLine();
      _out << "! gave up waiting for: " << trim(_commands.front()) << " (" << error << ")" << std::endl;
      _commands.pop_front();
      _waitingSinceMs.reset();
      return;
    }
    wait = static_cast<win::DWORD>(_options.commandTimeoutMs - waited);
  }
  win::WaitForQueuedMessage(wait);
}

bool ConsoleFrontEnd::runNextCommand() {
  if (_commands.empty()) return false;
  std::string line = trim(_commands.front());
  if (line.empty() || line[0] == '#') {
    _commands.pop_front();
    return true;
  }
  std::string error;
  Outcome ready = execute(line, error, false);
  if (ready == Outcome::NotYet && scriptMode()) {
    if (!_waitingSinceMs) _waitingSinceMs = nowMs();
    return false;
  }
  _commands.pop_front();
  _waitingSinceMs.reset();
  _promptPrinted = false;
  finishInPlaceLine();
  if (_options.echoCommands) _out << "> " << line << std::endl;
  if (ready == Outcome::Done) {
    error.clear();
    if (execute(line, error, true) == Outcome::Done) {
      _dirty = true;
      return true;
    }
  }
  finishInPlaceLine();
  _out << "! " << error << std::endl;
  return true;
}

ConsoleFrontEnd::Outcome ConsoleFrontEnd::execute(const std::string& line, std::string& error, bool perform) {
  auto args = words(line);
  std::string verb = lower(args.at(0));
  if (verb == "help" || verb == "?") {
    if (perform) printHelp();
    return Outcome::Done;
  }
  if (verb == "show") {
    if (perform) {
      _dirty = true;
      renderIfNeeded();
    }
    return Outcome::Done;
  }
  if (verb == "quit" || verb == "exit") {
    if (perform) requestQuit();
    return Outcome::Done;
  }
  if (verb == "keys") {
    std::string text = restAfter(line, 1);
    if (perform) {
      // Scripts have no rhythm of their own: a fixed, uneven one stands in.
      for (std::size_t i = 0; i < text.size(); ++i) {
        _cursor.keyPressed(static_cast<unsigned char>(text[i]),
                           std::chrono::microseconds((i * 7919) % 100000));
      }
    }
    return Outcome::Done;
  }
  if (verb == "answer") {
    if (_prompt == nullptr || _prompt->kind != Prompt::Kind::Box) {
      error = "no message box is waiting for an answer";
      return Outcome::NotYet;
    }
    auto id = args.size() > 1 ? buttonId(args[1]) : std::nullopt;
    auto buttons = messageBoxButtons(_prompt->box.type);
    if (!id || std::find(buttons.begin(), buttons.end(), *id) == buttons.end()) {
      error = "the message box has no such button";
      return Outcome::Failed;
    }
    if (perform) {
      _prompt->boxAnswer = *id;
      _prompt->answered = true;
    }
    return Outcome::Done;
  }
  if (verb == "file") {
    if (_prompt == nullptr || _prompt->kind != Prompt::Kind::File) {
      error = "no file dialog is waiting for an answer";
      return Outcome::NotYet;
    }
    std::string name = trim(restAfter(line, 1));
    if (perform) {
      if (!name.empty()) _prompt->fileAnswer = fromUtf8(name);
      _prompt->answered = true;
    }
    return Outcome::Done;
  }
  if (verb == "menu") {
    if (_prompt == nullptr || _prompt->kind != Prompt::Kind::Menu) {
      error = "no menu is waiting for a choice";
      return Outcome::NotYet;
    }
    std::optional<int> id = args.size() > 1 ? number(args[1]) : std::nullopt;
    if (args.size() > 1 && (!id || !_prompt->menu.isEnabled(static_cast<win::UINT>(*id)))) {
      error = "the menu has no enabled item " + args[1];
      return Outcome::Failed;
    }
    if (perform) {
      if (id) _prompt->menuAnswer = static_cast<win::UINT>(*id);
      _prompt->answered = true;
    }
    return Outcome::Done;
  }
  if (_prompt != nullptr) {
    error = "answer the open prompt first";
    return Outcome::NotYet;
  }
  static const char* const kDialogVerbs[] = {"click",  "check",  "type",   "select",   "choose", "also",
                                             "toggle", "key",    "expand", "collapse", "focus",  "page",
                                             "enter",  "escape", "close",  "context",  "system"};
  if (std::find(std::begin(kDialogVerbs), std::end(kDialogVerbs), verb) == std::end(kDialogVerbs)) {
    error = "unknown command \"" + args[0] + "\" (help lists the commands)";
    return Outcome::Failed;
  }
  return executeOnDialog(verb, args, line, error, perform);
}

ConsoleFrontEnd::Outcome ConsoleFrontEnd::executeOnDialog(const std::string& verb,
                                                          const std::vector<std::string>& args,
                                                          const std::string& line, std::string& error,
                                                          bool perform) {
  Dialog* d = activeDialog();
  if (d == nullptr) {
    error = "no dialog is open";
    return Outcome::NotYet;
  }
  if (verb == "enter" || verb == "escape" || verb == "close") {
    if (!perform) return Outcome::Done;
    input::Result r = verb == "enter"    ? input::pressEnter(*d)
                      : verb == "escape" ? input::pressEscape(*d)
                                         : input::close(*d);
    error = r.error;
    return r ? Outcome::Done : Outcome::Failed;
  }
  if (verb == "system") {
    std::string name = args.size() > 1 ? lower(args[1]) : "";
    UINT command = name == "close"      ? SC_CLOSE
                   : name == "minimize" ? SC_MINIMIZE
                   : name == "restore"  ? SC_RESTORE
                                        : 0;
    if (command == 0) {
      error = "system needs close, minimize or restore";
      return Outcome::Failed;
    }
    if (!perform) return Outcome::Done;
    input::Result r = input::systemCommand(*d, command);
    error = r.error;
    return r ? Outcome::Done : Outcome::Failed;
  }
  if (verb == "context" && args.size() == 1) {
    if (!perform) return Outcome::Done;
    input::Result r = input::contextMenu(*d, 0);
    error = r.error;
    return r ? Outcome::Done : Outcome::Failed;
  }
  auto firstArg = args.size() > 1 ? number(args[1]) : std::nullopt;
  bool hasFirst = firstArg.has_value();
  int first = firstArg.value_or(0);
  if (verb == "page") {
    PropertySheet* sheet = input::findSheet(*d);
    if (sheet == nullptr) {
      error = "the dialog has no pages";
      return Outcome::NotYet;
    }
    if (!hasFirst) {
      error = "page needs a page number (from 1)";
      return Outcome::Failed;
    }
    if (!perform) return Outcome::Done;
    input::Result r = input::selectPage(*d, first - 1);
    error = r.error;
    return r ? Outcome::Done : Outcome::Failed;
  }
  if (!hasFirst) {
    error = verb + " needs a control id";
    return Outcome::Failed;
  }
  int id = first;
  Control* c = input::locate(*d, id);
  if (c == nullptr || !c->isVisible() || !c->isEnabled()) {
    error = c == nullptr ? "there is no control " + std::to_string(id)
                         : "control " + std::to_string(id) + (c->isVisible() ? " is disabled" : " is hidden");
    return Outcome::NotYet;
  }
  auto secondArg = args.size() > 2 ? number(args[2]) : std::nullopt;
  bool hasSecond = secondArg.has_value();
  int second = secondArg.value_or(0);
  bool needsIndex =
      verb == "select" || verb == "also" || verb == "toggle" || verb == "expand" || verb == "collapse";
  if (needsIndex && !hasSecond) {
    error = verb + " needs a control id and an item number";
    return Outcome::Failed;
  }
  std::optional<UINT> key;
  if (verb == "key") {
    key = args.size() > 2 ? keyCode(args[2]) : std::nullopt;
    if (!key) {
      error = "key needs a control id and a key (a letter, a digit, space, up, down, ...)";
      return Outcome::Failed;
    }
  }
  if (!perform) return Outcome::Done;
  input::Result r;
  if (verb == "click" || verb == "check") {
    r = input::click(*d, id);
  } else if (verb == "type") {
    r = input::type(*d, id, unescape(restAfter(line, 2)));
  } else if (verb == "select") {
    r = input::select(*d, id, second);
  } else if (verb == "choose") {
    r = input::selectText(*d, id, fromUtf8(trim(restAfter(line, 2))));
  } else if (verb == "also") {
    r = input::selectAlso(*d, id, second);
  } else if (verb == "toggle") {
    r = input::clickStateIcon(*d, id, second);
  } else if (verb == "key") {
    r = input::key(*d, id, *key);
  } else if (verb == "expand" || verb == "collapse") {
    r = input::expand(*d, id, second, verb == "expand");
  } else if (verb == "focus") {
    r = input::focus(*d, id);
  } else if (verb == "context") {
    r = input::contextMenu(*d, id);
  }
  error = r.error;
  return r ? Outcome::Done : Outcome::Failed;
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

int ConsoleFrontEnd::show(const MessageBoxRequest& request) {
  Prompt prompt;
  prompt.kind = Prompt::Kind::Box;
  prompt.box = request;
  Prompt* outer = std::exchange(_prompt, &prompt);
  _dirty = true;
  pumpUntil([&] { return prompt.answered; });
  _prompt = outer;
  _dirty = true;
  if (prompt.answered) return prompt.boxAnswer;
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
  Prompt* outer = std::exchange(_prompt, &prompt);
  _dirty = true;
  pumpUntil([&] { return prompt.answered; });
  _prompt = outer;
  _dirty = true;
  return prompt.fileAnswer;
}

std::optional<win::UINT> ConsoleFrontEnd::track(const Menu& menu, win::HWND, win::POINT) {
  Prompt prompt;
  prompt.kind = Prompt::Kind::Menu;
  prompt.menu = menu;
  Prompt* outer = std::exchange(_prompt, &prompt);
  _dirty = true;
  pumpUntil([&] { return prompt.answered; });
  _prompt = outer;
  _dirty = true;
  return prompt.menuAnswer;
}

bool ConsoleFrontEnd::showTopic(win::HWND, const std::u16string& path, const std::u16string& topic) {
  finishInPlaceLine();
  _out << "[help] " << toUtf8(path) << " :: " << toUtf8(topic) << std::endl;
  return true;
}

bool ConsoleFrontEnd::bringToFront(win::HWND window) {
  Dialog* d = Dialog::fromHandle(window);
  if (d == nullptr || !win::IsWindowOwnedByCurrentThread(window)) return false;
  if (d->isMinimized()) d->setMinimized(false);
  d->setForeground();
  finishInPlaceLine();
  _out << "[front] " << toUtf8(d->caption()) << std::endl;
  return true;
}

// ---------------------------------------------------------------- drawing

void ConsoleFrontEnd::dialogShown(Dialog&) { _dirty = true; }

void ConsoleFrontEnd::dialogClosed(Dialog& dialog) {
  if (dialog.parentDialog() != nullptr) return;
  finishInPlaceLine();
  _out << "(closed: " << toUtf8(dialog.caption()) << ")" << std::endl;
  _dirty = true;
  if (_progressDirty != nullptr && &_progressDirty->dialog() == &dialog) _progressDirty = nullptr;
}

void ConsoleFrontEnd::dialogChanged(Dialog&, const Control* control) {
  if (control != nullptr && control->kind() == ControlKind::ProgressBar && !_dirty) {
    _progressDirty = static_cast<const ProgressBar*>(control);
    return;
  }
  _dirty = true;
}

void ConsoleFrontEnd::finishInPlaceLine() {
  if (_inPlace) {
    _out << "\n";
    _inPlace = false;
  }
}

void ConsoleFrontEnd::render() {
  _dirty = true;
  renderIfNeeded();
}

void ConsoleFrontEnd::renderIfNeeded() {
  if (_dirty) {
    _dirty = false;
    _progressDirty = nullptr;
    finishInPlaceLine();
    if (_prompt != nullptr) {
      renderPrompt();
    } else if (Dialog* d = activeDialog()) {
      renderDialog(*d, 0);
    }
    _out << std::flush;
    return;
  }
  if (_progressDirty != nullptr) {
    const ProgressBar* p = _progressDirty;
    _progressDirty = nullptr;
    if (!p->dialog().isOpen() || !p->isVisible()) return;
    _out << "\r  [" << p->id() << "] " << bar(*p) << "   " << std::flush;
    _inPlace = true;
  }
}

void ConsoleFrontEnd::renderPrompt() {
  const Prompt& p = *_prompt;
  switch (p.kind) {
    case Prompt::Kind::Box: {
      _out << "== Message box: " << toUtf8(p.box.caption) << " (" << iconName(p.box.type) << ") ==\n";
      std::istringstream lines(toUtf8(p.box.text));
      for (std::string l; std::getline(lines, l);) _out << "  " << l << "\n";
      _out << "  buttons:";
      int def = messageBoxDefault(p.box.type);
      for (int b : messageBoxButtons(p.box.type)) {
        _out << (b == def ? " [" : " ") << buttonName(b) << (b == def ? "]" : "");
      }
      _out << "   (answer <button>)\n";
      break;
    }
    case Prompt::Kind::File: {
      bool save = p.file.mode == FileDialogRequest::Mode::Save;
      _out << "== " << (save ? "Save" : "Open") << " file: " << toUtf8(p.file.title) << " ==\n";
      std::u16string filter = p.file.filter;
      std::replace(filter.begin(), filter.end(), u'\0', u'|');
      if (!filter.empty()) _out << "  filter: " << toUtf8(filter) << "\n";
      if (!p.file.defaultExtension.empty())
        _out << "  default extension: " << toUtf8(p.file.defaultExtension) << "\n";
      if (!p.problem.empty()) _out << "  ! " << toUtf8(p.problem) << "\n";
      _out << "  (file <name>, or file alone to cancel)\n";
      break;
    }
    case Prompt::Kind::Menu: {
      _out << "== Menu ==\n";
      for (const auto& item : p.menu.items()) {
        if (item.separator) {
          _out << "  ----\n";
          continue;
        }
        _out << "  " << pad(std::to_string(item.id), 6) << toUtf8(item.text)
             << (item.enabled ? "" : "  (disabled)") << (item.id == p.menu.defaultItem() ? "  (default)" : "")
             << "\n";
      }
      _out << "  (menu <id>, or menu alone for none)\n";
      break;
    }
  }
}

void ConsoleFrontEnd::renderDialog(Dialog& dialog, int indent) {
  std::string in(static_cast<std::size_t>(indent), ' ');
  if (indent == 0) {
    _out << "== " << toUtf8(dialog.caption()) << " (dialog " << dialog.templateId() << ") ==\n";
  }
  for (const auto& c : dialog.controls()) {
    if (c->isVisible()) renderControl(*c, indent + 2);
  }
  if (auto* sheet = dynamic_cast<PropertySheet*>(&dialog)) {
    _out << in << "  pages:";
    for (int i = 0; i < sheet->pageCount(); ++i) {
      bool active = i == sheet->activeIndex();
      _out << " " << (active ? "*" : "") << (i + 1) << ":" << toUtf8(sheet->pageTitle(i))
           << (active ? "*" : "");
    }
    _out << "   (page <n>)\n";
    if (PropertyPage* page = sheet->activePage()) {
      _out << in << "  -- " << toUtf8(sheet->pageTitle(sheet->activeIndex())) << " --\n";
      renderDialog(*page, indent + 2);
    }
  }
  for (Dialog* child : dialog.childDialogs()) {
    if (child->isVisible() && dynamic_cast<PropertyPage*>(child) == nullptr) renderDialog(*child, indent);
  }
  if (indent == 0) {
    _out << "  focus: " << (dialog.focusId() != 0 ? std::to_string(dialog.focusId()) : std::string("-"))
         << "   enter: " << dialog.defaultButtonId() << "\n";
  }
}

void ConsoleFrontEnd::renderControl(Control& c, int indent) {
  std::string in(static_cast<std::size_t>(indent), ' ');
  std::string head = in + pad("[" + std::to_string(c.id()) + "]", 8) + pad(kindName(c.kind()), 9);
  std::string cont = in + std::string(17, ' ');
  std::string flags = c.isEnabled() ? "" : "  (disabled)";
  switch (c.kind()) {
    case ControlKind::Line:
      _out << head << "----------\n";
      return;
    case ControlKind::GroupBox:
      _out << head << "-- " << toUtf8(c.text()) << " --" << flags << "\n";
      return;
    case ControlKind::Static:
      _out << head << toUtf8(c.text()) << flags << "\n";
      return;
    case ControlKind::Picture: {
      auto& p = static_cast<Picture&>(c);
      _out << head << "#" << p.imageId() << (p.isAnimated() ? " (animated)" : "") << "\n";
      return;
    }
    case ControlKind::Button:
      _out << head << "< " << toUtf8(c.text()) << " >" << flags << "\n";
      return;
    case ControlKind::BitmapButton: {
      auto& b = static_cast<Button&>(c);
      _out << head << "< bitmap";
      for (int id : b.bitmaps()) _out << " #" << id;
      _out << " >" << flags << "\n";
      return;
    }
    case ControlKind::CheckBox:
      _out << head << (static_cast<Button&>(c).isChecked() ? "[x] " : "[ ] ") << toUtf8(c.text()) << flags
           << "\n";
      return;
    case ControlKind::RadioButton:
      _out << head << (static_cast<Button&>(c).isChecked() ? "(o) " : "( ) ") << toUtf8(c.text()) << flags
           << "\n";
      return;
    case ControlKind::Edit: {
      auto& e = static_cast<Edit&>(c);
      std::string more = flags + (e.isReadOnly() ? "  (read-only)" : "");
      if (e.isPassword()) {
        _out << head << "\"" << std::string(e.text().size(), '*') << "\"" << more << "\n";
      } else if (e.isMultiLine()) {
        _out << head << "(lines)" << more << "\n";
        std::string text = toUtf8(e.text());
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);) {
          if (!l.empty() && l.back() == '\r') l.pop_back();
          _out << cont << "| " << l << "\n";
        }
      } else {
        _out << head << quoted(e.text()) << more << "\n";
      }
      return;
    }
    case ControlKind::ComboBox: {
      auto& combo = static_cast<ComboBox&>(c);
      _out << head << quoted(combo.text()) << flags << "\n" << cont << "items:";
      for (int i = 0; i < combo.count(); ++i) {
        _out << " " << i << ":" << toUtf8(combo.itemText(i)) << (i == combo.curSel() ? "*" : "");
      }
      _out << "\n";
      return;
    }
    case ControlKind::ListView: {
      auto& list = static_cast<ListView&>(c);
      _out << head;
      for (int col = 0; col < list.columnCount(); ++col)
        _out << (col ? " | " : "") << toUtf8(list.columnTitle(col));
      if (list.columnCount() == 0) _out << "(list)";
      _out << flags << "\n";
      int first = list.topIndex();
      int last = std::min(list.itemCount(), first + std::max(list.visibleRowCount(), 1));
      if (list.itemCount() > last - first) {
        _out << cont << "(rows " << first << "-" << (last - 1) << " of " << list.itemCount() << ")\n";
      }
      for (int row = first; row < last; ++row) {
        _out << cont << (list.isSelected(row) ? "> " : "  ") << pad(std::to_string(row), 4);
        int state = list.stateImage(row);
        if (state != 0) _out << (state == 2 ? "[x] " : "[ ] ");
        int columns = std::max(list.columnCount(), 1);
        for (int col = 0; col < columns; ++col) _out << (col ? " | " : "") << toUtf8(list.itemText(row, col));
        _out << "\n";
      }
      if (list.itemCount() == 0) _out << cont << "(empty)\n";
      return;
    }
    case ControlKind::TreeView: {
      auto& tree = static_cast<TreeView&>(c);
      _out << head << "(tree)" << flags << "\n";
      auto shown = input::shownTreeItems(tree);
      for (std::size_t i = 0; i < shown.size(); ++i) {
        TreeItem item = shown[i];
        bool hasChildren = tree.firstChild(item) != 0;
        _out << cont << (item == tree.selectedItem() ? "> " : "  ") << pad(std::to_string(i), 4)
             << std::string(static_cast<std::size_t>(tree.depth(item)) * 2, ' ')
             << (hasChildren ? (tree.isExpanded(item) ? "- " : "+ ") : "  ");
        int state = tree.stateImage(item);
        if (state != 0) _out << (state == 2 ? "[x] " : "[ ] ");
        _out << toUtf8(tree.itemText(item)) << "\n";
      }
      if (shown.empty()) _out << cont << "(empty)\n";
      return;
    }
    case ControlKind::ProgressBar:
      _out << head << bar(static_cast<ProgressBar&>(c)) << "\n";
      return;
  }
}

void ConsoleFrontEnd::printHelp() {
  finishInPlaceLine();
  _out << "Commands (ids are the numbers in brackets; items and rows count from 0):\n"
          "  click <id>            press a button, flip a check box, choose a radio button\n"
          "  type <id> <text>      replace the text of an edit (\\n: line break)\n"
          "  select <id> <n>       item n of a combo box, row n of a list, item n of a tree\n"
          "  choose <id> <text>    the combo-box item with this text\n"
          "  also <id> <n>         add row n to the selection of a list\n"
          "  toggle <id> <n>       click the check image of list row n or tree item n\n"
          "  key <id> <key>        press a key in a list or tree (letter, digit, space, up, down)\n"
          "  expand <id> <n>       open tree item n (collapse <id> <n> closes it)\n"
          "  focus <id>            move the focus to a control\n"
          "  page <n>              show page n (from 1) of a property sheet\n"
          "  context [<id>]        the context menu (menu key) on a control or the dialog\n"
          "  system <command>      the window menu: close, minimize or restore\n"
          "  enter | escape | close   the default button, Cancel, the close box\n"
          "  answer <button>       answer the message box (ok, cancel, yes, no, retry, abort, ignore)\n"
          "  file <name> | file    answer the file dialog (alone: Cancel)\n"
          "  menu <id> | menu      choose from the menu (alone: nothing)\n"
          "  keys <text>           move the cursor once per character (key generation)\n"
          "  show | help | quit    draw again, this list, close everything\n";
}

}  // namespace ui
