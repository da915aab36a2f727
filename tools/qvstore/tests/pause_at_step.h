// For a test's child process, before it runs qvstore: stop it at a chosen
// step (pause_at_step.cpp, preloaded), "renameat2 before 1" say. The parent
// sees the stop with waitpid(WUNTRACED): an event, however busy the machine.
#pragma once

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "preload.h"

namespace qvstore_test {

inline void pauseChildAt(const std::string& step) {
  // In a process group of its own: the system ends every stopped process of
  // a group the moment that group loses its last tie to the session (the
  // shell that started the tests ends, say), with SIGHUP, which would end
  // the program at its step as if the test had.
  (void)::setpgid(0, 0);
  // Ended as a user's Ctrl-C or closed terminal would end it, even when the
  // tests run in the background of a shell, which ignores SIGINT for them.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    (void)std::signal(signal, SIG_DFL);
    sigaddset(&ending, signal);
  }
  (void)::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  ::setenv("QV_PAUSE_AT", step.c_str(), 1);
  preloadInChild("qvstore_pause_at_step.so");
}

}  // namespace qvstore_test
