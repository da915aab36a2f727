// QVLogger.dll as the deliverables use it: loaded by path, Log looked up by
// name, settings in a registry folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "LoggerHostRun.h"
#include "qvlog/RegistryKey.h"
#include "win/registry.h"

namespace qvlog {
namespace {

using test::HostFixture;
using test::messageOf;
using test::readLines;
using win::testing::readFile;
using win::testing::writeFile;

// Settings key of the logger; the host reads and writes it under the fixture's registry folder, so
// each test starts with its own empty settings.
constexpr const char* kKey = "Software\\Korvane\\QVConfig\\Logger";
// The start and stop lines are absent at level 1 and present at level 4, as the tests below show.
constexpr const char* kStarted = "LM_0000\tLogger started.";
constexpr const char* kStopped = "LM_0001\tLogger stopped.";

class LoggerLibraryTest : public ::testing::Test {
 protected:
  // The signed value is cast to a DWORD, so -3 is stored as 4294967293; this is how tests store
  // negative settings.
  void setDword(const char* name, std::int32_t value) {
    RegistryKey(true, kKey).writeDword(name, static_cast<win::DWORD>(value));
  }

  // Stores raw bytes of any type, which lets a test plant values of the wrong type or length.
  void setRaw(const char* name, win::DWORD type, const void* data, win::DWORD bytes) {
    const auto key = RegistryKey(true, kKey).openKey(true);
    ASSERT_TRUE(key);
    ASSERT_EQ(win::RegSetValueExA(key.get(), name, 0, type, static_cast<const win::BYTE*>(data), bytes),
              win::ERROR_SUCCESS);
  }

  // Type and bytes of a stored value; type REG_NONE when it is missing.
  std::pair<win::DWORD, std::string> stored(const char* name) {
    const auto key = RegistryKey(true, kKey).openKey(false);
    if (!key) {
      return {win::REG_NONE, {}};
    }
    // Reads at most 4096 bytes. After the resize, a string value keeps its terminating NUL, which
    // is why the Directory checks compare six bytes.
    std::string data(4096, '\0');
    win::DWORD type = win::REG_NONE;
    win::DWORD bytes = static_cast<win::DWORD>(data.size());
    if (win::RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<win::BYTE*>(data.data()),
                              &bytes) != win::ERROR_SUCCESS) {
      return {win::REG_NONE, {}};
    }
    data.resize(bytes);
    return {type, data};
  }

  // The four bytes of value in host byte order, for comparison with the raw data of a stored
  // REG_DWORD.
  static std::string dwordBytes(std::uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
  }

  std::vector<std::string> messages(int file) {
    std::vector<std::string> result;
    for (const std::string& line : readLines(_host.logFile(file))) {
      result.push_back(messageOf(line));
    }
    return result;
  }

  HostFixture _host;
};

TEST_F(LoggerLibraryTest, WithoutSettingsTheDefaultsAreWrittenBackAndOnlyErrorsAreLogged) {
  // Level 1 keeps the first line and drops the level-2 one; cwd shows whether the logger changed
  // the current directory.
  ASSERT_EQ(_host.run({"log", "1", "LM_0100\terror line", "log", "2", "LM_0101\tfailure line", "cwd"}), 0);

  // Each missing setting is written back with its default: level 1, size 1, five files and the
  // relative folder .\Log.
  EXPECT_EQ(stored("LoggingLevel"), std::make_pair(win::REG_DWORD, dwordBytes(1)));
  EXPECT_EQ(stored("Size"), std::make_pair(win::REG_DWORD, dwordBytes(1)));
  EXPECT_EQ(stored("FileCount"), std::make_pair(win::REG_DWORD, dwordBytes(5)));
  EXPECT_EQ(stored("Directory"), std::make_pair(win::REG_SZ, std::string(".\\Log\0", 6)));

  // Level 1: neither the start and stop lines (level 4) nor the failure line.
  EXPECT_EQ(messages(0), std::vector<std::string>{"LM_0100\terror line"});
  // No roll happened, so file 1 was never created.
  EXPECT_FALSE(std::filesystem::exists(_host.logFile(1)));
  // The logs went under the program folder; the current directory is still the one the host started in.
  EXPECT_EQ(_host.output(), std::filesystem::current_path().string() + "\n");
}

TEST_F(LoggerLibraryTest, ValuesOfTheWrongTypeCountAsMissing) {
  // A string level, an expandable-string folder and an eight-byte count are each treated as
  // missing and overwritten with their defaults.
  setRaw("LoggingLevel", win::REG_SZ, "4", 2);
  setRaw("Directory", win::REG_EXPAND_SZ, "C:\\Elsewhere", 13);
  const std::uint64_t wide = 4;
  setRaw("FileCount", win::REG_DWORD, &wide, sizeof wide);

  ASSERT_EQ(_host.run({"log", "1", "LM_0100\tkept", "log", "4", "LM_0102\tfiltered"}), 0);

  EXPECT_EQ(stored("LoggingLevel"), std::make_pair(win::REG_DWORD, dwordBytes(1)));
  EXPECT_EQ(stored("FileCount"), std::make_pair(win::REG_DWORD, dwordBytes(5)));
  EXPECT_EQ(stored("Directory"), std::make_pair(win::REG_SZ, std::string(".\\Log\0", 6)));
  // The level-4 line is filtered because the level fell back to 1.
  EXPECT_EQ(messages(0), std::vector<std::string>{"LM_0100\tkept"});
}

TEST_F(LoggerLibraryTest, LevelFilterAndTheStartAndStopLines) {
  setDword("LoggingLevel", 4);
  // At level 4 the levels 1, 2, 4 and -1 pass while 5 is dropped.
  ASSERT_EQ(_host.run({"log", "1", "LM_0100\te", "log", "2", "LM_0101\tf", "log", "4", "LM_0102\ti", "log",
                       "5", "LM_0103\td", "log", "-1", "LM_0104\tn"}),
            0);
  const std::vector<std::string> lines = messages(0);
  // Two header lines, the start line, four kept messages and the stop line make eight.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("Local system version: ", 0), 0u) << lines[0];
  EXPECT_EQ(
      lines[1],
      "LM_0009\tLotus Notes is not installed on this computer or the version number could not be read.");
  EXPECT_EQ(lines[2], kStarted);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"LM_0100\te", "LM_0101\tf", "LM_0102\ti", "LM_0104\tn", kStopped}));

  // Every line starts with the 24-character time and a tab.
  const std::regex timeForm(
      "^[A-Z][a-z]{2} [A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\t.*");
  for (const std::string& line : readLines(_host.logFile(0))) {
    EXPECT_TRUE(std::regex_match(line, timeForm)) << line;
  }
}

TEST_F(LoggerLibraryTest, StopLineIsWrittenWhenTheLibraryIsUnloadedOrTheProcessEnds) {
  setDword("LoggingLevel", 4);
  const std::string atUnload = (_host.programFolder() / "at-unload.txt").string();
  // The copy is made right after unload, so it captures the file as dlclose left it, before the
  // process exits.
  ASSERT_EQ(
      _host.run({"log", "1", "LM_0100\tfirst run", "unload", "copy", _host.logFile(0).string(), atUnload}),
      0);
  std::vector<std::string> lines = readLines(atUnload);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(messageOf(lines.back()), kStopped);

  // A second run that simply exits appends its own start and stop lines.
  ASSERT_EQ(_host.run({"log", "1", "LM_0100\tsecond run"}), 0);
  const std::vector<std::string> all = messages(0);
  EXPECT_EQ(std::count(all.begin(), all.end(), kStarted), 2);
  EXPECT_EQ(std::count(all.begin(), all.end(), kStopped), 2);
  EXPECT_EQ(all.back(), kStopped);
  EXPECT_EQ(all[all.size() - 2], "LM_0100\tsecond run");
}

TEST_F(LoggerLibraryTest, LoggingLevelZeroWritesNothing) {
  setDword("LoggingLevel", 0);
  // At level 0 even a negative-level line is dropped and no log file is created.
  ASSERT_EQ(_host.run({"log", "-5", "LM_0100\tnothing", "cwd"}), 0);
  EXPECT_FALSE(std::filesystem::exists(_host.logFile(0)));
  // The host's current directory is still not the program folder.
  EXPECT_NE(_host.output(), std::filesystem::canonical(_host.programFolder()).string() + "\n");
}

TEST_F(LoggerLibraryTest, LineBreaksBecomeSpacesAndLongMessagesAreCut) {
  const std::string big(5000, 'z');
  // CR LF becomes two spaces and a lone LF one space; the 5000-character message is cut to 4095
  // characters.
  ASSERT_EQ(_host.run({"log", "1", "LM_0100\tone\r\ntwo\nthree", "log", "1", big}), 0);
  const std::vector<std::string> lines = messages(0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "LM_0100\tone  two three");
  EXPECT_EQ(lines[1], big.substr(0, 4095));
}

TEST_F(LoggerLibraryTest, StartAppendsToTheNewestFileThatIsNotFull) {
  // Size 1 MB over 5 files: 209715 bytes a file.
  std::filesystem::create_directory(_host.logFolder());
  // 209716 is one byte past 209715, so files 0 and 1 are full and file 2 is appended to, with its
  // first line kept.
  writeFile(_host.logFile(0), std::string(209716, 'a'));
  writeFile(_host.logFile(1), std::string(209716, 'b'));
  writeFile(_host.logFile(2), "short\r\n");
  ASSERT_EQ(_host.run({"log", "1", "LM_0100\tthird file"}), 0);
  EXPECT_EQ(messages(2).back(), "LM_0100\tthird file");
  EXPECT_EQ(readFile(_host.logFile(2)).rfind("short\r\n", 0), 0u);
  EXPECT_EQ(std::filesystem::file_size(_host.logFile(0)), 209716u);
}

TEST_F(LoggerLibraryTest, WhenEveryFileIsFullTheFirstIsEmptied) {
  setDword("FileCount", 2);
  std::filesystem::create_directory(_host.logFolder());
  // Both files are seeded one byte past 524288, so file 0 is emptied and reused while file 1 keeps
  // its size.
  writeFile(_host.logFile(0), std::string(524289, 'a'));
  writeFile(_host.logFile(1), std::string(524289, 'b'));
  ASSERT_EQ(_host.run({"log", "1", "LM_0100\treused"}), 0);
  EXPECT_EQ(messages(0), std::vector<std::string>{"LM_0100\treused"});
  EXPECT_EQ(std::filesystem::file_size(_host.logFile(1)), 524289u);
}

TEST_F(LoggerLibraryTest, NegativeSizeCountsAsOneMegabyteAndStaysStored) {
  // Stored as a large unsigned value yet handled as 1 MB: 209716 bytes make file 0 full, so the
  // line goes to file 1, and the stored value is left as it was.
  setDword("Size", -3);
  std::filesystem::create_directory(_host.logFolder());
  writeFile(_host.logFile(0), std::string(209716, 'a'));
  ASSERT_EQ(_host.run({"log", "1", "LM_0100\tsecond file"}), 0);
  EXPECT_EQ(messages(1), std::vector<std::string>{"LM_0100\tsecond file"});
  EXPECT_EQ(stored("Size"), std::make_pair(win::REG_DWORD, dwordBytes(static_cast<std::uint32_t>(-3))));
}

TEST_F(LoggerLibraryTest, SizeZeroNeverRolls) {
  setDword("Size", 0);
  std::filesystem::create_directory(_host.logFolder());
  writeFile(_host.logFile(0), std::string(2000000, 'a'));
  ASSERT_EQ(_host.run({"fill", "1", "10", "100"}), 0);
  // Each line is 24 time characters, a tab, the 100-byte padded message and CR LF, which makes 127
  // bytes, so ten lines add 1270 bytes.
  EXPECT_EQ(std::filesystem::file_size(_host.logFile(0)), 2000000u + 10 * (24 + 1 + 100 + 2));
  EXPECT_FALSE(std::filesystem::exists(_host.logFile(1)));
}

TEST_F(LoggerLibraryTest, LargeSizesDoNotOverflowTheFileLimit) {
  // 4096 MB over one file would wrap a 32-bit byte count to 0 and roll at
  // every line.
  setDword("Size", 4096);
  setDword("FileCount", 1);
  // With a limit wrapped to 0, each line would roll and empty the only file, leaving one line
  // instead of three.
  ASSERT_EQ(_host.run({"fill", "1", "3", "100"}), 0);
  EXPECT_EQ(messages(0).size(), 3u);
}

// Lines "LM_0600\tline <n> xxx": the line numbers found in a file, in order.
std::vector<int> lineNumbers(const std::vector<std::string>& messages) {
  std::vector<int> numbers;
  numbers.reserve(messages.size());
  for (const std::string& message : messages) {
    // Skips the 13-character prefix; std::stoi reads the number and stops at the following space,
    // but throws on a message without a number there, so other lines must be filtered out first.
    numbers.push_back(std::stoi(message.substr(std::string("LM_0600\tline ").size())));
  }
  return numbers;
}

TEST_F(LoggerLibraryTest, RollsToTheNextFileAndWrapsAround) {
  // Two files of 524288 bytes and 1027-byte lines: a file rolls at the line
  // after it passed its limit, so each holds 511 lines.
  setDword("FileCount", 2);
  ASSERT_EQ(_host.run({"fill", "1", "1200", "1000"}), 0);

  const std::vector<int> first = lineNumbers(messages(0));
  const std::vector<int> second = lineNumbers(messages(1));
  ASSERT_EQ(second.size(), 511u);
  EXPECT_EQ(second.front(), 511);
  EXPECT_EQ(second.back(), 1021);
  // File 0 was emptied when the ring wrapped and holds the newest lines.
  ASSERT_EQ(first.size(), 1200u - 1022u);
  EXPECT_EQ(first.front(), 1022);
  EXPECT_EQ(first.back(), 1199);
}

TEST_F(LoggerLibraryTest, AFileExactlyAtItsLimitTakesOneMoreLineAndRollsAtTheNext) {
  // 524288 bytes a file and lines of 127 bytes; file 0 holds all but one
  // line's room, so line 0 brings it exactly to its limit.
  constexpr std::size_t kLimit = 524288;
  constexpr std::size_t kLine = 24 + 1 + 100 + 2;
  setDword("FileCount", 2);
  std::filesystem::create_directory(_host.logFolder());
  // 524288 - 127 bytes ending in CR LF, so readLines sees a whole line; its message has no number
  // and is filtered out below.
  writeFile(_host.logFile(0), std::string(kLimit - kLine - 2, 'a') + "\r\n");
  ASSERT_EQ(_host.run({"fill", "1", "3", "100"}), 0);

  auto numbered = [](const std::vector<std::string>& lines) {
    std::vector<std::string> ours;
    for (const std::string& line : lines) {
      if (line.rfind("LM_0600", 0) == 0) ours.push_back(line);
    }
    return lineNumbers(ours);
  };
  // At its limit the file is not past it: line 1 still goes there, and the
  // roll comes with line 2.
  EXPECT_EQ(numbered(messages(0)), (std::vector<int>{0, 1}));
  // 524161 + 127 + 127 = 524415, which is kLimit + kLine.
  EXPECT_EQ(std::filesystem::file_size(_host.logFile(0)), kLimit + kLine);
  EXPECT_EQ(numbered(messages(1)), std::vector<int>{2});
}

TEST_F(LoggerLibraryTest, AFailedRollIsRetriedAtTheNextLine) {
  setDword("FileCount", 2);
  const std::string blocked = _host.logFile(1).string();
  std::filesystem::create_directories(blocked);  // the roll cannot open file 1
  // 511 lines of 1027 bytes put file 0 at 524797, past its limit. Each of the next two lines
  // triggers a roll that fails on the folder, and both lines are dropped. After the remove, the
  // retry opens file 1 for the last line.
  ASSERT_EQ(_host.run({"fill", "1", "511", "1000", "log", "1", "LM_0100\tlost at the roll", "log", "1",
                       "LM_0100\tlost again", "remove", blocked, "log", "1", "LM_0100\tafter"}),
            0);
  EXPECT_EQ(messages(0).size(), 511u);
  EXPECT_EQ(messages(1), std::vector<std::string>{"LM_0100\tafter"});
}

TEST_F(LoggerLibraryTest, ConcurrentLinesAreNeitherTornNorLost) {
  // 3 files of 349525 bytes: 8 threads x 400 lines of 227 bytes roll twice.
  setDword("FileCount", 3);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // Lines are 24 + 1 + 200 + 2 = 227 bytes, so 1540 go to a file before it passes 349525. The 3200
  // lines reach the third file without wrapping, so no file is emptied.
  ASSERT_EQ(_host.run({"threads", std::to_string(kThreads), std::to_string(kLines), "200"}), 0);

  std::map<int, std::set<int>> seen;
  const std::regex form("LM_0601\tthread ([0-9]+) line ([0-9]+) x*");
  int total = 0;
  for (int file = 0; file < 3; ++file) {
    for (const std::string& message : messages(file)) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(message, match, form)) << message;
      // The exact length shows that no bytes of another line were mixed into this one.
      ASSERT_EQ(message.size(), 200u);
      seen[std::stoi(match[1])].insert(std::stoi(match[2]));
      ++total;
    }
  }
  // Each line arrived once, and each thread's 400 line numbers are all distinct.
  EXPECT_EQ(total, kThreads * kLines);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [thread, lines] : seen) {
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kLines)) << "thread " << thread;
  }
}

}  // namespace
}  // namespace qvlog
