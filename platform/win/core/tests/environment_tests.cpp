// Environment variables and %VAR% expansion with the Windows buffer rules.
#include <gtest/gtest.h>

#include <cstring>

#include "win/environment.h"

namespace {

using namespace win;

// Each test starts with one variable holding a value and one set to the empty string, and a null
// value deletes both afterwards so no test sees another's variables.
class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableA("QV_TEST_DIR", "C:\\Notes");
    SetEnvironmentVariableA("QV_TEST_EMPTY", "");
  }
  void TearDown() override {
    SetEnvironmentVariableA("QV_TEST_DIR", nullptr);
    SetEnvironmentVariableA("QV_TEST_EMPTY", nullptr);
  }
};

TEST_F(Environment, GetFollowsBufferRulesAndIgnoresCase) {
  char buffer[32];
  // The name is matched regardless of case, and on success the count leaves out the terminator:
  // "C:\\Notes" gives 8.
  EXPECT_EQ(GetEnvironmentVariableA("qv_test_dir", buffer, sizeof buffer), 8u);
  EXPECT_STREQ(buffer, "C:\\Notes");

  char exact[9];  // 8 characters need 9 units
  EXPECT_EQ(GetEnvironmentVariableA("QV_TEST_DIR", exact, 9), 8u);
  char shortBuffer[8] = "unset..";
  // A buffer one unit short of 9 receives nothing, as the unchanged "unset.." shows, and the
  // answer becomes the size needed with the terminator, so the caller can retry with it.
  EXPECT_EQ(GetEnvironmentVariableA("QV_TEST_DIR", shortBuffer, 8), 9u);
  EXPECT_STREQ(shortBuffer, "unset..");
  EXPECT_EQ(GetEnvironmentVariableA("QV_TEST_DIR", nullptr, 0), 9u);

  // An empty value and a missing variable both return 0, so only the last error tells them apart:
  // ERROR_SUCCESS for the empty one.
  EXPECT_EQ(GetEnvironmentVariableA("QV_TEST_EMPTY", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GetEnvironmentVariableA("QV_TEST_MISSING", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  WCHAR wide[32];
  EXPECT_EQ(GetEnvironmentVariableW(u"Qv_Test_Dir", wide, 32), 8u);
  EXPECT_EQ(std::u16string(wide), u"C:\\Notes");
}

TEST_F(Environment, SetUpdatesExistingSpellingAndDeletes) {
  // Setting through a differently cased name changes the existing entry rather than adding a
  // second variable.
  ASSERT_TRUE(SetEnvironmentVariableW(u"qv_test_dir", u"D:\\Lotus"));
  EXPECT_STREQ(std::getenv("QV_TEST_DIR"), "D:\\Lotus");  // one variable, original spelling
  EXPECT_EQ(std::getenv("qv_test_dir"), nullptr);
  ASSERT_TRUE(SetEnvironmentVariableA("QV_TEST_DIR", nullptr));
  EXPECT_FALSE(GetEnvironmentValue("QV_TEST_DIR"));
  // A name containing '=' is refused with ERROR_INVALID_PARAMETER, and so is an empty name.
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetEnvironmentVariableA("", "x"));
}

TEST_F(Environment, ExpansionCases) {
  struct Case {
    const char* source;
    const char* expanded;
  } cases[] = {
      {"%QV_TEST_DIR%\\nnotes.dll", "C:\\Notes\\nnotes.dll"},
      {"%qv_test_dir%", "C:\\Notes"},
      {"[%QV_TEST_EMPTY%]", "[]"},
      {"%QV_TEST_MISSING%\\x", "%QV_TEST_MISSING%\\x"},                // unknown names stay
      {"%QV_TEST_MISSING%QV_TEST_DIR%", "%QV_TEST_MISSINGC:\\Notes"},  // its '%' may open the next
      {"100%", "100%"},
      {"%%", "%%"},
      {"", ""},
  };
  // Every case's count is its expanded length plus the terminator, and 64 units hold each of them.
  for (const Case& c : cases) {
    char buffer[64];
    const DWORD needed = ExpandEnvironmentStringsA(c.source, buffer, sizeof buffer);
    EXPECT_EQ(needed, std::strlen(c.expanded) + 1) << c.source;
    EXPECT_STREQ(buffer, c.expanded) << c.source;
  }
}

TEST_F(Environment, ExpansionBufferRules) {
  // The result counts the terminator; a short buffer is left alone and the
  // caller retries with the size returned.
  WCHAR small[4] = {u'k', u'e', u'e', u'p'};
  const DWORD needed = ExpandEnvironmentStringsW(u"%QV_TEST_DIR%\\x", small, 4);
  // The 8 characters of the value plus "\\x" make 10; with the terminator that is 11.
  EXPECT_EQ(needed, 11u);
  EXPECT_EQ(small[0], u'k');
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%QV_TEST_DIR%\\x", nullptr, 0), 11u);
  std::u16string big(needed, u'?');
  // With exactly the needed size the whole text fits, and the terminator takes the last unit of
  // the string.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%QV_TEST_DIR%\\x", big.data(), needed), needed);
  EXPECT_EQ(big, std::u16string(u"C:\\Notes\\x") + u'\0');
  // A null source expands to nothing: 0, with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, small, 4), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
