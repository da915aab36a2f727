// GetCPInfo and the room and cut questions answered from it.
#include <gtest/gtest.h>

#include <string>

#include "win/codepage.h"
#include "win/error.h"
#include "win/testing/ansi_code_page.h"

namespace {

using namespace win;

using AnsiCodePageForTest = win::testing::AnsiCodePage;

TEST(CodePageInfo, MaxCharSizeIsThatOfTheCodePage) {
  CPINFO info{};
  ASSERT_TRUE(GetCPInfo(CP_WINDOWS_1252, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.DefaultChar[0], '?');
  ASSERT_TRUE(GetCPInfo(CP_UTF8, &info));
  EXPECT_EQ(info.MaxCharSize, 4u);
  EXPECT_EQ(info.LeadByte[0], 0);

  SetLastError(0);
  EXPECT_FALSE(GetCPInfo(932, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetCPInfo(CP_UTF8, nullptr));
  EXPECT_EQ(MaxCharSize(932), 0u);

  // The aliases, and the default argument, follow the ANSI code page.
  {
    AnsiCodePageForTest utf8(CP_UTF8);
    EXPECT_EQ(MaxCharSize(), 4u);
    EXPECT_EQ(MaxCharSize(CP_THREAD_ACP), 4u);
  }
  AnsiCodePageForTest cp1252(CP_WINDOWS_1252);
  EXPECT_EQ(MaxCharSize(), 1u);
}

TEST(CodePageInfo, CharactersAreCountedAsUtf16Units) {
  EXPECT_EQ(CharacterCount("", CP_UTF8), 0u);
  EXPECT_EQ(CharacterCount("M\xC3\xBCller \xE2\x82\xAC", CP_UTF8), 8u);
  EXPECT_EQ(CharacterCount("\xF0\x9F\x98\x80", CP_UTF8), 2u);  // a surrogate pair
  EXPECT_EQ(CharacterCount("M\xC3\xBCller", CP_WINDOWS_1252), 7u);
  EXPECT_EQ(CharacterCount("abc", 932), 0u);
  AnsiCodePageForTest utf8(CP_UTF8);
  EXPECT_EQ(CharacterCount("\xC3\xA9\xC3\xA9"), 2u);
}

TEST(CodePageInfo, WholeCharacterPrefixNeverSplitsAUtf8Sequence) {
  struct Case {
    const char* text;
    std::size_t maxBytes;
    UINT codePage;
    std::size_t kept;
  };
  const Case cases[] = {
      {"ab", 5, CP_UTF8, 2},
      {"a\xC3\xA9", 2, CP_UTF8, 1},  // into "é"
      {"a\xC3\xA9", 3, CP_UTF8, 3},  // just after it
      {"a\xE2\x82\xAC"
       "b",
       2, CP_UTF8, 1},  // into "€", first byte kept
      {"a\xE2\x82\xAC"
       "b",
       3, CP_UTF8, 1},  // into "€", two bytes kept
      {"a\xE2\x82\xAC"
       "b",
       4, CP_UTF8, 4},
      {"\xF0\x9F\x98\x80", 3, CP_UTF8, 0},   // into an emoji
      {"a\x80\x80\x80\x80", 3, CP_UTF8, 3},  // stray continuation bytes
      {"\xE2\x82x", 2, CP_UTF8, 0},          // the start of a sequence, whatever follows
      {"\xC3\xA9\xC3\xA9", 0, CP_UTF8, 0},
      {"a\xC3", 2, CP_UTF8, 2},  // a text that fits is never cut
      {"\x80\x80", 1, CP_UTF8, 1},
      {"a\xC3\xA9", 2, CP_WINDOWS_1252, 2},  // single bytes: any cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "\"" << c.text << "\" at " << c.maxBytes);
    EXPECT_EQ(WholeCharacterPrefix(c.text, c.maxBytes, c.codePage), c.kept);
  }
  AnsiCodePageForTest utf8(CP_UTF8);
  EXPECT_EQ(WholeCharacterPrefix("a\xC3\xA9", 2), 1u);
}

}  // namespace

TEST(CodePageInfo, AnAnsiPathNamesTheFileTheFileSystemKnowsInUtf8) {
  struct Case {
    std::string path;
    UINT codePage;
    std::string name;
  };
  const Case cases[] = {
      {"/tmp/K\xF6ln/r.kfi", CP_WINDOWS_1252, "/tmp/K\xC3\xB6ln/r.kfi"},
      {"/tmp/\x80 \x81", CP_WINDOWS_1252, "/tmp/\xE2\x82\xAC \xC2\x81"},  // every byte has a character
      {"/tmp/K\xC3\xB6ln", CP_UTF8, "/tmp/K\xC3\xB6ln"},
      {"/tmp/\xFF\xFE", CP_UTF8, "/tmp/\xFF\xFE"},  // bytes no UTF-8 desktop decodes stay as they are
      {"/tmp/plain", CP_WINDOWS_1252, "/tmp/plain"},
      {"", CP_WINDOWS_1252, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileSystemName(c.path, c.codePage), c.name) << c.path;
  AnsiCodePageForTest cp1252(CP_WINDOWS_1252);
  EXPECT_EQ(FileSystemName("\xE4"), "\xC3\xA4");
  AnsiCodePageForTest utf8(CP_UTF8);
  EXPECT_EQ(FileSystemName("\xC3\xA4"), "\xC3\xA4");
}
