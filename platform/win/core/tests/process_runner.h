// Runs the helper program next to the test executable.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "win/paths.h"

extern char** environ;

namespace qvtest {

inline std::string helperPath() { return win::ProgramFolder() + "win_core_test_helper"; }

// Starts the helper with a pipe to its standard input and one from its
// standard output.
struct Child {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;

  static Child start(const std::vector<std::string>& args) {
    int in[2], out[2];
    Child child;
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string path = helperPath();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::posix_spawn(&child.pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child.toChild = in[1];
    child.fromChild = out[0];
    return child;
  }

  std::string readLine() const {
    std::string line;
    char c;
    while (::read(fromChild, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Closes its input (which tells a holding helper to end) and returns the
  // exit status.
  int finish() {
    if (toChild >= 0) ::close(toChild);
    if (fromChild >= 0) ::close(fromChild);
    toChild = fromChild = -1;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
  }
};

inline int runHelper(const std::vector<std::string>& args) { return Child::start(args).finish(); }

}  // namespace qvtest
