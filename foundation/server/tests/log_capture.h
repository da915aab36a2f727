// Collects the server foundation's log lines while in scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvn/server_log.h"

namespace kvn::testing {

struct LogLine {
  int level;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  [[nodiscard]] const std::vector<LogLine>& lines() const;
  // The first line that starts with the message code ("LM_5020"), or null.
  [[nodiscard]] const LogLine* find(std::string_view code) const;
  [[nodiscard]] int count(std::string_view code) const;
  [[nodiscard]] std::string all() const;

 private:
  ServerLogSink _previous;
};

}  // namespace kvn::testing
