/*
 * Lets a test read what the server foundation logs. While a LogCapture lives, the server log sink
 * points at a function that appends each level and line to one static vector, and the lookups
 * match lines by prefix. Both construction and destruction clear that vector, and destruction
 * restores the earlier sink.
 */
#include "log_capture.h"

namespace kvn::testing {
namespace {

std::vector<LogLine>& captured() {
  static std::vector<LogLine> lines;
  return lines;
}

void capture(int level, const char* line) { captured().push_back({level, line}); }

}  // namespace

LogCapture::LogCapture() : _previous(setServerLogSink(&capture)) { captured().clear(); }

LogCapture::~LogCapture() {
  setServerLogSink(_previous);
  captured().clear();
}

const std::vector<LogLine>& LogCapture::lines() const { return captured(); }

const LogLine* LogCapture::find(std::string_view code) const {
  for (const LogLine& line : captured()) {
    if (std::string_view(line.text).starts_with(code)) return &line;
  }
  return nullptr;
}

int LogCapture::count(std::string_view code) const {
  int n = 0;
  for (const LogLine& line : captured()) n += std::string_view(line.text).starts_with(code) ? 1 : 0;
  return n;
}

std::string LogCapture::all() const {
  std::string text;
  for (const LogLine& line : captured()) text += line.text + "\n";
  return text;
}

}  // namespace kvn::testing
