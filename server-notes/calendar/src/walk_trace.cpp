#include "walk_trace.h"

#include <cstdarg>
#include <cstdio>

#include "win/debug.h"

namespace qvnotes {

void walkTrace(const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  char line[640];
  (void)std::snprintf(line, sizeof line, " [OTACalDoc2] %s\n", message);
  win::OutputDebugStringA(line);
}

}  // namespace qvnotes
