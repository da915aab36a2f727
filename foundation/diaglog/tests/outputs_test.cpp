// The event log and console outputs, and how one event is routed to the four
// outputs, through the process's logger started and stopped as a deliverable does.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "diag_fixture.h"
#include "kvn/diag_log.h"
#include "kvn/registry_key_handle.h"
#include "win/eventlog.h"
#include "win/module.h"
#include "win/thread.h"
#include "win/version.h"

namespace {

using diagtest::DiagTest;
using diagtest::readFile;

// Each test runs against the process-wide logger, with its console output sent to the fixture's
// stream and the fixture clock set to advance on its own.
class OutputsTest : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    _clock->setAutoAdvance(true);
    kvn::debugLogger().setConsoleStream(_console);
    // The process's logger keeps what earlier starts read unless the key says otherwise.
    setDword("EventLogEnabled", 1);
  }
  // The logger is stopped before it gets stdout back, so no later test inherits a running logger
  // or the fixture's stream.
  void TearDown() override {
    kvn::stopDebugLogger();
    kvn::debugLogger().setConsoleStream(stdout);
    DiagTest::TearDown();
  }
  // Returns, in log order, the records whose source matches; every record read, of any source,
  // must come back undamaged.
  std::vector<win::EventLogRecord> entriesOf(const std::u16string& source) {
    std::vector<win::EventLogRecord> found;
    for (auto& record : win::ReadEventLog()) {
      EXPECT_EQ(record.damage, "") << record.text;
      if (record.source == source) found.push_back(std::move(record));
    }
    return found;
  }
};

TEST_F(OutputsTest, EventLogEntriesByLevelAndTheSourceRegistration) {
  setDword("EventLogLevel", 5);
  // Event log level 5 lets every level be offered; the table below shows which ones actually reach
  // the log.
  ASSERT_TRUE(kvn::startDebugLogger("Quorvel", kKey, true, nullptr, nullptr));
  for (int level = 0; level <= 5; ++level) kvn::diagLog(level, "level %d", level);
  kvn::diagLogCode(1, 65539, "coded");
  kvn::stopDebugLogger();

  struct Entry {
    win::WORD type;
    win::DWORD id;
    std::u16string text;
  };
  // The low word of each generated id is the level times 10000, with level 0 counted as 1 (0x2710
  // is 10000, 0xC350 is 50000), and the high word follows the entry type. A coded message keeps
  // its code as the id and is filed as an error for level 1.
  const std::vector<Entry> expected = {
      {win::EVENTLOG_ERROR_TYPE, 0xEFFF2710u, u"level 0"},
      {win::EVENTLOG_ERROR_TYPE, 0xEFFF2710u, u"level 1"},
      {win::EVENTLOG_WARNING_TYPE, 0xAFFF4E20u, u"level 2"},
      {win::EVENTLOG_INFORMATION_TYPE, 0x6FFF7530u, u"level 3"},
      {win::EVENTLOG_INFORMATION_TYPE, 0x6FFFC350u, u"level 5"},
      {win::EVENTLOG_ERROR_TYPE, 65539u, u"coded"},
  };
  const auto entries = entriesOf(u"Quorvel");
  ASSERT_EQ(entries.size(), expected.size());  // level 4 never reaches the event log
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].type, expected[i].type) << i;
    EXPECT_EQ(entries[i].eventId, expected[i].id) << i;
    EXPECT_EQ(entries[i].category, 0) << i;
    EXPECT_EQ(entries[i].strings, std::vector<std::u16string>{expected[i].text}) << i;
  }

  // Starting the logger registered its source: the key under the Application log is read from the
  // machine hive (second argument false) and must list 7 as the supported types and this program's
  // own path as its message file.
  kvn::RegistryKeyHandle source("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Quorvel", false);
  ASSERT_TRUE(source.open(false));
  win::DWORD types = 0;
  EXPECT_TRUE(source.getDword("TypesSupported", &types));
  EXPECT_EQ(types, 7u);
  char program[600];
  ASSERT_TRUE(source.getString("EventMessageFile", program, sizeof program));
  char expectedProgram[600] = {};
  win::GetModuleFileNameA(nullptr, expectedProgram, sizeof expectedProgram);
  EXPECT_STREQ(program, expectedProgram);
}

TEST_F(OutputsTest, NoEventLogBeforeTheNtFamily) {
  // The reported OS version is pinned to Windows 98 SE, where the logger still starts but must
  // write nothing to the event log.
  win::ScopedOsVersion old(win::OsVersions::windows98SE());
  ASSERT_TRUE(kvn::startDebugLogger("Quorvel", kKey, true, nullptr, nullptr));
  kvn::diagLog(1, "not reported");
  kvn::stopDebugLogger();
  EXPECT_TRUE(entriesOf(u"Quorvel").empty());
}

TEST_F(OutputsTest, EachOutputAppliesItsOwnLevelAndLevelFiveAlwaysPasses) {
  // Binding to port 0 on loopback lets the system choose a free port, which getsockname reads back
  // for SysLogHost.
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length);

  const std::string file = (_dir / "routing.txt").string();
  setString("DebugLogFile", file);
  // Each output gets its own threshold: file 2, syslog 4, console 4, event log 0. The level 4
  // message should reach only syslog and the console, and the level 5 message every output.
  setDword("DebugLogLevel", 2);
  setString("SysLogHost", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  setDword("SysLogLevel", 4);
  setDword("AddSyslogHeader", 0);
  setDword("ConsoleLogLevel", 4);
  setDword("EventLogLevel", 0);
  ASSERT_TRUE(kvn::startDebugLogger("Quorvel", kKey, true, nullptr, nullptr));
  kvn::diagLog(4, "detail");
  kvn::diagLog(5, "always");
  kvn::stopDebugLogger();
  // The messages were logged on this thread, so its id is what appears between the braces.
  const win::DWORD self = win::GetCurrentThreadId();

  char expected[128];
  (void)std::snprintf(expected, sizeof expected, "):{0x%04X} detail\n", static_cast<unsigned>(self));
  const std::string console = consoleText();
  ASSERT_NE(console.find(expected), std::string::npos) << console;
  // "[40000] (hh:mm:ss)" in front; the start-up poll moved the clock on.
  const std::size_t at = console.find(expected);
  // The 17 characters before the match are "[40000] (" and hh:mm:ss, so at - 6 is the colon
  // between hours and minutes.
  ASSERT_GE(at, 17u);
  EXPECT_EQ(console.substr(at - 17, 9), "[40000] (");
  EXPECT_EQ(console[at - 6], ':');
  EXPECT_NE(console.find("} always\n"), std::string::npos);

  std::vector<std::string> datagrams;
  pollfd ready{udp, POLLIN, 0};
  // A poll timeout of 0 reads only datagrams already waiting and never blocks.
  while (::poll(&ready, 1, 0) == 1) {
    char buffer[1024];
    const ssize_t n = ::recv(udp, buffer, sizeof buffer, 0);
    datagrams.emplace_back(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(udp);
  bool detail = false;
  bool always = false;
  for (const auto& d : datagrams) {
    // Priority is 6 for level 4 and 7 for level 5, with no header because AddSyslogHeader is 0;
    // the bracketed number is the level times 10000.
    detail = detail || (d.find("<6> Quorvel {0x") == 0 && d.find("(#40000) detail") != std::string::npos);
    always = always || (d.find("<7> Quorvel {0x") == 0 && d.find("(#50000) always") != std::string::npos);
  }
  EXPECT_TRUE(detail);  // the tag is the source name when no DebugLogIdent is set
  EXPECT_TRUE(always);

  // The file takes only level 2 and below plus level 5, and it ends lines with CR LF where the
  // console uses LF.
  const std::string text = readFile(file);
  EXPECT_EQ(text.find("detail"), std::string::npos);
  EXPECT_NE(text.find("} always\r\n"), std::string::npos);

  // Event log level 0 still lets level 5 through, as one entry holding only the bare text.
  const auto entries = entriesOf(u"Quorvel");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].strings[0], u"always");
}

// DebugLogFile names the file the user named, whatever bytes the ANSI code
// page gives its accented letters, and its limit of 256 counts characters. A
// longer value leaves the name given at start, and says so.
TEST_F(OutputsTest, DebugLogFileIsTheUsersFileUpTo256Characters) {
  // The event log is off and the console level is 0, yet the console must still carry the report
  // about the rejected name.
  setDword("EventLogEnabled", 0);
  setDword("ConsoleLogLevel", 0);
  // Writes the name through the wide registry call, so the stored characters do not depend on the
  // ANSI code page; the byte size includes the terminating zero.
  const auto setFileName = [](const std::u16string& path) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr),
              0);
    win::RegSetValueExW(key, u"DebugLogFile", 0, win::REG_SZ,
                        reinterpret_cast<const win::BYTE*>(path.c_str()),
                        static_cast<win::DWORD>((path.size() + 1) * sizeof(char16_t)));
    win::RegCloseKey(key);
  };
  // Two folders of 60 accented letters: each two bytes in UTF-8.
  const std::u16string folders = u"/" + std::u16string(60, u'\u00e9') + u"/" + std::u16string(60, u'\u00e8');
  const std::u16string start = *win::ToWide(_dir.string(), win::CP_UTF8) + folders + u"/";
  // Room must remain for at least one 'd' and the four characters of ".txt" in both rounds.
  ASSERT_LT(start.size() + 5, 256u);
  const std::string given = (_dir / "given.txt").string();
  for (const std::size_t characters : {std::size_t{256}, std::size_t{257}}) {
    SCOPED_TRACE(characters);
    // Pads with 'd' so the whole path is exactly 256, then 257 characters long; in UTF-8 it has
    // 120 more bytes than characters.
    const std::u16string path = start + std::u16string(characters - start.size() - 4, u'd') + u".txt";
    setFileName(path);
    ASSERT_TRUE(kvn::startDebugLogger("Quorvel", kKey, true, given.c_str(), nullptr));
    kvn::diagLog(2, "to the named file");
    kvn::stopDebugLogger();
    // At 256 the named file is created and used; at 257 the logger keeps the file passed to
    // startDebugLogger and reports the length on the console.
    const bool taken = characters <= 256;
    const std::filesystem::path named = diagtest::utf8(path);
    EXPECT_EQ(std::filesystem::exists(named), taken);
    const std::string written = readFile(taken ? named : std::filesystem::path(given));
    EXPECT_NE(written.find("} to the named file\r\n"), std::string::npos);
    const bool reported =
        consoleText().find("DebugLogFile has 257 characters, more than 256: not used") != std::string::npos;
    EXPECT_EQ(reported, !taken);
  }
  // Nothing went to a folder named by other bytes.
  std::vector<std::string> entries;
  // Only the first accented folder can sit directly under the test directory; substr(1, 60) drops
  // the leading slash to name it.
  for (const auto& entry : std::filesystem::directory_iterator(_dir))
    entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries,
            (std::vector<std::string>{"given.txt", "registry", diagtest::utf8(folders.substr(1, 60))}));
}

}  // namespace
