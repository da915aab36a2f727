// A Log that keeps its lines in memory, for tests that check what the code
// logs (and what it must never log).
#pragma once

#include <string>
#include <vector>

namespace desktop_test {

struct LogLine {
  int level;
  std::string text;
};

// Lines logged since the last clear.
std::vector<LogLine> loggedLines();
void clearLog();
// True when any line contains the text.
bool logContains(const std::string& text);

}  // namespace desktop_test
