#include "kvn/server_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "qvlog/Log.h"

namespace kvn {
namespace {

void logToLibrary(int level, const char* line) { Log(level, "%s", line); }

std::atomic<ServerLogSink> g_sink{&logToLibrary};

}  // namespace

void serverLog(int level, const char* format, ...) {
  // The logging library cuts lines at 4095 bytes; keep the same bound so a
  // capturing sink sees what the file would.
  char line[4096];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_sink.load()(level, line);
}

ServerLogSink setServerLogSink(ServerLogSink sink) {
  return g_sink.exchange(sink != nullptr ? sink : &logToLibrary);
}

}  // namespace kvn
