/*
 * Tests the event log inside a temporary folder: SetUp points QV_REGISTRY_DIR at a subfolder not
 * yet made, so each test starts with no log, and TearDown removes the variable. The tests check a
 * round trip of reports, the errors of bad arguments and dead handles, that damaged lines come
 * back as marked entries in their place, and that a log that cannot be read yields one marked
 * entry rather than an empty list.
 */
#include "win/eventlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "win/error.h"
#include "win/testing/temp_folder.h"

namespace {

using namespace win;

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder that does not exist yet: the log makes it.
    ::setenv("QV_REGISTRY_DIR", _dir.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QV_REGISTRY_DIR"); }
  win::testing::TempFolder _folder;
  // Declared after _folder, so it is built from a folder that already exists.
  std::filesystem::path _dir = _folder.path() / "registry";
};

TEST_F(EventLog, ReportsAreRecordedUnderTheRegistryFolder) {
  HANDLE source = RegisterEventSourceW(nullptr, u"Quorvel");
  ASSERT_NE(source, nullptr);
  // Non-ASCII letters, quotes and a newline check that JSON escaping keeps the report on one line
  // and returns the text unchanged.
  const WCHAR* one[] = {u"disk \u00e9t\u00e9 \"full\"\nnext"};
  // The event id uses the top bits of a DWORD; 65539 below exceeds a WORD, so both check the full
  // 32-bit range.
  EXPECT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0xEFFF2710u, nullptr, 1, 0, one, nullptr));
  const WCHAR* two[] = {u"a", u"b"};
  EXPECT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 3, 65539, nullptr, 2, 0, two, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));

  EXPECT_EQ(EventLogFilePath(), (_dir / "EventLog.jsonl").string());
  const auto records = ReadEventLog();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].source, u"Quorvel");
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].category, 0);
  EXPECT_EQ(records[0].eventId, 0xEFFF2710u);
  EXPECT_EQ(records[0].strings, std::vector<std::u16string>{one[0]});
  EXPECT_EQ(records[1].category, 3);
  EXPECT_EQ(records[1].eventId, 65539u);
  EXPECT_EQ(records[1].strings, (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(EventLog, BadHandlesAndArgumentsFail) {
  // A remote server is refused before the source name is checked.
  EXPECT_EQ(RegisterEventSourceW(u"\\\\remote", u"Quorvel"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  HANDLE source = RegisterEventSourceA(nullptr, "Quorvel");
  ASSERT_NE(source, nullptr);
  // A string count of 1 with a null array is refused.
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  const WCHAR* text[] = {u"late"};
  // After deregistration the handle is dead, so reporting and deregistering again both fail.
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeregisterEventSource(source));
  // None of the failed calls wrote, so no log file exists.
  EXPECT_TRUE(ReadEventLog().empty());
}

TEST_F(EventLog, DamagedLinesAreReadAsMarkedEntriesInTheirPlace) {
  HANDLE source = RegisterEventSourceW(nullptr, u"Quorvel");
  ASSERT_NE(source, nullptr);
  const WCHAR* text[] = {u"first"};
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 7, nullptr, 1, 0, text, nullptr));
  {
    std::ofstream out(EventLogFilePath(), std::ios::app);
    // Six damaged lines between two good reports become records 1 to 6, keeping file order.
    out << "{not json\n"
        << "[1,2]\n"
        << R"({"source":"Q","type":1,"category":0,"strings":[]})"
        << "\n"  // no event id
        << R"({"source":"Q","type":70000,"category":0,"eventId":1,"strings":[]})"
        << "\n"  // too big
        << R"({"source":"Q","type":1,"category":0,"eventId":-1,"strings":[]})"
        << "\n"
        << R"({"source":"Q","type":1,"category":0,"eventId":1,"strings":[3]})"
        << "\n";
  }
  text[0] = u"after";
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 8, nullptr, 1, 0, text, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  {
    std::ofstream out(EventLogFilePath(), std::ios::app);
    out << R"({"source":"Quor)";  // cut short
  }

  const auto records = ReadEventLog();
  // Two good reports, six damaged lines and the cut-off line make nine.
  ASSERT_EQ(records.size(), 9u);
  EXPECT_TRUE(records[0].damage.empty());
  EXPECT_EQ(records[0].eventId, 7u);
  EXPECT_TRUE(records[7].damage.empty());
  EXPECT_EQ(records[7].strings, std::vector<std::u16string>{u"after"});
  const struct {
    size_t index;
    std::string damage;
    std::string text;
  } damaged[] = {
      {1, "line 2: not a JSON object", "{not json"},
      {2, "line 3: not a JSON object", "[1,2]"},
      {3, "line 4: no eventId", R"({"source":"Q","type":1,"category":0,"strings":[]})"},
      {4, "line 5: type is not a number from 0 to 65535",
       R"({"source":"Q","type":70000,"category":0,"eventId":1,"strings":[]})"},
      {5, "line 6: eventId is not a number from 0 to 4294967295",
       R"({"source":"Q","type":1,"category":0,"eventId":-1,"strings":[]})"},
      {6, "line 7: strings is not a list of texts",
       R"({"source":"Q","type":1,"category":0,"eventId":1,"strings":[3]})"},
      {8, "line 9: not a JSON object", R"({"source":"Quor)"},
  };
  for (const auto& d : damaged) {
    EXPECT_EQ(records[d.index].damage, d.damage) << d.index;
    EXPECT_EQ(records[d.index].text, d.text) << d.index;
    // Damaged entries carry no source even when their line had one.
    EXPECT_TRUE(records[d.index].source.empty()) << d.index;
  }
}

TEST_F(EventLog, ALogThatCannotBeReadIsSaidSoNotEmpty) {
  EXPECT_TRUE(ReadEventLog().empty());  // no log yet
  // A folder at the log's path can be opened but not read, so the read error comes back as one
  // marked entry.
  std::filesystem::create_directories(EventLogFilePath());
  const auto records = ReadEventLog();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].damage, "the log could not be read to its end: Is a directory");
}

}  // namespace
