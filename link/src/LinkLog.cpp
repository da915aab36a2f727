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
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Log(level, "%s", line);
}

std::string bytesToHex(const unsigned char* data, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

}  // namespace qvlink
