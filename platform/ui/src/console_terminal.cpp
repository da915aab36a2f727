// The console front end's terminal: a reader thread that takes keys one by
// one from a terminal (or lines from a pipe) and hands complete lines to the
// UI thread through its message queue.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console_internal.h"
#include "ui/console.h"

namespace ui {

namespace {

constexpr unsigned char kEsc = 0x1B;
// How long a lone ESC waits for the rest of a key's sequence before it counts as Escape.
constexpr int kEscapeWaitMs = 50;

// Restores the terminal when the program is interrupted while keys are read one by one.
struct termios gSavedTerminal;
std::atomic<int> gTerminalFd{-1};

void restoreTerminalOnSignal(int sig) {
  int fd = gTerminalFd.exchange(-1);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gSavedTerminal);
  (void)::signal(sig, SIG_DFL);
  (void)::raise(sig);
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

using console::kWake;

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

void ConsoleFrontEnd::deliverLine(std::string line, bool ended) {
  {
    std::lock_guard guard(_linesLock);
    if (!ended) _lines.push_back(std::move(line));
    _linesEnded = _linesEnded || ended;
  }
  win::PostMessageW(_hwnd, kWake, 0, 0);
}

void ConsoleFrontEnd::readerLoop(int fd) {
  bool tty = ::isatty(fd) != 0;
  termios saved{};
  if (tty && ::tcgetattr(fd, &saved) == 0) {
    // Keys one by one: the line is edited here, and while randomness is
    // collected each key moves the cursor with its own timing.
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gSavedTerminal = saved;
    gTerminalFd = fd;
    (void)::signal(SIGINT, restoreTerminalOnSignal);
    (void)::signal(SIGTERM, restoreTerminalOnSignal);
    ::tcsetattr(fd, TCSANOW, &raw);
  } else {
    tty = false;
  }
  _terminal = tty;
  // The line being typed is drawn on the terminal it comes from.
  int echoFd = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? STDOUT_FILENO : fd;
  bool randomEscape = false;  // a lone ESC typed while collecting randomness
  std::string pipeLine;
  char buffer[256];
  bool reading = true;
  while (reading) {
    int timeout = -1;
    if (tty) {
      std::lock_guard guard(_linesLock);
      if (randomEscape || _editor.escapePending()) timeout = kEscapeWaitMs;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {_stopPipe[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Nothing followed the ESC: it was the Escape key.
      if (randomEscape) {
        randomEscape = false;
        deliverLine("escape", false);
      } else {
        std::lock_guard guard(_linesLock);
        _editor.escapeTimedOut();
      }
      continue;
    }
    if (fds[1].revents != 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (!pipeLine.empty()) deliverLine(std::move(pipeLine), false);
      deliverLine({}, true);
      break;
    }
    for (ssize_t i = 0; i < n && reading; ++i) {
      auto byte = static_cast<unsigned char>(buffer[i]);
      if (tty) {
        reading = takeKey(byte, echoFd, randomEscape);
      } else if (byte == '\n') {
        deliverLine(std::move(pipeLine), false);
        pipeLine.clear();
      } else if (byte != '\r') {
        pipeLine.push_back(static_cast<char>(byte));
      }
    }
  }
  if (tty && gTerminalFd.exchange(-1) >= 0) ::tcsetattr(fd, TCSANOW, &saved);
  _terminal = false;
}

bool ConsoleFrontEnd::takeKey(unsigned char byte, int echoFd, bool& randomEscape) {
  if (_collecting) {
    // Keys typed for the randomness never reach the command line.
    _cursor.keyPressed(byte);
    randomEscape = byte == kEsc;
    return true;
  }
  randomEscape = false;
  std::unique_lock lock(_linesLock);
  switch (_editor.feed(byte)) {
    case LineEditor::Result::Pending:
      return true;
    case LineEditor::Result::Editing:
      if (_promptShown) writeAll(echoFd, _editor.redraw("> "));
      return true;
    case LineEditor::Result::Line:
      if (_promptShown) {
        writeAll(echoFd, _editor.redraw("> ") + "\r\n");
        _promptShown = false;
      }
      _lines.push_back(_editor.takeLine());
      break;
    case LineEditor::Result::EndOfInput:
      if (_promptShown) {
        writeAll(echoFd, "\r\n");
        _promptShown = false;
      }
      _linesEnded = true;
      break;
  }
  bool more = !_linesEnded;
  lock.unlock();
  win::PostMessageW(_hwnd, kWake, 0, 0);
  return more;
}

void ConsoleFrontEnd::takeTerminalLines() {
  std::lock_guard guard(_linesLock);
  while (!_lines.empty()) {
    _commands.push_back(Command{std::move(_lines.front()), 0});
    _lines.pop_front();
  }
  if (_linesEnded) _inputEnded = true;
}

}  // namespace ui
