/*
 * Defines the C Log function the code logs through. It formats each message into a 4096-byte
 * buffer and appends it under a mutex, and the query functions copy or search the lines under the
 * same lock.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "qvlog/Log.h"

namespace desktop_test {
namespace {

std::mutex gLock;
std::vector<LogLine> gLines;

}  // namespace

std::vector<LogLine> loggedLines() {
  std::lock_guard<std::mutex> hold(gLock);
  return gLines;
}

void clearLog() {
  std::lock_guard<std::mutex> hold(gLock);
  gLines.clear();
}

bool logContains(const std::string& text) {
  std::lock_guard<std::mutex> hold(gLock);
  for (const auto& line : gLines) {
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace desktop_test

extern "C" void Log(int level, const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a message longer than 4095 characters and still ends it with a terminator.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(desktop_test::gLock);
  desktop_test::gLines.push_back({level, buffer});
}
