/*
 * Runs a copy of the logger host from its own temporary program folder, with the registry
 * redirected through QV_REGISTRY_DIR to a sibling folder. run() spawns the host, waits for it and
 * keeps its standard output. The registry cache is dropped around each run, so this process and
 * the host agree on the stored values. readLines() and messageOf() split the log files into lines
 * and messages.
 */
#include "LoggerHostRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>

#include "win/registry.h"

// Passed to posix_spawn so that the host inherits QV_REGISTRY_DIR as set by the constructor.
extern char** environ;

namespace qvlog::test {
namespace {

// Folder holding QVLogger.dll: QV_BIN_DIR when it is set, otherwise the current directory.
std::filesystem::path binFolder() {
  const char* bin = std::getenv("QV_BIN_DIR");
  return bin != nullptr ? std::filesystem::path(bin) : std::filesystem::current_path();
}

}  // namespace

HostFixture::HostFixture() {
  std::filesystem::create_directory(programFolder());
  std::filesystem::create_directory(registryFolder());
  // The host is copied so that its folder, not the build's, is the program folder.
  const std::filesystem::path host = std::filesystem::path(LOGGER_HOST_PATH);
  std::filesystem::copy_file(host, programFolder() / "logger_host");
  ::setenv("QV_REGISTRY_DIR", registryFolder().c_str(), 1);
  win::registryDropCache();
}

HostFixture::~HostFixture() { win::registryDropCache(); }

int HostFixture::run(const std::vector<std::string>& commands) {
  const std::string program = (programFolder() / "logger_host").string();
  const std::string library = (binFolder() / "QVLogger.dll").string();
  std::vector<std::string> args{program, library};
  args.insert(args.end(), commands.begin(), commands.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const std::filesystem::path outputFile = _root.path() / "host-output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to a file that is truncated at each run, so output() holds only the
  // latest run's text.
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // The registry changes made by the test are on disk; the host reads them fresh.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start the logger host");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  _output = win::testing::readFile(outputFile);
  // Drops what this process cached, so the test then reads the values the host wrote back.
  win::registryDropCache();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> readLines(const std::filesystem::path& file) {
  const std::string text = win::testing::readFile(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Example: the text a CR LF b gives "a" and "b<torn>"; an empty file gives no lines at all.
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<torn>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string messageOf(const std::string& line) { return line.size() > 25 ? line.substr(25) : std::string(); }

}  // namespace qvlog::test
