/*
 * Checks that printf-style formatting into UTF-16 widens narrow text through the current ANSI code
 * page and cuts results to the buffer. The two helpers pass their variable arguments on as a
 * va_list to formatNarrow or formatWide and wrap the returned count in a u16string. widenAnsi is
 * called directly. Each test pins or sets the code page first, so the same bytes widen the same
 * way every run.
 */
#include "message_format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "win/testing/ansi_code_page.h"

namespace {

std::u16string narrow(const char* format, ...) {
  char16_t out[1024];
  va_list args;
  va_start(args, format);
  const std::size_t n = kvn::diag::formatNarrow(out, 1024, format, args);
  va_end(args);
  return std::u16string(out, n);
}

// The capacity is passed separately from the 1100-unit array, so a test can ask for less room than
// exists and then check that a terminating zero sits right after the returned count.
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
  const win::testing::AnsiCodePagePin windows1252;
  EXPECT_EQ(narrow("id=0x%X n=%05lu %s", 0x1A4u, 42ul, "caf\xE9"), u"id=0x1A4 n=00042 caf\u00e9");
  const std::string longText(2000, 'x');
  // With the 1024 capacity used by narrow, 2000 characters come back as 1023, since one place
  // stays for the zero.
  EXPECT_EQ(narrow("%s", longText.c_str()).size(), 1023u);
}

// In a UTF-8 code page a character takes several bytes: the cut still
// falls at 1023 characters, and between two of them.
TEST(MessageFormatTest, Utf8NarrowTextsAreCutByCharacters) {
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  std::string accents;
  for (int i = 0; i < 1500; ++i) accents += "é";
  EXPECT_EQ(narrow("%s", accents.c_str()), std::u16string(1023, u'\u00e9'));
  EXPECT_EQ(narrow("Müller & Söhne, %s", "Köln €"), u"M\u00fcller & S\u00f6hne, K\u00f6ln \u20ac");

  char16_t out[8];
  const std::string mixed = "éééé€😀";
  EXPECT_EQ(kvn::diag::widenAnsi(out, 5, mixed.data(), mixed.size()), 4u);
  EXPECT_EQ(std::u16string(out), u"\u00e9\u00e9\u00e9\u00e9");
  // Capacity 7 holds four é, the euro sign and the zero; the emoji needs two UTF-16 units, so it
  // is left out whole.
  EXPECT_EQ(kvn::diag::widenAnsi(out, 7, mixed.data(), mixed.size()), 5u);  // never half an emoji
  EXPECT_EQ(std::u16string(out), u"\u00e9\u00e9\u00e9\u00e9\u20ac");
  // A character that does not fit ends the text: nothing after it is taken.
  const std::string gap = "ééé😀a";
  // ééé takes 3 units and the emoji 2, which with the zero exceeds 5, so conversion stops there
  // although 'a' alone would still fit.
  EXPECT_EQ(kvn::diag::widenAnsi(out, 5, gap.data(), gap.size()), 3u);
  EXPECT_EQ(std::u16string(out), u"\u00e9\u00e9\u00e9");
}

TEST(MessageFormatTest, WideFormatsTakeWideAndNarrowArgumentsAndAreCut) {
  const win::testing::AnsiCodePagePin windows1252;
  EXPECT_EQ(wide(1024, u"%s|%hs|%d|0x%X", u"\u20ac1", "caf\xE9", -5, 0x1A4u), u"\u20ac1|caf\u00e9|-5|0x1A4");
  EXPECT_EQ(wide(6, u"%s and more", u"abc"), u"abc a");  // cut to capacity - 1
  const std::u16string longText(2000, u'w');
  EXPECT_EQ(wide(1024, u"%s", longText.c_str()).size(), 1023u);
}

}  // namespace
