/*
 * Runs QVConfig with a pseudo-terminal as its controlling terminal and keeps everything it prints
 * in a screen string. A drain thread fills that string while the test types keys straight to the
 * master side. screen copies the string under the mutex, and the waiting helpers poll a condition
 * every 10 ms until it holds or their limit passes. finish reaps the child and then sets _ended,
 * which lets the drain thread report, at the next hang-up with nothing left to read, that all
 * output is in. The destructor kills a child that is still running and stops the drain thread.
 */
#include "program_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace qve2e {

namespace {

// The condition is checked at least once, even with a zero limit, and false comes only after the
// deadline has passed. A 2 s limit allows about 200 checks.
bool within(std::chrono::seconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

bool eventually(const std::function<bool()>& condition) { return within(qvtest::kLostEventLimit, condition); }

ProgramAtTerminal::ProgramAtTerminal(const ProgramWorld& world, const std::filesystem::path& startFolder) {
  // O_NOCTTY keeps the terminal from becoming the test process's own; the child claims it after
  // setsid.
  _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return;
  }
  // Everything the child needs is prepared before the fork.
  const std::string slaveName = ::ptsname(_master);
  std::vector<std::string> environment = world.programEnvironment(startFolder);
  environment.emplace_back("TERM=xterm");
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  // envp points into the strings of environment, which stay alive across the fork and the execve.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = (world.programFolder() / "QVConfig").string();
  const std::string folder = startFolder.string();
  char arg0[] = "QVConfig";
  char* argv[] = {arg0, nullptr};

  // In the child only system calls and _exit run, all on data prepared beforehand.
  _pid = ::fork();
  if (_pid == 0) {
    // A session of its own, the terminal its controlling one, as a shell would start it.
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    // Exit code 126 means setup in the child failed and 127 means execve failed; finish passes
    // these on as the exit code.
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 ||
        ::dup2(slave, 2) < 0 || ::chdir(folder.c_str()) != 0)
      ::_exit(126);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (_pid < 0) {
    ADD_FAILURE() << "cannot start QVConfig";
    return;
  }
  // A 20 ms poll timeout lets the thread see _stop soon even when the program prints nothing.
  _drain = std::thread([this] {
    char buffer[4096];
    while (!_stop) {
      pollfd fd{_master, POLLIN, 0};
      if (::poll(&fd, 1, 20) < 0) return;
      if ((fd.revents & POLLIN) == 0) {
        // poll keeps reporting a hang-up at once, so the sleep keeps this loop from spinning.
        if ((fd.revents & (POLLHUP | POLLERR)) != 0) {
          // Hung up with nothing left to read: once the program has ended,
          // everything it drew is on the screen.
          if (_ended) _allRead = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        continue;
      }
      const ssize_t n = ::read(_master, buffer, sizeof buffer);
      // Reads that fail, such as after the slave side closes, are skipped, and the loop goes on
      // until _stop.
      if (n <= 0) continue;
      std::lock_guard guard(_lock);
      _screen.append(buffer, static_cast<std::size_t>(n));
    }
  });
}

ProgramAtTerminal::~ProgramAtTerminal() {
  if (_pid > 0) {
    ::kill(_pid, SIGKILL);
    (void)::waitpid(_pid, nullptr, 0);
  }
  // _stop is set only after the child is reaped, so the drain keeps reading until then.
  _stop = true;
  if (_drain.joinable()) _drain.join();
  if (_master >= 0) ::close(_master);
}

void ProgramAtTerminal::type(const std::string& keys) const {
  // All keys go in one write; a short write fails the test.
  ASSERT_EQ(::write(_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void ProgramAtTerminal::signal(int number) const {
  ASSERT_GT(_pid, 0);
  ASSERT_EQ(::kill(_pid, number), 0);
}

std::string ProgramAtTerminal::screen() const {
  std::lock_guard guard(_lock);
  return _screen;
}

bool ProgramAtTerminal::promptAfter(const std::string& text, std::chrono::seconds limit) const {
  return within(limit, [&] {
    const std::string now = screen();
    const auto at = now.rfind(text);
    // The prompt must appear after the last occurrence of text: a carriage return, "> " and the
    // erase-to-end-of-line escape.
    return at != std::string::npos && now.find("\r> \x1b[K", at) != std::string::npos;
  });
}

bool ProgramAtTerminal::shows(const std::string& text, std::chrono::seconds limit) const {
  return within(limit, [&] { return screen().find(text) != std::string::npos; });
}

int ProgramAtTerminal::finish(std::chrono::seconds limit) {
  if (_pid <= 0) return -1;
  int status = 0;
  // WNOHANG lets within enforce the limit instead of blocking in waitpid.
  const bool ended = within(limit, [&] { return ::waitpid(_pid, &status, WNOHANG) == _pid; });
  if (!ended) {
    ADD_FAILURE() << "QVConfig did not end within " << limit.count() << " s; killed";
    ::kill(_pid, SIGKILL);
    (void)::waitpid(_pid, &status, 0);
  }
  _pid = -1;
  // _ended is set only after the reap, so a hang-up seen earlier never counts as all output read.
  _ended = true;
  if (!within(limit, [&] { return _allRead.load(); }))
    ADD_FAILURE() << "what QVConfig drew last was never read";
  // A child that had to be killed gives -1 even though waitpid reported a status for it.
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qve2e
