// One running program per user. The first instance holds a named mutex for
// its whole life; a later one finds the mutex taken, asks the running
// instance's main window (through the registered message) to come to the
// front, and ends.
#pragma once

#include <string>

#include "win/handle.h"

namespace qvconfig {

class SingleInstance {
 public:
  // True when another instance runs (it has been asked to come to the front).
  bool checkSingleInstance(const std::string& mutexName, const std::u16string& messageName);

 private:
  win::UniqueHandle _mutex;
};

}  // namespace qvconfig
