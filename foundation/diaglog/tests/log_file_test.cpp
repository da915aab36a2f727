/*
 * Tests the log file on its own, calling OpenDebugLog, WriteDebugLog and CloseDebugLog directly
 * with fixed timestamps and thread id 0x1A4. The cases cover how the opened name is formed (dated,
 * numbered, separators) and the line format, level filter and 1023-character cut. They also cover
 * the end marker that a reopen writes over, wrap and auto-roll at the size limit, the narrow,
 * UTF-8 and UTF-16 byte forms with their headers, daily switching and purging, failed opens and
 * file modes. Results are checked by reading the files back.
 */
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diag_fixture.h"
#include "kvn/thread_name_registry.h"
#include "win/testing/ansi_code_page.h"

namespace {

using diagtest::DiagTest;
using diagtest::readFile;
using diagtest::writeFile;

// 26 bytes; it marks where the newest lines end.
const std::string kMarker = "====== END OF LOG ======\r\n";

// tm_year counts from 1900, as struct tm requires, so these times match the manual clock's year.
std::tm at(int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

class LogFileTest : public DiagTest {
 protected:
  // Encoding 0 is the narrow form; the default size is far above anything the tests write.
  void configure(const std::string& file, win::DWORD encoding = 0, win::DWORD size = 2000000) {
    auto& s = logger->settings();
    s.debugLogFile = (_dir / file).string();
    s.debugLogEnabled = true;
    s.debugLogEncoding = encoding;
    s.debugLogSize = size;
  }
  void line(const char16_t* text, int level = 3) {
    // Every line here has thread id 0x1A4 and code 0, so its prefix is 33 bytes.
    logger->WriteDebugLog(at(3, 1, 0, 0, 0), 0x1A4, level, text, 0);
  }
  // What the narrow form writes for a level-3 line of `text` at 03/01 00:00:00.
  static std::string narrowLine(const std::string& text) {
    return "[30000] (03/01 00:00:00):{0x1A4} " + text + "\r\n";
  }
  std::string openedName() {
    return std::filesystem::path(logger->logFileName()).lexically_relative(_dir).string();
  }
};

TEST_F(LogFileTest, FileNames) {
  struct Case {
    const char* configured;
    bool daily;
    bool roll;
    std::vector<const char*> existing;
    const char* opened;
  };
  // Each case gives the configured name, the daily and roll switches, and files already present.
  // The daily form puts the day before any extension, and the roll form adds a three-digit index
  // one past the highest three-digit one of the same stem and day. A name without three digits
  // after "_" is not counted, and in "logs.d/diag" the dot is part of the folder, not an
  // extension.
  const Case cases[] = {
      {"diag.txt", false, false, {}, "diag.txt"},
      {"diag.txt", true, false, {}, "diag20240301.txt"},
      {"diag.txt", false, true, {}, "diag_000.txt"},
      {"diag.txt", false, true, {"diag_000.txt", "diag_004.txt", "diag_9.txt"}, "diag_005.txt"},
      {"diag.txt", false, true, {"diag_abc.txt"}, "diag_001.txt"},
      {"diag.txt", true, true, {"diag20240301_001.txt", "diag20240229_007.txt"}, "diag20240301_002.txt"},
      {"diag", true, true, {}, "diag20240301_000"},
      {"logs.d/diag", false, false, {}, "logs.d/diag"},
      {"sub\\deeper\\diag.txt", false, false, {}, "sub/deeper/diag.txt"},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, so files made by one case don't shift the next one's index.
    std::filesystem::remove_all(_dir / "files");
    std::filesystem::create_directories(_dir / "files/logs.d");
    for (const char* name : c.existing) writeFile(_dir / "files" / name, "");
    configure(std::string("files/") + c.configured);
    logger->settings().debugLogDailyFile = c.daily;
    logger->settings().debugLogAutoRoll = c.roll;
    logger->OpenDebugLog();
    EXPECT_EQ(openedName(), std::string("files/") + c.opened) << c.configured;
    EXPECT_TRUE(std::filesystem::exists(_dir / "files" / c.opened)) << c.configured;
    logger->CloseDebugLog();
  }
}

TEST_F(LogFileTest, LineFormatLevelsAndCutting) {
  configure("diag.txt", 0, 0);
  logger->OpenDebugLog();
  // A code of 0 shows as the level followed by four zeros, as in "[10000]".
  logger->WriteDebugLog(at(12, 31, 13, 5, 9), 0x1A4, 1, u"error text", 0);
  logger->WriteDebugLog(at(3, 1, 0, 0, 0), 0x2B, 2, u"coded", 65539);
  // Level 4 is above the file's level and is left out; level 5 is written regardless.
  logger->WriteDebugLog(at(3, 1, 0, 0, 0), 0x2B, 4, u"too detailed", 0);
  logger->WriteDebugLog(at(3, 1, 0, 0, 0), 0x2B, 5, u"always", 0);
  // The whole line, prefix included, is cut to 1023 characters, so 990 of the 1100 x remain.
  line(std::u16string(1100, u'x').c_str());
  logger->CloseDebugLog();
  const std::string text = readFile(_dir / "diag.txt");
  const std::string expected =
      "[10000] (12/31 13:05:09):{0x1A4} error text\r\n"
      "[00003] (03/01 00:00:00):{0x2B} coded\r\n"
      "[50000] (03/01 00:00:00):{0x2B} always\r\n";
  ASSERT_EQ(text.substr(0, expected.size()), expected);
  const std::string cut = text.substr(expected.size());
  EXPECT_EQ(cut.size(), 1025u);  // 1023 characters kept, then the line end
  EXPECT_EQ(cut.substr(1021), "xx\r\n");
  EXPECT_EQ(text.find("too detailed"), std::string::npos);
}

TEST_F(LogFileTest, EndMarkerResumeAndWrap) {
  configure("diag.txt", 0, 200);
  logger->OpenDebugLog();
  line(u"first run");
  logger->CloseDebugLog();
  EXPECT_EQ(readFile(_dir / "diag.txt"), narrowLine("first run") + kMarker);

  // The reopen finds the marker and writes over it rather than appending.
  logger->OpenDebugLog();  // the next run writes over the marker
  line(u"second run");
  logger->CloseDebugLog();
  EXPECT_EQ(readFile(_dir / "diag.txt"), narrowLine("first run") + narrowLine("second run") + kMarker);

  // Past 200 bytes the file wraps to its start; the marker shows where the newest lines end.
  logger->OpenDebugLog();
  line(u"third run");  // 3 x 44 + 43 bytes: not yet past the size
  // The first three lines take 44 + 45 + 44 = 133 bytes, and this 71-byte line brings the total to
  // 204. That is past 200, so the position returns to 0.
  line(u"fourth line, long enough to pass 200");
  EXPECT_EQ(logger->logWritePosition(), 0u);
  line(u"wrapped");
  logger->CloseDebugLog();
  const std::string wrapped = readFile(_dir / "diag.txt");
  EXPECT_EQ(wrapped.substr(0, narrowLine("wrapped").size() + kMarker.size()),
            narrowLine("wrapped") + kMarker);
  // Wrapping overwrites only what the new lines cover.
  EXPECT_NE(wrapped.find("third run"), std::string::npos);  // older text stays until overwritten

  logger->OpenDebugLog();
  // The reopen finds the marker just after "wrapped" and resumes there.
  EXPECT_EQ(logger->logWritePosition(), narrowLine("wrapped").size());
  logger->CloseDebugLog();
}

TEST_F(LogFileTest, AutoRollMovesToTheNextNumberedFile) {
  configure("roll.txt", 0, 100);
  logger->settings().debugLogAutoRoll = true;
  logger->OpenDebugLog();
  EXPECT_EQ(openedName(), "roll_000.txt");
  // The first two lines take 38 bytes each (76, under 100); "three" is 40 bytes and brings the
  // total to 116.
  line(u"one");
  line(u"two");
  line(u"three");  // 3 x 38 bytes: past 100, so the next line goes to a new file
  EXPECT_EQ(openedName(), "roll_001.txt");
  line(u"four");
  logger->CloseDebugLog();
  EXPECT_EQ(readFile(_dir / "roll_000.txt"),
            narrowLine("one") + narrowLine("two") + narrowLine("three") + kMarker);
  EXPECT_EQ(readFile(_dir / "roll_001.txt"), narrowLine("four") + kMarker);
  logger->OpenDebugLog();  // every open of a rolling log starts a new file
  EXPECT_EQ(openedName(), "roll_002.txt");
  logger->CloseDebugLog();
}

TEST_F(LogFileTest, NoSizeMeansNoMarkerAndUnreadableLinesMeanAppend) {
  // With size 0 the existing marker is ignored and no new one is written on close.
  writeFile(_dir / "grown.txt", "old\r\n" + kMarker + "after\r\n");
  configure("grown.txt", 0, 0);
  logger->OpenDebugLog();
  line(u"appended");
  logger->CloseDebugLog();
  EXPECT_EQ(readFile(_dir / "grown.txt"), "old\r\n" + kMarker + "after\r\n" + narrowLine("appended"));

  const std::string longLine(600, 'L');
  writeFile(_dir / "long.txt", longLine + "\n" + kMarker);
  configure("long.txt", 0, 100000);
  logger->OpenDebugLog();
  // As the test's name says, the 600-byte line counts as unreadable. The position is then the
  // file's end, 600 + 1 + 26 = 627, not the marker's start at 601.
  EXPECT_EQ(logger->logWritePosition(), longLine.size() + 1 + kMarker.size());
  logger->CloseDebugLog();
}

TEST_F(LogFileTest, ByteFormsHeadersAndDetection) {
  const win::testing::AnsiCodePagePin windows1252;  // the narrow form's bytes
  configure("utf8.txt", 1);
  // Encoding 1 starts a new file with a byte-order mark and an "UTF-8 encoded" line, 18 bytes in
  // all.
  logger->OpenDebugLog();
  line(u"caf\u00e9");
  logger->CloseDebugLog();
  EXPECT_EQ(readFile(_dir / "utf8.txt"),
            "\xEF\xBB\xBFUTF-8 encoded\r\n" + narrowLine("caf\xC3\xA9") + kMarker);
  logger->OpenDebugLog();  // same form: kept, no second header
  EXPECT_EQ(openedName(), "utf8.txt");
  logger->CloseDebugLog();

  configure("utf16.txt", 2);
  logger->OpenDebugLog();
  line(u"\u20ac");
  logger->CloseDebugLog();
  const std::u16string expected16 =
      u"\uFEFFUTF-16BE encoded\r\n[30000] (03/01 00:00:00):{0x1A4} \u20ac\r\n"
      u"====== END OF LOG ======\r\n";
  // The expected text is turned into bytes for the comparison, with the low byte of each unit
  // first.
  EXPECT_EQ(readFile(_dir / "utf16.txt"), win::Utf16ToBytes(expected16, false));  // low byte first

  // A configured UTF-8 log meeting a UTF-16 file moves to a new numbered file.
  configure("utf16.txt", 1);
  logger->OpenDebugLog();
  // The existing file is in another byte form, so a numbered file is opened instead.
  EXPECT_EQ(openedName(), "utf16_000.txt");
  logger->CloseDebugLog();
  EXPECT_EQ(readFile(_dir / "utf16_000.txt").substr(0, 18), "\xEF\xBB\xBFUTF-8 encoded\r\n");

  // ...and a narrow file likewise; the narrow form keeps any file.
  writeFile(_dir / "plain.txt", "plain text\r\n");
  // The narrow file has no header, so UTF-16 does not take it either.
  configure("plain.txt", 2);
  logger->OpenDebugLog();
  EXPECT_EQ(openedName(), "plain_000.txt");
  logger->CloseDebugLog();
  // In the narrow form é becomes one byte in the pinned code page, even inside the UTF-8 file.
  configure("utf8.txt", 0);
  logger->OpenDebugLog();
  line(u"narrow \u00e9");
  logger->CloseDebugLog();
  EXPECT_EQ(readFile(_dir / "utf8.txt"), "\xEF\xBB\xBFUTF-8 encoded\r\n" + narrowLine("caf\xC3\xA9") +
                                             narrowLine("narrow \xE9") + kMarker);

  // A wrap of a UTF-8 file writes its header again.
  configure("wrap8.txt", 1, 60);
  logger->OpenDebugLog();
  line(u"one");
  line(u"two");
  // The header (18) and "one" (38) come to 56. "two" brings the total to 94, past 60, so the file
  // wraps and the header is written again, leaving the position at 18.
  EXPECT_EQ(logger->logWritePosition(), 18u);
  logger->CloseDebugLog();
}

// Counts how often the logger reports a change of day.
class CountingNotifier : public kvn::DayChangeNotifier {
 public:
  int calls = 0;
  void dayChanged() override { ++calls; }
};

TEST_F(LogFileTest, DailyFilesChangeAtMidnightAndOldOnesArePurged) {
  // Writes a one-byte file whose modification time is noon, UTC, on the given day.
  const auto setAge = [&](const char* name, int month, int day) {
    writeFile(_dir / name, "x");
    std::tm t = at(month, day, 12, 0, 0);
    utimbuf times{timegm(&t), timegm(&t)};
    ::utime((_dir / name).c_str(), &times);
  };
  setAge("diag20240225.txt", 2, 25);
  setAge("diag20240225_001.txt", 2, 25);
  setAge("diag20240229.txt", 2, 29);    // newer than the cut-off of 02/29 00:00
  // The next four files have names that don't fit the dated pattern; all of them must survive the
  // purge.
  setAge("diag2024022X.txt", 2, 1);     // not a date
  setAge("diag20240231.txt", 2, 1);     // not a valid date
  setAge("diag20240225_x1.txt", 2, 1);  // index not three digits
  setAge("diag_backup.txt", 2, 1);

  CountingNotifier notifier;
  logger->setDayChangeNotifier(&notifier);
  configure("diag.txt");
  logger->settings().debugLogDailyFile = true;
  logger->openOutputs();
  EXPECT_EQ(openedName(), "diag20240301.txt");
  log(3, 0, "before midnight");
  logger->drainPending(false);
  // One day later; the next drained message opens the new day's file and calls the notifier once.
  _clock->advance(std::uint64_t{86400} * 1000);
  log(3, 0, "after midnight");
  logger->drainPending(false);
  EXPECT_EQ(openedName(), "diag20240302.txt");
  EXPECT_EQ(notifier.calls, 1);
  logger->closeOutputs();

  EXPECT_NE(readFile(_dir / "diag20240301.txt").find("before midnight"), std::string::npos);
  // The first line in the new file carries the new day's time.
  EXPECT_NE(readFile(_dir / "diag20240302.txt").find("(03/02 00:00:00)"), std::string::npos);
  // The first open purged nothing (no age set); set one and open again on 03/02.
  logger->settings().debugLogMaxDailyFileAge = 2;
  // Opened on the second day with an age of 2, the purge removes both files dated before the
  // cut-off, numbered one included.
  logger->OpenDebugLog();
  logger->CloseDebugLog();
  EXPECT_FALSE(std::filesystem::exists(_dir / "diag20240225.txt"));
  EXPECT_FALSE(std::filesystem::exists(_dir / "diag20240225_001.txt"));
  for (const char* kept : {"diag20240229.txt", "diag2024022X.txt", "diag20240231.txt", "diag20240225_x1.txt",
                           "diag_backup.txt", "diag20240301.txt"})
    EXPECT_TRUE(std::filesystem::exists(_dir / kept)) << kept;
}

TEST_F(LogFileTest, ThreadReportAtDetailLevel) {
  // A name registered before the open shows up in the level-4 thread report.
  kvn::threadNames().SetName(0xABC, "Worker");
  configure("diag.txt");
  logger->settings().debugLogLevel = 4;
  logger->OpenDebugLog();
  logger->CloseDebugLog();
  std::string removed;
  // Removed so the process-wide name registry holds no leftover for other tests.
  kvn::threadNames().RemoveName(0xABC, &removed);
  const std::string text = readFile(_dir / "diag.txt");
  // The report is the file's first line and is written at level 4.
  EXPECT_EQ(text.find("[40000] (03/01 00:00:00):{0x"), 0u);
  EXPECT_NE(text.find("} [DIAG] EVENT=Thread_report, THREADID=0xABC, THREADNAME=\"Worker\"\r\n"),
            std::string::npos);
}

TEST_F(LogFileTest, AFileThatCannotBeOpenedIsReported) {
  writeFile(_dir / "plainfile", "");
  // A regular file stands where a folder is needed, so the open fails.
  configure("plainfile/diag.txt");
  logger->OpenDebugLog();
  EXPECT_FALSE(logger->logFileOpen());
  const auto texts = queuedTexts();
  ASSERT_EQ(texts.size(), 1u);
  // The failure is queued as a report carrying an error number and the full path.
  EXPECT_EQ(texts[0], "[DIAG] EVENT=Error_opening_debuglog, ERROR=20, EVENTMSG=\"Error opening " +
                          (_dir / "plainfile/diag.txt").string() + "\"");
}

// The configured name is ANSI, as read from the registry; the file system
// names the folder in UTF-8. Dated and numbered names, the purge of old
// daily files and the report of a failed open all mean that one folder.
TEST_F(LogFileTest, AnAccentedFolderIsTheSameOneInEveryCodePage) {
  const std::u16string folder = u"journ\u00e9es";
  const std::filesystem::path real = _dir / diagtest::utf8(folder);
  std::filesystem::create_directories(real);
  writeFile(real / "diag20240301_003.txt", "");
  writeFile(real / "diag20240225.txt", "x");
  std::tm old = at(2, 25, 12, 0, 0);
  utimbuf times{timegm(&old), timegm(&old)};
  ::utime((real / "diag20240225.txt").c_str(), &times);
  writeFile(real / "plainfile", "");
  const auto ansi = [&](const char* name) {
    // Builds the configured name in the ANSI form: each UTF-8 name is made wide, then narrowed
    // with the accented folder.
    return _dir.string() + "/" + *win::ToNarrow(folder + u"/" + *win::ToWide(name, win::CP_UTF8));
  };

  configure("");
  logger->settings().debugLogFile = ansi("diag.txt");
  logger->settings().debugLogDailyFile = true;
  logger->settings().debugLogAutoRoll = true;
  logger->settings().debugLogMaxDailyFileAge = 2;
  logger->OpenDebugLog();
  // Index 004 follows the existing 003 in the real UTF-8 folder.
  EXPECT_EQ(logger->logFileName(), (real / "diag20240301_004.txt").string());
  EXPECT_TRUE(std::filesystem::exists(real / "diag20240301_004.txt"));
  EXPECT_FALSE(std::filesystem::exists(real / "diag20240225.txt"));
  logger->CloseDebugLog();

  logger->settings().debugLogFile = ansi("plainfile/diag.txt");
  logger->settings().debugLogDailyFile = false;
  logger->settings().debugLogAutoRoll = false;
  logger->OpenDebugLog();
  EXPECT_FALSE(logger->logFileOpen());
  const std::string reported = "[DIAG] EVENT=Error_opening_debuglog, ERROR=20, EVENTMSG=\"Error opening " +
                               (real / "plainfile/diag.txt").string() + "\"";
  // The report names the path in its UTF-8 form.
  EXPECT_EQ(queuedTexts(), std::vector<std::string>{reported});
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(_dir))
    entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  // Only the real folder and the registry exist, so nothing was created under the ANSI spelling.
  EXPECT_EQ(entries, (std::vector<std::string>{diagtest::utf8(folder), "registry"}));
}

// Diagnostic lines name users and addresses: the file and the folders made
// for it are the owner's alone, whatever the umask lets through; a folder that
// was there keeps its mode.
TEST_F(LogFileTest, TheLogAndTheFoldersMadeForItAreTheOwnersAlone) {
  std::filesystem::create_directories(_dir / "shared");
  ::chmod((_dir / "shared").c_str(), 0755);
  // A zero umask masks nothing, so the modes checked below come from the logger itself.
  const mode_t previous = ::umask(0);
  configure("shared/logs/today/diag.txt");
  logger->OpenDebugLog();
  const bool opened = logger->logFileOpen();
  logger->CloseDebugLog();
  ::umask(previous);
  // Asserted only after the umask is restored, so a failure doesn't leave it at 0.
  ASSERT_TRUE(opened);
  auto modeOf = [this](const char* name) {
    struct stat info {};
    EXPECT_EQ(::stat((_dir / name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(modeOf("shared/logs/today/diag.txt"), 0600u);
  // Both folders the open created are 0700, and the file is 0600.
  EXPECT_EQ(modeOf("shared/logs/today"), 0700u);
  EXPECT_EQ(modeOf("shared/logs"), 0700u);
  // The pre-existing folder keeps the 0755 set above.
  EXPECT_EQ(modeOf("shared"), 0755u);
}

}  // namespace
