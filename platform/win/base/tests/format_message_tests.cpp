/*
 * Exercises FormatMessageA and FormatMessageW against system message texts. The cases are a buffer
 * the call allocates for an error code or for an HRESULT built from a Win32 code, failures that
 * leave no buffer and set a specific last error, and a caller's buffer that is too small.
 */
#include <gtest/gtest.h>

#include <string>

#include "win/error.h"
#include "win/format_message.h"

namespace {

using namespace win;

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives a pointer to memory the
// function allocates. That is why each call passes the address of a pointer, cast to the character
// pointer type, and the text is later released with LocalFree.
constexpr DWORD kSystemFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
const DWORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

TEST(FormatMessage, AllocatesTheSystemTextOfAnErrorCode) {
  char* text = nullptr;
  DWORD length = FormatMessageA(kSystemFlags, nullptr, ERROR_ACCESS_DENIED, kNeutral,
                                reinterpret_cast<char*>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "Access is denied.\r\n");
  // The returned count is the number of characters stored, without the terminating NUL, so it
  // equals the string's size.
  EXPECT_EQ(length, std::string(text).size());
  EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(FormatMessage, FindsTheWin32TextOfAnHresultAndWideTextToo) {
  WCHAR* text = nullptr;
  ASSERT_GT(
      FormatMessageW(kSystemFlags, nullptr, static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
                     kNeutral, reinterpret_cast<WCHAR*>(&text), 0, nullptr),
      0u);
  EXPECT_EQ(std::u16string(text), u"The system cannot find the file specified.\r\n");
  LocalFree(text);
}

TEST(FormatMessage, FailsCleanlyForWhatItCannotAnswer) {
  struct Case {
    DWORD flags;
    DWORD id;
    DWORD language;
    DWORD expectedError;
  };
  const Case cases[] = {
      {kSystemFlags, 0x80040113u, kNeutral, ERROR_MR_MID_NOT_FOUND},  // a MAPI code: not a system text
      {kSystemFlags, ERROR_ACCESS_DENIED, MAKELANGID(0x07, SUBLANG_DEFAULT), ERROR_RESOURCE_LANG_NOT_FOUND},
      {FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING, 0, kNeutral, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    char* text = nullptr;
    EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.id, c.language, reinterpret_cast<char*>(&text), 0, nullptr),
              0u);
    // A failed call never stores a pointer, so the one set to nullptr before the call stays null.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(GetLastError(), c.expectedError) << std::hex << c.id;
  }
}

TEST(FormatMessage, CallerBufferTooSmallIsRefused) {
  char small[8] = {};
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small,
                           nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char enough[64] = {};
  EXPECT_EQ(
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_SUCCESS, 0, enough, sizeof enough, nullptr),
      39u);
  EXPECT_STREQ(enough, "The operation completed successfully.\r\n");
}

}  // namespace
