#include "walk_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "win/debug.h"

namespace qvnotes {

void walkTrace(const char* format, ...) {
  // Tens of lines an entry: not formatted when no debugger output is wanted.
  if (!win::IsDebuggerPresent()) return;
  // The message is formatted once, straight after the prefix: at most 511
  // characters of it, then the line end.
  static constexpr char kPrefix[] = " [OTACalDoc2] ";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  constexpr std::size_t kMessage = 512;
  char line[kPrefixLength + kMessage + 1];
  std::memcpy(line, kPrefix, kPrefixLength);
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(line + kPrefixLength, kMessage, format, args);
  va_end(args);
  std::size_t length = kPrefixLength;
  if (written > 0) length += std::min<std::size_t>(static_cast<std::size_t>(written), kMessage - 1);
  line[length] = '\n';
  line[length + 1] = '\0';
  win::OutputDebugStringA(line);
}

}  // namespace qvnotes
