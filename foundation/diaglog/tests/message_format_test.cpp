#include "message_format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace {

std::u16string narrow(const char* format, ...) {
  char16_t out[1024];
  va_list args;
  va_start(args, format);
  const std::size_t n = kvn::diag::formatNarrow(out, 1024, format, args);
  va_end(args);
  return std::u16string(out, n);
}

std::u16string wide(std::size_t capacity, const char16_t* format, ...) {
  char16_t out[1100];
  va_list args;
  va_start(args, format);
  const std::size_t n = kvn::diag::formatWide(out, capacity, format, args);
  va_end(args);
  EXPECT_EQ(out[n], 0);
  return std::u16string(out, n);
}

TEST(MessageFormatTest, NarrowFormatsAreWidenedFromTheAnsiCodePage) {
  EXPECT_EQ(narrow("id=0x%X n=%05lu %s", 0x1A4u, 42ul, "caf\xE9"), u"id=0x1A4 n=00042 caf\u00e9");
  const std::string longText(2000, 'x');
  EXPECT_EQ(narrow("%s", longText.c_str()).size(), 1023u);
}

TEST(MessageFormatTest, WideFormatsTakeWideAndNarrowArgumentsAndAreCut) {
  EXPECT_EQ(wide(1024, u"%s|%hs|%d|0x%X", u"\u20ac1", "caf\xE9", -5, 0x1A4u), u"\u20ac1|caf\u00e9|-5|0x1A4");
  EXPECT_EQ(wide(6, u"%s and more", u"abc"), u"abc a");  // cut to capacity - 1
  const std::u16string longText(2000, u'w');
  EXPECT_EQ(wide(1024, u"%s", longText.c_str()).size(), 1023u);
}

}  // namespace
