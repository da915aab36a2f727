/*
 * Tests the conversions between UTF-16 and Windows-1252, UTF-8 and other code pages: the
 * single-character table, fixed buffers that fail when there is too little room, the
 * default-character report, the device form and chunked UTF ranges.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvn/text_convert.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace {

using namespace kvn;

TEST(Cp1252Table, PointsBothWays) {
  struct Case {
    char16_t unit;
    char expected;
  };
  // U+0085 and U+00E9 pass through as units below 0x100, U+FFFD writes back as 0x81, and U+4E00
  // has no byte, so the default '#' comes back.
  const Case cases[] = {
      {0x20AC, '\x80'}, {0x0152, '\x8C'}, {0x4E00, '#'},    {0xFFFD, '\x81'}, {0x0085, '\x85'},
      {0x00E9, '\xE9'}, {0x2122, '\x99'}, {0x0178, '\x9F'}, {0x0000, '\0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wideToCp1252Char(c.unit, '#'), c.expected) << std::hex << static_cast<int>(c.unit);
  }
  EXPECT_EQ(cp1252ByteToWide(0x80), 0x20AC);
  EXPECT_EQ(cp1252ByteToWide(0x9D), 0xFFFD);
  EXPECT_EQ(cp1252ByteToWide(0xE9), 0x00E9);
  // Only units that map into 0x80..0x9F give a byte here, so U+00E9 gives 0.
  EXPECT_EQ(wideToCp1252Byte(0x00E9), 0);
}

TEST(Cp1252Buffers, TooSmallGivesAnEmptyText) {
  char16_t wide[4] = {u'x', u'x', u'x', u'x'};
  int capacity = 2;
  // Three bytes exceed the capacity of 2, so nothing is converted, capacity becomes 0 and the
  // first unit is cleared.
  EXPECT_FALSE(cp1252ToWide("abc", -1, wide, capacity));
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(wide[0], 0);

  capacity = 4;
  ASSERT_TRUE(cp1252ToWide("\x80z", 3, wide, capacity));  // len counts the NUL: it is converted too
  EXPECT_EQ(capacity, 3);
  EXPECT_EQ(std::u16string(wide), u"\u20ACz");

  char narrow[4] = {'x', 'x', 'x', 'x'};
  capacity = 3;
  ASSERT_TRUE(wideToCp1252(u"\u20AC\u4E00b", -1, narrow, capacity));
  EXPECT_EQ(std::string(narrow, 3), "\x80?b");
  capacity = 2;
  EXPECT_FALSE(wideToCp1252(u"abc", -1, narrow, capacity));
  EXPECT_EQ(narrow[0], 0);
}

TEST(WideToMultiByte, DefaultCharacterReport) {
  std::string out;
  bool used = false;
  ASSERT_TRUE(wideToMultiByte(u"a\u4E00", -1, out, 1252, &used));
  EXPECT_EQ(out, "a?");
  EXPECT_TRUE(used);
  ASSERT_TRUE(wideToMultiByte(u"\u4E00", 1, out, win::CP_UTF8, &used));
  EXPECT_EQ(out, "\xE4\xB8\x80");
  EXPECT_FALSE(used);
  // Code page 0 resolves to the ANSI code page, Windows-1252 here, and the composite check merges
  // e with the combining acute accent.
  ASSERT_TRUE(wideToMultiByte(u"e\u0301", -1, out, 0, &used));  // composed on the way
  EXPECT_EQ(out, "\xE9");
  EXPECT_FALSE(used);
  EXPECT_TRUE(wideToMultiByte(nullptr, -1, out, 1252, &used));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(wideToMultiByte(u"a", 1, out, 932, &used));
}

TEST(MultiByteToWide, AnyFailureIsFalse) {
  std::u16string out;
  ASSERT_TRUE(
      multiByteToWide("\x80"
                      "a",
                      -1, out, 0));
  EXPECT_EQ(out, std::u16string(u"\u20AC"
                                u"a\0",
                                3));  // the terminator is kept with len -1
  ASSERT_TRUE(
      multiByteToWide("\x80"
                      "a",
                      1, out, 1252));
  EXPECT_EQ(out, u"\u20AC");
  EXPECT_TRUE(multiByteToWide("", -1, out, 1252));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(multiByteToWide(nullptr, 5, out, 1252));
  // An unknown code page fails whatever the length.
  EXPECT_FALSE(multiByteToWide("abc", -1, out, 932));
  EXPECT_FALSE(multiByteToWide("abc", 3, out, 932));
  EXPECT_TRUE(out.empty());

  char16_t buffer[8];
  EXPECT_EQ(mbToWide(buffer, "ab", 8, 1252), buffer);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  EXPECT_EQ(mbToWide(buffer, "abc", 3, 1252), nullptr);  // no room for the terminator
  EXPECT_EQ(mbToWide(buffer, nullptr, 8, 1252), nullptr);
}

// The handheld's plain form of an ANSI text: Windows-1252 in either ANSI
// code page, '?' for what that lacks; in Windows-1252 the bytes as they are.
TEST(PlainDeviceForm, WindowsCp1252WhereTheAnsiCodePageIsUtf8) {
  {
    const win::testing::AnsiCodePagePin pin(win::CP_UTF8);
    EXPECT_EQ(plainDeviceCodePage(), win::CP_WINDOWS_1252);
    // The UTF-8 bytes for ö and € map to 0xF6 and 0x80; Ж and the invalid 0xFF both become '?'.
    EXPECT_EQ(ansiToPlainDevice("K\xC3\xB6ln \xE2\x82\xAC \xD0\x96\xFF"), "K\xF6ln \x80 ??");
    EXPECT_EQ(ansiToPlainDevice(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(ansiToPlainDevice(""), "");
  }
  const win::testing::AnsiCodePagePin pin(win::CP_WINDOWS_1252);
  EXPECT_EQ(plainDeviceCodePage(), win::CP_WINDOWS_1252);
  EXPECT_EQ(ansiToPlainDevice("K\xF6ln \x80\x81"), "K\xF6ln \x80\x81");
}

TEST(UtfRanges, ResultsAndReplacement) {
  {
    const std::u16string text = u"a\U0001F600";
    std::uint8_t out[8];
    const char16_t* s = text.data();
    std::uint8_t* t = out;
    // With only three bytes of room, 'a' fits but the four-byte emoji does not, so the source
    // stays on its high surrogate.
    EXPECT_EQ(utf16ToUtf8(&s, s + text.size(), &t, out + 3), targetExhausted);
    EXPECT_EQ(t - out, 1);  // the pair did not fit and was not started
    EXPECT_EQ(s, text.data() + 1);
  }
  {
    const char16_t text[] = {u'a', 0xDC00, u'b', 0xD800};
    std::uint8_t out[16];
    const char16_t* s = text;
    std::uint8_t* t = out;
    // A lone low surrogate becomes U+FFFD, while a high surrogate at the end is left unread for a
    // next chunk.
    EXPECT_EQ(utf16ToUtf8(&s, text + 4, &t, out + 16), sourceExhausted);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(t - out)),
              "a\xEF\xBF\xBD"
              "b");
  }
  {
    const std::string text = "a\xC0\x80\xE2\x82";
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    char16_t out[8];
    char16_t* t = out;
    // The test expects the bytes C0 and 80 each to become U+FFFD, and the cut-off E2 82 to stop
    // the conversion unread.
    EXPECT_EQ(utf8ToUtf16(&s, s + text.size(), &t, out + 8), sourceExhausted);
    EXPECT_EQ(std::u16string(out, static_cast<std::size_t>(t - out)), u"a\uFFFD\uFFFD");
  }
  const std::string good = "\xF0\x9F\x98\x80";
  const std::string bad = "\xED\xA0\x80";
  const auto* g = reinterpret_cast<const std::uint8_t*>(good.data());
  const auto* b = reinterpret_cast<const std::uint8_t*>(bad.data());
  EXPECT_TRUE(isLegalUtf8(g, g + good.size()));
  EXPECT_FALSE(isLegalUtf8(g, g + 3));
  EXPECT_FALSE(isLegalUtf8(b, b + bad.size()));
}

}  // namespace
