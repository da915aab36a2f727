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
#include <utility>

#include "console_internal.h"
#include "ui/console.h"

namespace ui {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCtrlC = 0x03;
// How long a lone ESC waits for the rest of a key's sequence before it counts as Escape.
constexpr int kEscapeWaitMs = 50;

// The terminal as the user had it and as the reader needs it, for the signal
// handlers: a stop puts the user's modes back, a continue takes the reader's
// again, so that line editing survives Ctrl-Z and fg.
struct termios gSavedTerminal;
struct termios gRawTerminal;
std::atomic<int> gTerminalFd{-1};
// The write end of the reader's signal pipe: the handlers tell the reader
// thread what happened ('C' continued, 'I' interrupted) with one byte.
std::atomic<int> gSignalFd{-1};

struct SavedHandlers {
  struct sigaction interrupt {};
  struct sigaction terminate {};
  struct sigaction stop {};
  struct sigaction resume {};
} gPrevious;

void tellReader(char what) {
  int fd = gSignalFd.load();
  if (fd >= 0) [[maybe_unused]]
    auto written = ::write(fd, &what, 1);
}

// Only a program in the terminal's foreground may change its modes (a
// background one would be stopped for trying); a descriptor that is not the
// controlling terminal has no foreground to check.
bool mayChangeModes(int fd) {
  pid_t foreground = ::tcgetpgrp(fd);
  return foreground < 0 || foreground == ::getpgrp();
}

void restoreTerminalOnSignal(int sig) {
  int fd = gTerminalFd.exchange(-1);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gSavedTerminal);
  (void)::signal(sig, SIG_DFL);
  (void)::raise(sig);
}

void onInterrupt(int) {
  int saved = errno;
  tellReader('I');
  errno = saved;
}

void takeTerminalBack() {
  int fd = gTerminalFd.load();
  if (fd >= 0 && mayChangeModes(fd)) ::tcsetattr(fd, TCSANOW, &gRawTerminal);
  tellReader('C');
}

void onContinue(int) {
  int saved = errno;
  takeTerminalBack();
  errno = saved;
}

void onStop(int);

void install(int sig, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, previous);
}

// Ctrl-Z: the user's modes back, then the stop itself (the handler resets to
// the default action and the signal is not held back, so raising it stops
// the process here). Once continued, or when no shell could continue it (the
// system drops the stop of a process group that no shell owns), the
// terminal is taken back.
void onStop(int) {
  int saved = errno;
  int fd = gTerminalFd.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gSavedTerminal);
  (void)::raise(SIGTSTP);
  install(SIGTSTP, onStop, SA_RESTART | SA_RESETHAND | SA_NODEFER, nullptr);
  takeTerminalBack();
  errno = saved;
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
  if (::pipe2(_stopPipe, O_CLOEXEC) != 0) return;
  if (::pipe2(_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(_stopPipe[0]);
    ::close(_stopPipe[1]);
    return;
  }
  gSignalFd = _signalPipe[1];
  // A terminal is taken key by key before anything is drawn on it: the line
  // is edited here, and while randomness is collected each key moves the
  // cursor with its own timing. Ctrl-C reaches the line editor as a key (it
  // clears the line); Ctrl-Z still stops the program.
  termios saved{};
  if (::isatty(fd) != 0 && ::tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    gSavedTerminal = saved;
    gRawTerminal = raw;
    gTerminalFd = fd;
    install(SIGTERM, restoreTerminalOnSignal, 0, &gPrevious.terminate);
    install(SIGTSTP, onStop, SA_RESTART | SA_RESETHAND | SA_NODEFER, &gPrevious.stop);
    install(SIGCONT, onContinue, SA_RESTART, &gPrevious.resume);
    ::tcsetattr(fd, TCSANOW, &raw);
    _terminal = true;
  }
  // An interrupt closes the program through its own close steps rather than
  // killing it with unsaved work (typed at the terminal, Ctrl-C only clears the line).
  install(SIGINT, onInterrupt, SA_RESTART, &gPrevious.interrupt);
  _reading = true;
  _reader = std::thread([this, fd] { readerLoop(fd); });
}

void ConsoleFrontEnd::stopReading() {
  if (!_reading) return;
  char stop = 1;
  [[maybe_unused]] auto written = ::write(_stopPipe[1], &stop, 1);
  _reader.join();
  ::sigaction(SIGINT, &gPrevious.interrupt, nullptr);
  gSignalFd = -1;
  for (int* pipe : {_stopPipe, _signalPipe}) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    pipe[0] = pipe[1] = -1;
  }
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
  const bool tty = _terminal;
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
    pollfd fds[3] = {{fd, POLLIN, 0}, {_stopPipe[0], POLLIN, 0}, {_signalPipe[0], POLLIN, 0}};
    int ready = ::poll(fds, 3, timeout);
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
    if (fds[2].revents != 0) {
      char signals[16];
      ssize_t count = ::read(_signalPipe[0], signals, sizeof signals);
      for (ssize_t i = 0; i < count; ++i) takeSignal(signals[i], tty ? fd : -1, echoFd);
      if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    }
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
    if (tty) echoTypedKeys(echoFd);
  }
  if (tty) {
    ::sigaction(SIGTERM, &gPrevious.terminate, nullptr);
    ::sigaction(SIGTSTP, &gPrevious.stop, nullptr);
    ::sigaction(SIGCONT, &gPrevious.resume, nullptr);
    if (gTerminalFd.exchange(-1) >= 0) ::tcsetattr(fd, TCSANOW, &gSavedTerminal);
  }
  _terminal = false;
}

void ConsoleFrontEnd::takeSignal(char what, int fd, int echoFd) {
  if (what == 'C') {
    // Continued after a stop: the modes were taken again by the handler
    // (or, for a program continued in the background, now that it is read);
    // the line being typed comes back.
    if (fd >= 0 && mayChangeModes(fd)) ::tcsetattr(fd, TCSANOW, &gRawTerminal);
    std::lock_guard guard(_linesLock);
    if (_promptShown) writeAll(echoFd, _editor.redraw("> "));
    return;
  }
  if (what == 'I') {
    {
      std::lock_guard guard(_linesLock);
      _interrupted = true;
    }
    win::PostMessageW(_hwnd, kWake, 0, 0);
  }
}

// The line as it now stands, drawn over what the terminal shows of it: only
// what changed is written.
void ConsoleFrontEnd::echoTypedKeys(int echoFd) {
  std::lock_guard guard(_linesLock);
  if (!std::exchange(_echoPending, false)) return;
  if (_promptShown) writeAll(echoFd, _editor.update("> "));
}

bool ConsoleFrontEnd::takeKey(unsigned char byte, int echoFd, bool& randomEscape) {
  if (_keysToRandomness) {
    // Keys typed for the randomness never reach the command line; Ctrl-C
    // cancels like Esc.
    if (byte == kCtrlC) {
      randomEscape = false;
      deliverLine("escape", false);
      return true;
    }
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
      _echoPending = true;  // drawn by echoTypedKeys once the read's bytes are taken
      return true;
    case LineEditor::Result::Line:
      if (_promptShown) {
        writeAll(echoFd, _editor.update("> ") + "\r\n");
        _promptShown = false;
      }
      _lines.push_back(_editor.takeLine());
      break;
    case LineEditor::Result::TooLong:
      // Refused whole: a value cut to what fitted must not be stored.
      if (_promptShown) {
        writeAll(echoFd, _editor.update("> ") + "\r\n");
        _promptShown = false;
      }
      _editor.clear();
      _lineRefused = true;
      break;
    case LineEditor::Result::Cleared:
      // As in other shells: the line is dropped and a fresh prompt follows.
      if (_promptShown) writeAll(echoFd, "^C\r\n" + _editor.redraw("> "));
      return true;
    case LineEditor::Result::Interrupt:
      // Nothing to drop: Ctrl-C is the interrupt it is elsewhere, and the
      // program is told what it does with it.
      if (_promptShown) {
        writeAll(echoFd, "^C\r\n");
        _promptShown = false;
      }
      _interrupted = true;
      break;
    case LineEditor::Result::EndOfInput:
      // Ctrl-D on a terminal asks to close; the terminal can still answer
      // the program's questions on the way.
      if (_promptShown) {
        writeAll(echoFd, "\r\n");
        _promptShown = false;
      }
      _closeAsked = true;
      break;
  }
  bool more = !_linesEnded;
  lock.unlock();
  win::PostMessageW(_hwnd, kWake, 0, 0);
  return more;
}

bool ConsoleFrontEnd::takeTerminalLines() {
  bool closeAsked = false;
  bool interrupted = false;
  bool refused = false;
  {
    std::lock_guard guard(_linesLock);
    while (!_lines.empty()) {
      _commands.push_back(Command{std::move(_lines.front()), 0});
      _lines.pop_front();
    }
    if (_linesEnded) _inputEnded = true;
    closeAsked = std::exchange(_closeAsked, false);
    interrupted = std::exchange(_interrupted, false);
    refused = std::exchange(_lineRefused, false);
  }
  if (refused) {
    startOutput();
    _out << "! the line was longer than " << LineEditor::kMaxLine
         << " bytes and was not run (nothing was changed)" << std::endl;
  }
  // An interrupt while a question waits, the close's own question too, is
  // refused as quit is: quitting past it would lose what it asks about. A
  // program that does not answer is still ended by SIGTERM or its terminal's hang-up.
  if (interrupted) return closeProgram("interrupted");
  if (closeAsked) return closeProgram(nullptr);
  return false;
}

}  // namespace ui
