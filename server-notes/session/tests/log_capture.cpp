/*
 * Stands in for the logging library's Log. Each call formats into a 4096-byte stack buffer and
 * appends the line under a mutex; tests clear the list or copy it out.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "qvlog/Log.h"

namespace qvnotes::test {
namespace {
std::mutex gMutex;
std::vector<LoggedLine> gLines;
}  // namespace

void clearLog() {
  std::lock_guard lock(gMutex);
  gLines.clear();
}

std::vector<LoggedLine> loggedLines() {
  std::lock_guard lock(gMutex);
  return gLines;
}

std::string loggedText() {
  std::string all;
  for (const auto& line : loggedLines()) all += line.text + "\n";
  return all;
}

}  // namespace qvnotes::test

extern "C" void Log(int level, const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to fit the buffer.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard lock(qvnotes::test::gMutex);
  qvnotes::test::gLines.push_back({level, buffer});
}
