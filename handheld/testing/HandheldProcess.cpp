#include "HandheldProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "StateFile.h"

extern char** environ;

namespace qvhandheld::testing {

std::string HandheldProcess::programPath() {
  const char* bin = std::getenv("QV_BIN_DIR");
  return std::string(bin ? bin : ".") + "/qvhandheld";
}

HandheldProcess::HandheldProcess(const nlohmann::json& profile) {
  _socketPath = _folder + "/handheld.sock";
  _statePath = _folder + "/state.json";
  _profilePath = _folder + "/profile.json";
  setProfile(profile);
}

HandheldProcess::~HandheldProcess() { stop(); }

void HandheldProcess::setProfile(const nlohmann::json& profile) {
  std::ofstream(_profilePath) << profile.dump(2);
}

bool HandheldProcess::start() {
  if (_pid > 0) return true;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  std::string program = programPath();
  std::vector<std::string> args{program,   "run",      "--socket",  _socketPath,
                                "--state", _statePath, "--profile", _profilePath};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    _pid = -1;
    ::close(pipeFds[0]);
    _output = "cannot start " + program;
    return false;
  }
  _stdout = pipeFds[0];
  _output.clear();
  // Wait for the line that says it listens.
  while (_output.find("listening on") == std::string::npos || _output.back() != '\n') {
    pollfd fd{_stdout, POLLIN, 0};
    // Bounds a handheld that never comes up, so a broken build fails instead of hanging.
    if (::poll(&fd, 1, static_cast<int>(qvtest::kLostEventLimitMs)) <= 0) break;
    char buffer[512];
    ssize_t n = ::read(_stdout, buffer, sizeof buffer);
    if (n <= 0) break;
    _output.append(buffer, static_cast<std::size_t>(n));
  }
  if (_output.find("listening on") == std::string::npos) {
    stop();
    return false;
  }
  return true;
}

bool HandheldProcess::waitForOutput(const std::string& text, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (_output.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (_stdout < 0 || left <= 0) return false;
    pollfd fd{_stdout, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[512];
    const ssize_t n = ::read(_stdout, buffer, sizeof buffer);
    if (n <= 0) return false;
    _output.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool HandheldProcess::limitFileSize(std::optional<std::uint64_t> bytes) const {
  if (_pid <= 0) return false;
  // The soft limit only: one that any user may lift again.
  rlimit limit{};
  if (::prlimit(_pid, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
  limit.rlim_cur = bytes ? std::min(static_cast<rlim_t>(*bytes), limit.rlim_max) : limit.rlim_max;
  return ::prlimit(_pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

bool HandheldProcess::paused() const {
  if (_pid <= 0) return false;
  siginfo_t info{};
  // WNOWAIT: the stop is only looked at, and an exit is left to reap().
  if (::waitid(P_PID, static_cast<id_t>(_pid), &info, WSTOPPED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == _pid && info.si_code == CLD_STOPPED;
}

void HandheldProcess::resume() const {
  if (_pid > 0) ::kill(_pid, SIGCONT);
}

bool HandheldProcess::pause() const {
  if (_pid <= 0 || ::kill(_pid, SIGSTOP) != 0) return false;
  // The signal is only pending until the process takes it: wait for the stop
  // itself (or an exit, left to reap()).
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(_pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return false;
  }
  return info.si_code == CLD_STOPPED;
}

int HandheldProcess::stop() {
  if (_pid <= 0) return -1;
  // A paused handheld is continued first, so that it can take the SIGTERM.
  // Never after it: a signal that reaches the handheld as it ends can land in
  // the leak checker's stop of its threads (sanitizer builds) and hang the exit.
  resume();
  ::kill(_pid, SIGTERM);
  reap();
  return WIFEXITED(_status) ? WEXITSTATUS(_status) : -1;
}

int HandheldProcess::kill() {
  if (_pid <= 0) return -1;
  ::kill(_pid, SIGKILL);
  reap();
  return WIFSIGNALED(_status) ? WTERMSIG(_status) : -1;
}

void HandheldProcess::reap() {
  _status = 0;
  while (::waitpid(_pid, &_status, 0) < 0 && errno == EINTR) {
  }
  _pid = -1;
  if (_stdout >= 0) {
    char buffer[512];
    ssize_t n;
    while ((n = ::read(_stdout, buffer, sizeof buffer)) > 0)
      _output.append(buffer, static_cast<std::size_t>(n));
    ::close(_stdout);
    _stdout = -1;
  }
}

void HandheldProcess::unplug() const {
  if (_pid > 0) ::kill(_pid, SIGUSR1);
}

nlohmann::json HandheldProcess::state() const {
  std::string error;
  auto state = qvhandheld::loadState(_statePath, error);
  return state ? std::move(*state) : nlohmann::json(nullptr);
}

std::string HandheldProcess::show() const {
  std::string command = programPath() + " show --state '" + _statePath + "' 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace qvhandheld::testing
