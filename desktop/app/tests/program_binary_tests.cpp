// The QVConfig program itself, run from a program folder with the console
// front end and a script, as a person would run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "win/testing/temp_folder.h"
#include "win/version.h"

namespace qvtest {
namespace {

struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

class ProgramBinary : public ::testing::Test {
 protected:
  ProgramBinary() {
    for (const char* module : {"QVConfig", "QVLogger.dll", "QVI18n.dll", "QVI18nNotes.dll"})
      _folder.addBuilt(ProgramFolder::binPath(module), module);
    std::filesystem::permissions(_folder.path() + "QVConfig", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    _folder.addBuilt(TEST_LINK_PLUGIN_PATH, "QVLink.dll");
    std::ofstream(_folder.path() + "HKCU.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                  "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
                                                  "\"LoggingLevel\"=dword:00000000\n";
  }

  ProgramRun run(const std::string& script, const std::string& arguments = "") {
    _folder.addFile("script.txt", script);
    // Its own registry and runtime folder: no other instance is ever seen.
    const std::string command = "cd '" + _folder.path() + "' && QV_REGISTRY_DIR='" + _folder.path() +
                                "' XDG_RUNTIME_DIR='" + _folder.path() + "' ./QVConfig " +
                                (arguments.empty() ? "--script script.txt" : arguments) + " 2>&1";
    ProgramRun result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
      result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  ProgramFolder _folder;
};

TEST_F(ProgramBinary, ShowsTheMainDialogInTheConsoleAndClosesOnCommand) {
  _folder.addBuilt(TEST_SERVER_PLUGIN_PATH, "QVServer.dll");
  const ProgramRun result = run("click 1003\n");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("== Quorvel Relay Desktop for Windows Mobile (dialog 108) =="),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("pages: *1:General* 2:Filters 3:Security 4:Advanced"), std::string::npos);
  // A normal exit lets go of the single-instance lock and takes its file along.
  for (const auto& entry : std::filesystem::directory_iterator(_folder.path() + "quorvel"))
    ADD_FAILURE() << "left behind: " << entry.path();
}

// Only a lock another copy holds means the program runs: a lock file that
// cannot be made (a folder in its place) ends the start with where and why.
TEST_F(ProgramBinary, ALockThatCannotBeMadeIsAFailureNotARunningCopy) {
  _folder.addBuilt(TEST_SERVER_PLUGIN_PATH, "QVServer.dll");
  std::filesystem::create_directories(_folder.path() +
                                      "quorvel/mutex-QV-RELAY-DESKTOP-KORVANE-APPLICATION-INSTANCE.lock");
  const ProgramRun result = run("click 1003\n");
  EXPECT_EQ(result.exitCode, 1) << result.output;
  // The runtime folder as named, with its slash.
  EXPECT_NE(result.output.find("QVConfig: the single-instance lock cannot be made in " + _folder.path() +
                               "/quorvel: The file exists. To fix it, set XDG_RUNTIME_DIR"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("already running"), std::string::npos) << result.output;
}

TEST_F(ProgramBinary, AScriptStepThatCannotRunStopsTheRunWithAFailingStatus) {
  _folder.addBuilt(TEST_SERVER_PLUGIN_PATH, "QVServer.dll");
  const ProgramRun result = run("page 2\nclick 4242\nclick 1003\n");
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("QVConfig: script stopped at line 2: click 4242: there is no control 4242"),
            std::string::npos)
      << result.output;
}

TEST_F(ProgramBinary, AMissingServerModuleIsToldAndFailsTheRun) {
  const ProgramRun result = run("");
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("The server module (QVServer.dll) could not be loaded."), std::string::npos)
      << result.output;
}

TEST_F(ProgramBinary, HelpVersionAndBadArguments) {
  ProgramRun help = run("", "--help");
  EXPECT_EQ(help.exitCode, 0);
  // Everything needed to run it by hand, the environment it reads included.
  for (const char* shown : {"Usage: QVConfig", "--version", "QV_REGISTRY_DIR", "QV_NOTES_DATA",
                            "QV_MAPI_DATA", "QV_HANDHELD_SOCKET", "XDG_RUNTIME_DIR", "Exit status"})
    EXPECT_NE(help.output.find(shown), std::string::npos) << shown << "\n" << help.output;
  ProgramRun version = run("", "--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "QVConfig " + win::ProjectFileVersion().dottedText() + "\n");
  // A wrong command line is 2, a failure 1, with the file and the reason.
  ProgramRun bad = run("", "--colour");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.output.find("unknown argument \"--colour\""), std::string::npos);
  ProgramRun missing = run("", "--script nope.txt");
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
  EXPECT_NE(missing.output.find("cannot read the script nope.txt: No such file or directory"),
            std::string::npos)
      << missing.output;
}

// Each file and folder under `root`: a file with its size and the time it
// was last written, a folder as such.
std::map<std::string, std::string> contentsOf(const std::filesystem::path& root) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string& what = contents[std::filesystem::relative(entry.path(), root).string()];
    what = entry.is_directory() ? "folder"
                                : std::to_string(entry.file_size()) + " bytes, written " +
                                      std::to_string(entry.last_write_time().time_since_epoch().count());
  }
  return contents;
}

// Asked for its usage or its version, or given a wrong command line, the
// program answers before anything starts that writes: its registry (in a
// fresh home, or the one QV_REGISTRY_DIR names, which lacks the logger's
// values) and its log folder are left as they were, or not made.
TEST_F(ProgramBinary, AnswersItsCommandLineWritingNothing) {
  const win::testing::TempFolder home("qvconfig-home");
  const std::string freshHome =
      "env -u QV_REGISTRY_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME "
      "-u XDG_RUNTIME_DIR HOME='" +
      home.str() + "'";
  const std::string namedRegistry = "env QV_REGISTRY_DIR='" + _folder.path() + "' XDG_RUNTIME_DIR='" +
                                    _folder.path() + "' HOME='" + home.str() + "'";
  const auto before = contentsOf(_folder.path());
  const struct {
    const char* arguments;
    int exitCode;
  } lines[] = {{"--help", 0},
               {"-h", 0},
               {"--version", 0},
               {"--colour", 2},
               {"--script", 2},
               {"--timeout", 2},
               {"--script script.txt --timeout 0", 2}};
  for (const std::string& environment : {freshHome, namedRegistry}) {
    for (const auto& line : lines) {
      SCOPED_TRACE(environment + " ./QVConfig " + line.arguments);
      const int status = std::system(("cd '" + _folder.path() + "' && " + environment + " ./QVConfig " +
                                      line.arguments + " >/dev/null 2>&1")
                                         .c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), line.exitCode);
      EXPECT_TRUE(std::filesystem::is_empty(home.path()));
      EXPECT_EQ(contentsOf(_folder.path()), before);
    }
  }
}

// ---------------------------------------------------------------- the command line's own words

TEST_F(ProgramBinary, AnOptionWithoutItsValueSaysWhatItNeedsAndHelpListsEveryExitStatus) {
  const ProgramRun script = run("", "--script");
  EXPECT_EQ(script.exitCode, 2);
  EXPECT_NE(script.output.find("QVConfig: --script needs a file"), std::string::npos) << script.output;
  const ProgramRun timeout = run("", "--script script.txt --timeout");
  EXPECT_EQ(timeout.exitCode, 2);
  EXPECT_NE(timeout.output.find("QVConfig: --timeout needs a number of seconds"), std::string::npos)
      << timeout.output;
  // No sentence goes on to a next line whose first word would have fitted
  // with room to spare: a line that short reads as the end of something.
  const ProgramRun help = run("", "--help");
  EXPECT_NE(help.output.find("3 the program already runs"), std::string::npos) << help.output;
  std::vector<std::string> lines;
  for (std::size_t begin = 0, end = 0; begin < help.output.size(); begin = end + 1) {
    end = help.output.find('\n', begin);
    if (end == std::string::npos) end = help.output.size();
    lines.push_back(help.output.substr(begin, end - begin));
  }
  std::size_t width = 0;
  for (const std::string& line : lines) width = std::max(width, line.size());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string& next = lines[i + 1];
    if (line.empty() || line.back() == '.' || next.empty()) continue;
    // An option's or a variable's entry, or the text after a list, starts afresh.
    const bool nextStartsAnEntry = next.rfind("  ", 0) == 0 && next.size() > 2 && next[2] != ' ';
    if (nextStartsAnEntry || (line.front() == ' ' && next.front() != ' ')) continue;
    const std::size_t indent = next.find_first_not_of(' ');
    const std::size_t firstWord =
        next.find(' ', indent) == std::string::npos ? next.size() - indent : next.find(' ', indent) - indent;
    const bool wordWouldFit = line.size() + 1 + firstWord <= width;
    EXPECT_FALSE(wordWouldFit && width - line.size() > width / 3) << "a short line: \"" << line << "\"";
  }
}

// The time-out of a script step is whole seconds from 1 to 3600; anything
// else is a wrong command line, refused before the program starts.
TEST_F(ProgramBinary, TheScriptTimeOutTakesOneTo3600Seconds) {
  _folder.addBuilt(TEST_SERVER_PLUGIN_PATH, "QVServer.dll");
  const struct {
    const char* seconds;
    int exitCode;
  } cases[] = {{"1", 0}, {"3600", 0}, {"0", 2}, {"3601", 2}, {"-5", 2}, {"5s", 2}, {"", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const ProgramRun result =
        run("click 1003\n", std::string("--script script.txt --timeout '") + c.seconds + "'");
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    if (c.exitCode == 2) {
      EXPECT_NE(result.output.find("QVConfig: --timeout needs a number of seconds from 1 to 3600, not \"" +
                                   std::string(c.seconds) + "\""),
                std::string::npos)
          << result.output;
    }
  }
}

}  // namespace
}  // namespace qvtest
