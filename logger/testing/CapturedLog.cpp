/*
 * Records every Log call into a process-wide vector under one mutex; the query functions first
 * take a copy of it, so searching and formatting run without the lock held.
 */
#include "CapturedLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "qvlog/Log.h"

namespace qvlog::testing {
namespace {

std::mutex gMutex;
std::vector<LoggedLine> gLines;

std::string withLevel(const LoggedLine& line) { return std::to_string(line.level) + " " + line.text; }

void record(int level, const char* line) {
  std::lock_guard lock(gMutex);
  gLines.push_back({level, line});
}

}  // namespace

std::vector<LoggedLine> loggedLines() {
  std::lock_guard lock(gMutex);
  return gLines;
}

void clearLog() {
  std::lock_guard lock(gMutex);
  gLines.clear();
}

std::vector<std::string> capturedLines() {
  std::vector<std::string> out;
  for (const LoggedLine& line : loggedLines()) out.push_back(withLevel(line));
  return out;
}

bool logContains(std::string_view text) { return !lineWith(text).empty(); }

std::string lineWith(std::string_view text) {
  // The search runs over the level-prefixed form, so a text such as "2 " can match on the level
  // alone.
  for (std::string& line : capturedLines()) {
    if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

std::string loggedText() {
  std::string all;
  for (const LoggedLine& line : loggedLines()) all += line.text + "\n";
  return all;
}

}  // namespace qvlog::testing

extern "C" __attribute__((visibility("default"))) void Log(int level, const char* format, ...) {
  // 8192 bytes hold 8191 characters plus the terminator vsnprintf always writes.
  char line[8192];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(line, sizeof line, format, args);  // a longer line is cut
  va_end(args);
  qvlog::testing::record(level, line);
}
