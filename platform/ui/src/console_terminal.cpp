// The console front end's terminal: a reader thread that takes keys one by
// one from a terminal (or lines from a pipe) and hands complete lines to the
// UI thread through its message queue.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console_internal.h"
#include "ui/console.h"

namespace ui {

namespace {

// Restores the terminal when the program is interrupted while keys are read one by one.
struct termios gSavedTerminal;
std::atomic<bool> gTerminalChanged{false};

void restoreTerminalOnSignal(int sig) {
  if (gTerminalChanged.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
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
    ::signal(SIGINT, restoreTerminalOnSignal);
    ::signal(SIGTERM, restoreTerminalOnSignal);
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

}  // namespace ui
