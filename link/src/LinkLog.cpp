#include "LinkLog.h"

#include <cstdarg>
#include <cstdio>

#include "qvlog/Log.h"

// Weak: the link keeps working (silently) in a process without the logging
// library, as in its unit tests.
#pragma weak Log

namespace qvlink {

void linkLog(int level, const char* format, ...) {
  if (&Log == nullptr) return;
  char line[4096];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Log(level, "%s", line);
}

}  // namespace qvlink
