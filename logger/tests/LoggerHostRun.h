// Runs the logger host program in a fresh program folder with its own
// registry folder, the way a deliverable starts with QVLogger.dll.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "win/testing/temp_folder.h"

namespace qvlog::test {

class HostFixture {
 public:
  HostFixture();
  ~HostFixture();

  // Runs the host with `commands`; returns its exit status (-1 when it did
  // not exit normally). Its standard output is kept in output().
  int run(const std::vector<std::string>& commands);
  [[nodiscard]] const std::string& output() const { return _output; }

  [[nodiscard]] std::filesystem::path programFolder() const { return _root.path() / "program"; }
  [[nodiscard]] std::filesystem::path logFolder() const { return programFolder() / "Log"; }
  [[nodiscard]] std::filesystem::path logFile(int n) const {
    return logFolder() / ("QVLog" + std::to_string(n) + ".txt");
  }
  [[nodiscard]] std::filesystem::path registryFolder() const { return _root.path() / "registry"; }

 private:
  win::testing::TempFolder _root;
  std::string _output;
};

// The lines of a log file without their CR LF; a line not ending in CR LF is
// kept with a trailing "<torn>" so that tests see it.
std::vector<std::string> readLines(const std::filesystem::path& file);

// The message part of a line (after the 24-character time and the tab).
std::string messageOf(const std::string& line);

}  // namespace qvlog::test
