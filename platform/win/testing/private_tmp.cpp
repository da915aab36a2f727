#include "win/testing/private_tmp.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "mount_namespace.h"
#include "qvtest/event_limit.h"

namespace win::testing {
namespace {

// In the child, between fork and exec: system calls only. It joins
// `sharedNamespace` when there is one, else makes its own with the stand-in as /tmp.
[[noreturn]] void enterAndExec(int sharedNamespace, const char* standIn, const char* folder,
                               const char* program, char* const argv[], char* const envp[]) {
  // Exit codes 125 (namespace), 126 (identity) and 127 (folder or exec) tell the failed step apart
  // in the status that finish() returns.
  if (sharedNamespace >= 0) {
    if (::setns(sharedNamespace, CLONE_NEWNS) != 0) ::_exit(125);
  } else if (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(standIn, "/tmp", nullptr, MS_BIND, nullptr) != 0) {
    ::_exit(125);
  }
  const gid_t group = PrivateTmp::kUser;
  // The groups are dropped and the group set while still root: once setuid gives up root, neither
  // call is allowed.
  if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(PrivateTmp::kUser) != 0) ::_exit(126);
  if (::chdir(folder) != 0) ::_exit(127);
  ::execve(program, argv, envp);
  ::_exit(127);
}

}  // namespace

std::string PrivateTmp::unavailable() {
  // Root is checked first; the namespace check forks a child to try one.
  if (::geteuid() != 0) return "needs root, to run a program as another user";
  return mountNamespaceUnavailable("needs mount namespaces, to give a program a /tmp of its own");
}

PrivateTmp::PrivateTmp() {
  // mkdtemp makes the folder 0700, which kUser could not write to; 01777 with the sticky bit, as
  // on /tmp.
  if (::chmod(path().c_str(), 01777) != 0) throw std::runtime_error("cannot open up " + path().string());
}

PrivateTmp::PrivateTmp(const Full& full) : PrivateTmp() {
  // Each bound folder is made on the test's disk, owned by kUser, so that the bind mount below has
  // a source.
  for (const std::string& name : full.bound) (void)ownFolder(name);
  // Everything the holder needs, made before the fork: after it, system calls only.
  const std::size_t inodes = 1 + full.bound.size() + full.made.size() + full.spareInodes;
  const std::string options = "mode=1777,size=1m,nr_inodes=" + std::to_string(inodes);
  // Made in a folder of the stand-in, with the bound folders, then moved
  // onto /tmp: the stand-in may lie in the /tmp it covers.
  const std::filesystem::path stagingFolder = path() / ".staging";
  const std::string staging = stagingFolder.string();
  // The staging folder must be new: an existing one makes this throw.
  if (::mkdir(staging.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + staging);
  std::vector<std::string> sources;
  std::vector<std::string> targets;
  for (const std::string& name : full.bound) {
    sources.push_back((path() / name).string());
    targets.push_back((stagingFolder / name).string());
  }
  std::vector<std::string> made;
  for (const std::string& name : full.made) made.push_back((stagingFolder / name).string());

  // `ready` carries one byte once the holder has set everything up; `hold` is never written, and
  // the holder reads it until the test closes its end. O_CLOEXEC keeps both ends out of the
  // programs that start() runs, so closing `_hold` is enough to end the holder.
  int ready[2];
  int hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  _holder = ::fork();
  if (_holder == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // `step` counts through the setup and becomes the holder's exit status on failure, which the
    // constructor puts into its error message.
    int step = 1;
    bool ok = ::unshare(CLONE_NEWNS) == 0 &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("tmpfs", staging.c_str(), "tmpfs", 0, options.c_str()) == 0;
    for (std::size_t i = 0; ok && i < targets.size(); ++i, ++step)
      ok = ::mkdir(targets[i].c_str(), 0700) == 0 &&
           ::mount(sources[i].c_str(), targets[i].c_str(), nullptr, MS_BIND, nullptr) == 0;
    for (std::size_t i = 0; ok && i < made.size(); ++i, ++step)
      ok = ::mkdir(made[i].c_str(), 0700) == 0 && ::chown(made[i].c_str(), kUser, kUser) == 0;
    // Moving the staged file system onto /tmp takes the bind mounts on it along.
    if (ok) ok = ::mount(staging.c_str(), "/tmp", nullptr, MS_MOVE, nullptr) == 0;
    ++step;
    // Made read-only only after the folders are in place, since mkdir would fail afterwards.
    if (ok && full.readOnly) ok = ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    if (!ok) ::_exit(step);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(100);
    char ignored = 0;
    // Blocks until the test closes `_hold` (end of file); PR_SET_PDEATHSIG kills the holder if the
    // test dies first.
    while (::read(hold[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  _hold = hold[1];
  char byte = 0;
  ssize_t n = 0;
  // n is 1 when the holder is ready; 0 means it ended without writing, as every write end of
  // `ready` is then closed.
  while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  // On a failed fork `status` stays 0, and the message says step 0.
  if (_holder < 0 || n != 1) {
    int status = 0;
    if (_holder > 0) (void)::waitpid(_holder, &status, 0);
    throw std::runtime_error("cannot set up the small /tmp (step " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  }
  // The namespace is reached through /proc while the holder lives; this descriptor is what
  // children pass to setns.
  _namespace = ::open(("/proc/" + std::to_string(_holder) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
  if (_namespace < 0) throw std::runtime_error("cannot open the namespace of the small /tmp");
}

// `_hold` must be closed before waiting, or the holder would keep blocking in read and waitpid
// would never return.
PrivateTmp::~PrivateTmp() {
  if (_namespace >= 0) ::close(_namespace);
  if (_hold >= 0) ::close(_hold);
  int status = 0;
  while (_holder > 0 && ::waitpid(_holder, &status, 0) < 0 && errno == EINTR) {
  }
}

void PrivateTmp::plantFolder(const std::string& name, uid_t owner) const {
  const std::string at = (path() / name).string();
  if (::mkdir(at.c_str(), 0700) != 0 || ::chown(at.c_str(), owner, owner) != 0)
    throw std::runtime_error("cannot make " + at + ": " + std::strerror(errno));
}

void PrivateTmp::plantLink(const std::string& name, const std::string& target, uid_t owner) const {
  const std::string at = (path() / name).string();
  // The link points at the name as the programs see it; lchown gives the link itself, not its
  // target, to `owner`.
  if (::symlink(("/tmp/" + target).c_str(), at.c_str()) != 0 || ::lchown(at.c_str(), owner, owner) != 0)
    throw std::runtime_error("cannot make " + at + ": " + std::strerror(errno));
}

std::string PrivateTmp::ownFolder(const std::string& name) const {
  // Owned by kUser, and reported by its name under /tmp rather than its path on the test's disk.
  plantFolder(name, kUser);
  return "/tmp/" + name;
}

PrivateTmp::Child PrivateTmp::start(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment,
                                    const std::string& folder) const {
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argStrings.size() + 1);
  for (std::string& argument : argStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = environment;
  std::vector<char*> envp;
  envp.reserve(envStrings.size() + 1);
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string standIn = path().string();

  int input[2];
  int output[2];
  // dup2 clears close-on-exec on descriptors 0, 1 and 2, so only those pipe ends survive exec in
  // the program.
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    enterAndExec(_namespace, standIn.c_str(), folder.c_str(), program.c_str(), argv.data(), envp.data());
  }
  ::close(input[0]);
  ::close(output[1]);
  // Both ends this side still holds are closed before throwing, so a failed fork leaks no
  // descriptor.
  if (pid < 0) {
    ::close(input[1]);
    ::close(output[0]);
    throw std::runtime_error("cannot fork");
  }
  return {pid, input[1], output[0]};
}

PrivateTmp::Child::Child(Child&& other) noexcept
    : _pid(other._pid), _input(other._input), _output(other._output), _text(std::move(other._text)) {
  // The source is left with -1 everywhere, so its destructor neither finishes nor closes anything.
  other._pid = other._input = other._output = -1;
}

PrivateTmp::Child::~Child() {
  // A child still running when dropped is finished, which reaps it and at worst kills it after the
  // deadline.
  if (_pid > 0) (void)finish();
}

bool PrivateTmp::Child::readMore(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (_output < 0) return false;
    // The time left is worked out again on each round, so retries after EINTR do not stretch the
    // deadline; rounded up, and never below 0, which makes poll return at once.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{_output, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[4096];
    const ssize_t n = _output < 0 ? 0 : ::read(_output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is the end of the output; one chunk is appended per call, and true means more
    // may follow.
    if (n <= 0) return false;
    _text.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

bool PrivateTmp::Child::readUntil(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + qvtest::kLostEventLimit;
  // The whole text is searched each time, so `text` split across two reads is still found.
  while (_text.find(text) == std::string::npos) {
    if (!readMore(deadline)) return false;
  }
  return true;
}

int PrivateTmp::Child::finish() {
  // Closing its input gives the program end of file, which many programs need in order to exit.
  if (_input >= 0) ::close(_input);
  _input = -1;
  const auto deadline = std::chrono::steady_clock::now() + qvtest::kLostEventLimit;
  while (readMore(deadline)) {
  }
  // The loop ends either at the end of the output or at the deadline; only when the deadline has
  // passed is the program taken as hung.
  if (_output >= 0 && _pid > 0 && std::chrono::steady_clock::now() >= deadline) {
    // Its output did not end: it hangs (or left something behind that holds
    // its output open). Ended here, so that the test fails rather than hangs.
    (void)::kill(_pid, SIGKILL);
    _text += "\n[did not end within " + std::to_string(qvtest::kLostEventLimit.count()) + " s; killed]\n";
  }
  if (_output >= 0) ::close(_output);
  _output = -1;
  int status = 0;
  // A second call finds `_pid` at -1, does not wait and returns 0.
  while (_pid > 0 && ::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
  }
  _pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace win::testing
