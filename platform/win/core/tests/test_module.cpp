// A small module for the loading tests: one export, and a way to ask the
// module for its own path the way a plug-in does.
#include <string>

#include "win/module.h"

extern "C" __attribute__((visibility("default"))) int QVTestAnswer(int x) { return x * 2 + 1; }

extern "C" __attribute__((visibility("default"))) win::HMODULE QVTestOwnModule() {
  return win::ModuleFromAddress(reinterpret_cast<const void*>(&QVTestAnswer));
}
