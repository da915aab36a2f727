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

TEST(MessageFormatTest, WideFormatsTakeWideAndNarrowArguments) {
  EXPECT_EQ(wide(1024, u"%s|%hs|%S|%ls", u"\u20ac1", "caf\xE9", "n", u"w"), u"\u20ac1|caf\u00e9|n|w");
  EXPECT_EQ(wide(1024, u"[%5s][%-4s][%.2s][%c%hc]", u"ab", u"cd", u"efgh", u'\u00e9', 'z'),
            u"[   ab][cd  ][ef][\u00e9z]");
  EXPECT_EQ(wide(1024, u"%d %i %u %x %X %o %ld %lld %I64d %zu %%", -5, 6, 7u, 255u, 255u, 8u, -9L, 10LL, 11LL,
                 std::size_t{12}),
            u"-5 6 7 ff FF 10 -9 10 11 12 %");
  EXPECT_EQ(wide(1024, u"%*d|%-*d|%.*s|%5.1f", 4, 7, 3, 8, 1, u"xyz", 2.25), u"   7|8  |x|  2.2");
  EXPECT_EQ(wide(1024, u"%s %hs", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
            u"(null) (null)");
  int stored = 99;
  EXPECT_EQ(wide(1024, u"a%nb %q", &stored), u"ab %q");  // %n never writes
  EXPECT_EQ(stored, 99);
  EXPECT_EQ(wide(6, u"%s and more", u"abc"), u"abc a");  // cut to capacity - 1
}

}  // namespace
