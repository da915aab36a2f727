// Pattern search over a real folder, and the matching rules on their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <set>
#include <vector>

#include "win/filesearch.h"
#include "win/systime.h"
#include "win/testing/temp_folder.h"

namespace {

using namespace win;

TEST(FilePatterns, WindowsMatchingRules) {
  struct Case {
    const char16_t* name;
    const char16_t* pattern;
    bool match;
  } cases[] = {
      {u"QVServer.dll", u"*.dll", true},
      {u"QVSERVER.DLL", u"qvserver.dll", true},  // case-insensitive
      {u"Ärger.txt", u"ä*.TXT", true},           // beyond ASCII too
      {u"QVServer.dll.bak", u"*.dll", false},
      {u"a.b.dll", u"*.dll", true},
      {u"README", u"*.*", true},  // "*.*" is every name
      {u".hidden", u"*", true},
      {u"README", u"*.", true},  // "*." is names without extension
      {u"notes.ini", u"*.", false},
      {u"a.txt", u"a?.txt", true},  // '?' may match nothing before a dot
      {u"ab.txt", u"a?.txt", true},
      {u"abc.txt", u"a?.txt", false},
      {u"ab", u"???", true},  // ... or at the end
      {u"abcd", u"???", false},
      {u"a.b", u"a?b", false},  // '?' does not match the dot itself
      {u"log1.txt", u"log?.txt", true},
      {u"x", u"", false},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*a*c", false},  // no blow-up
  };
  for (const Case& c : cases) {
    // The row's index comes from the pointer difference into the table, so a failure names its
    // case.
    EXPECT_EQ(MatchFilePattern(c.name, c.pattern), c.match) << "case " << (&c - cases);
  }
}

// The folder holds names differing only in case, a name with a leading dot, a ".bak" after ".dll",
// a directory whose name matches "*.dll" and a read-only file; notes.ini gets 10 bytes and a fixed
// write time.
class FolderSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir.write("QVServer.dll");
    _dir.write("QVLink.DLL");
    _dir.write("notes.ini", "0123456789");
    _dir.write(".secret.dll");
    _dir.write("QVServer.dll.bak");
    std::filesystem::create_directory(_dir.path() / "plugins.dll");
    // Mode 0444 removes every write bit, which the search later reports as
    // FILE_ATTRIBUTE_READONLY.
    const auto readonly = _dir.write("ReadOnly.dll");
    ::chmod(readonly.c_str(), 0444);
    // 2020-01-02 03:04:05 UTC
    struct utimbuf times {
      1577934245, 1577934245
    };
    ::utime((_dir.path() / "notes.ini").c_str(), &times);
  }

  // Collects the name and attributes of each match, or nothing if the first call fails; the last
  // error must then be ERROR_NO_MORE_FILES, which shows that the loop ended because the matches
  // ran out, not because of a failure.
  std::vector<std::pair<std::string, DWORD>> search(const std::string& pattern) {
    std::vector<std::pair<std::string, DWORD>> found;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return found;
    do {
      found.emplace_back(data.cFileName, data.dwFileAttributes);
    } while (FindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return found;
  }

  win::testing::TempFolder _dir;
};

TEST_F(FolderSearch, ListsMatchesInNameOrderWithAttributes) {
  // The order ignores case: "plugins.dll" comes before "QVLink.DLL", though 'Q' sorts before 'p'
  // in byte order, and "ReadOnly.dll" follows "QVServer.dll". The leading dot is what makes
  // ".secret.dll" hidden, and the ".bak" file does not match.
  const auto found = search(_dir.str() + "/*.dll");
  const std::vector<std::pair<std::string, DWORD>> expected = {
      {".secret.dll", FILE_ATTRIBUTE_HIDDEN},    {"plugins.dll", FILE_ATTRIBUTE_DIRECTORY},
      {"QVLink.DLL", FILE_ATTRIBUTE_NORMAL},     {"QVServer.dll", FILE_ATTRIBUTE_NORMAL},
      {"ReadOnly.dll", FILE_ATTRIBUTE_READONLY},
  };
  EXPECT_EQ(found, expected);
}

TEST_F(FolderSearch, BackslashesAndDotEntriesAsOnWindows) {
  std::set<std::string> names;
  // The backslash works as a separator, and "*" lists the 7 entries made in SetUp plus "." and
  // "..", which gives 9.
  for (const auto& [name, attributes] : search(_dir.str() + "\\*")) names.insert(name);
  EXPECT_TRUE(names.count(".") && names.count(".."));
  EXPECT_EQ(names.size(), 9u);
}

TEST_F(FolderSearch, WideSearchReportsSizeAndLastWriteTime) {
  WIN32_FIND_DATAW data;
  // A pattern with no wildcard, spelled in a different case, still finds the one file and reports
  // its stored spelling.
  const std::u16string pattern = std::filesystem::path(_dir.path() / "NOTES.INI").u16string();
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"notes.ini");
  EXPECT_EQ(data.nFileSizeLow, 10u);
  SYSTEMTIME written;
  // The time set in SetUp comes back unchanged in UTC, down to the second.
  ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &written));
  EXPECT_EQ(written.wYear, 2020);
  EXPECT_EQ(written.wMonth, 1);
  EXPECT_EQ(written.wDay, 2);
  EXPECT_EQ(written.wHour, 3);
  EXPECT_EQ(written.wMinute, 4);
  EXPECT_EQ(written.wSecond, 5);
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  // A handle that is already closed cannot be closed a second time.
  EXPECT_FALSE(FindClose(find));
}

TEST_F(FolderSearch, FailuresAndAttributes) {
  WIN32_FIND_DATAA data;
  struct Case {
    std::string pattern;
    DWORD error;
  } cases[] = {
      {_dir.str() + "/*.exe", ERROR_FILE_NOT_FOUND},
      {_dir.str() + "/missing/*.dll", ERROR_PATH_NOT_FOUND},
      {_dir.str() + "/", ERROR_INVALID_PARAMETER},
      {"", ERROR_INVALID_PARAMETER},
  };
  // No match in an existing folder gives ERROR_FILE_NOT_FOUND, a missing folder gives
  // ERROR_PATH_NOT_FOUND, and a pattern that is empty or ends in a separator gives
  // ERROR_INVALID_PARAMETER.
  for (const Case& c : cases) {
    EXPECT_EQ(FindFirstFileA(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << c.pattern;
    EXPECT_EQ(GetLastError(), c.error) << c.pattern;
  }
  // A single path's attributes follow the same mapping as the search results, and a missing path
  // yields INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesA((_dir.str() + "/plugins.dll").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA((_dir.str() + "/ReadOnly.dll").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(GetFileAttributesA((_dir.str() + "/nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
