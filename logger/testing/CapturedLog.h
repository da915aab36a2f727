// The tests' Log: keeps every line the code under test logs, in place of the
// logging library, so that tests can look for what was logged (and what must
// never be). Linked into a test program (target `qv_captured_log`), its `Log`
// is exported so that it also stands in for the library in plug-ins the test loads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvlog::testing {

struct LoggedLine {
  int level;
  std::string text;
};

// Lines logged since the last clear, in order.
[[nodiscard]] std::vector<LoggedLine> loggedLines();
void clearLog();
// Each line as "<level> <text>".
[[nodiscard]] std::vector<std::string> capturedLines();
// True when some "<level> <text>" line contains `text`.
[[nodiscard]] bool logContains(std::string_view text);
// The first "<level> <text>" line containing `text`, or an empty text.
[[nodiscard]] std::string lineWith(std::string_view text);
// Every logged text, one per line.
[[nodiscard]] std::string loggedText();

}  // namespace qvlog::testing
