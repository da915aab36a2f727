#include "kvn/server_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

#include "qvlog/Log.h"
#include "win/codepage.h"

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
  const int produced = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // As there, a cut never splits a character (the view takes in the
  // terminator, so the cut is seen; only the bytes before it are read).
  if (produced >= static_cast<int>(sizeof line)) {
    line[win::WholeCharacterPrefix(std::string_view(line, sizeof line), sizeof line - 1)] = '\0';
  }
  g_sink.load()(level, line);
}

ServerLogSink setServerLogSink(ServerLogSink sink) {
  return g_sink.exchange(sink != nullptr ? sink : &logToLibrary);
}

}  // namespace kvn
