// One running program per user. The first instance holds a named mutex for
// its whole life; a later one finds the mutex taken, asks the running
// instance's main window (through the registered message) to come to the
// front, and ends. Where the mutex cannot be made at all, nothing tells
// whether another instance runs: the program cannot start, and says why.
#pragma once

#include <string>

#include "win/handle.h"

namespace qvconfig {

class SingleInstance {
 public:
  enum class Outcome {
    onlyInstance,
    anotherRuns,  // it has been asked to come to the front
    cannotTell,   // the mutex could not be made; failure() says why
  };

  Outcome checkSingleInstance(const std::string& mutexName, const std::u16string& messageName);
  // What kept the mutex from being made, and how to mend it.
  [[nodiscard]] const std::string& failure() const { return _failure; }

 private:
  win::UniqueHandle _mutex;
  std::string _failure;
};

}  // namespace qvconfig
