/*
 * Replaces the logging library's Log with one that formats each line and prefixes it with its
 * level and a space. It stores the lines under a mutex so tests can read or clear them from any
 * thread.
 */
#include "captured_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;
}  // namespace

extern "C" void Log(int level, const char* format, ...) {
  // vsnprintf truncates any line longer than 8191 characters.
  char line[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard guard(g_mutex);
  g_lines.push_back(std::to_string(level) + " " + line);
}

namespace qvnotes::testing {

std::vector<std::string> capturedLines() {
  std::lock_guard guard(g_mutex);
  // Returns a copy, so callers iterate over it without holding the lock.
  return g_lines;
}

void clearCapturedLines() {
  std::lock_guard guard(g_mutex);
  g_lines.clear();
}

std::string lineWith(const std::string& text) {
  for (const auto& line : capturedLines()) {
    if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

}  // namespace qvnotes::testing
