// Collects the lines the session logs, in place of the logging library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvnotes::test {

struct LoggedLine {
  int level;
  std::string text;
};

void clearLog();
[[nodiscard]] std::vector<LoggedLine> loggedLines();
// Every logged text, one per line.
[[nodiscard]] std::string loggedText();

}  // namespace qvnotes::test
