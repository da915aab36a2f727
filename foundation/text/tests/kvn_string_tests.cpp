/*
 * Checks KVNString's text forms: construction from wide, narrow and null text, the narrow forms
 * after each change, lenient UTF-8 assignment, trimming, the Unicode check and wide formatting
 * with its capacity cut. A guard sets Windows-1252 back after tests that change the ANSI code
 * page.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvn/kvn_string.h"
#include "win/codepage.h"

namespace {

using kvn::KVNString;

// Restores the ANSI code page after a test that changes it.
struct AnsiCodePage {
  explicit AnsiCodePage(unsigned cp) { win::SetAnsiCodePageForTesting(cp); }
  ~AnsiCodePage() { win::SetAnsiCodePageForTesting(win::CP_WINDOWS_1252); }
};

TEST(KVNString, NoTextStillGivesAnEmptyWideText) {
  KVNString s;
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_EQ(s.length(), 0);
  EXPECT_FALSE(s.hasText());
  EXPECT_EQ(s.toUtf8(), nullptr);
  EXPECT_STREQ(s.toAnsiGuarded(), "");
  EXPECT_FALSE(s.trim(3));
  // A null wide pointer is expected to give an existing but empty text, unlike the
  // default-constructed string above, whose UTF-8 form is null.
  KVNString fromNull(static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(fromNull.hasText());
  EXPECT_STREQ(fromNull.toUtf8(), "");
}

TEST(KVNString, NarrowConstructionUsesTheChosenTable) {
  // The system's own table reads the undefined byte 0x81 as U+FFFD; the
  // platform's ANSI table keeps it as U+0081.
  EXPECT_EQ(KVNString("\x80\x81"
                      "a",
                      true)
                .view(),
            u"\u20AC\uFFFD"
            u"a");
  EXPECT_EQ(KVNString("\x80\x81"
                      "a",
                      false)
                .view(),
            u"\u20AC\u0081"
            u"a");
  EXPECT_EQ(KVNString(static_cast<const char*>(nullptr), true).view(), u"");
}

TEST(KVNString, NarrowFormsFollowEveryChange) {
  KVNString s(u"\u20AC\u4E00");
  // U+4E00 has no Windows-1252 byte and becomes '?', while the Euro sign maps to 0x80.
  EXPECT_STREQ(s.toCp1252(), "\x80?");
  EXPECT_STREQ(s.toAnsi(), "\x80?");
  EXPECT_STREQ(s.toUtf8(), "\xE2\x82\xAC\xE4\xB8\x80");
  s.append(u"x");
  EXPECT_STREQ(s.toCp1252(), "\x80?x");
  EXPECT_STREQ(s.toUtf8(), "\xE2\x82\xAC\xE4\xB8\x80x");
  s.assignN(u"abcdef", 2);
  EXPECT_STREQ(s.toCp1252(), "ab");
  KVNString other(u"zz");
  other.setFormatCapacity(16);
  s = other;
  EXPECT_STREQ(s.toUtf8(), "zz");
  EXPECT_EQ(s.formatCapacity(), 16);
  const KVNString& self = s;
  s = self;
  EXPECT_EQ(s.view(), u"zz");
}

TEST(KVNString, AnsiFormsFollowTheAnsiCodePage) {
  AnsiCodePage utf8(win::CP_UTF8);
  KVNString s(u"\u20AC");
  // With a UTF-8 ANSI code page the ANSI form is the three-byte Euro sign, while the Windows-1252
  // form stays 0x80.
  EXPECT_STREQ(s.toAnsi(), "\xE2\x82\xAC");
  EXPECT_STREQ(s.toCp1252(), "\x80");
  s.assignAnsi("\xC3\xA9");
  EXPECT_EQ(s.view(), u"\u00E9");
}

TEST(KVNString, Utf8AssignmentIsLenient) {
  KVNString s;
  EXPECT_EQ(std::u16string(s.assignUtf8("a\xC3\xA9\xF0\x9F\x98\x80")), u"a\u00E9\U0001F600");
  EXPECT_EQ(std::u16string(s.assignUtf8("a\xFF"
                                        "b")),
            u"a\uFFFD"
            u"b");
  EXPECT_EQ(std::u16string(s.assignUtf8("abc", 2)), u"ab");
}

TEST(KVNString, Trim) {
  struct Case {
    std::u16string in;
    int flags;
    std::u16string out;
  };
  // Flag 1 trims the start, 2 the end and 3 both ends; U+3000 and U+00A0 count as spaces.
  const Case cases[] = {
      {u"  ab", 1, u"ab"}, {u"   ", 3, u""},   {u"ab \t\r\n", 2, u"ab"},
      {u" a ", 1, u"a "},  {u" a ", 2, u" a"}, {u"\u3000a\u00A0", 3, u"a"},
  };
  for (const auto& c : cases) {
    KVNString s(c.in);
    EXPECT_TRUE(s.trim(c.flags));
    EXPECT_EQ(s.view(), c.out);
  }
}

TEST(KVNString, NeedsUnicode) {
  EXPECT_FALSE(KVNString(u"caf\u00E9 \u2122 \u20AC").needsUnicode());
  // U+FFFD is expected to count as representable, since it writes back to Windows-1252 as 0x81.
  EXPECT_FALSE(KVNString(u"\uFFFD").needsUnicode());
  EXPECT_TRUE(KVNString(u"\u0100").needsUnicode());
}

TEST(KVNString, WideFormat) {
  KVNString s;
  const std::u16string expected = u"w\u20AC|\u20AC|n|-12|003.1|ab  |ff|\u4E00|%|7";
  EXPECT_EQ(s.format(u"%s|%hs|%S|%d|%05.1f|%-4s|%x|%c|%%|%lu", u"w\u20AC", "\x80", "n", -12, 3.14159, u"ab",
                     255u, u'\u4E00', 7ul),
            static_cast<int>(expected.size()));
  EXPECT_EQ(s.view(), expected);
  // %.2s keeps two units and %*d takes its width of 4 from the arguments; 3 + 5 + the 13 digits of
  // 2^40 give 21.
  EXPECT_EQ(s.format(u"%.2s|%*d|%lld", u"abcdef", 4, 9, 1LL << 40), 21);
  EXPECT_EQ(s.view(), u"ab|   9|1099511627776");
}

TEST(KVNString, FormattingIsCutToTheCapacity) {
  KVNString s;
  s.setFormatCapacity(8);
  // With capacity 8 only seven units are kept, and the cut is reported as -1.
  EXPECT_EQ(s.format(u"%s", u"abcdefghijklmnopqrst"), -1);
  EXPECT_EQ(s.view(), u"abcdefg");
  // A surrogate pair is never split by the cut.
  EXPECT_EQ(s.format(u"abcdef%s", u"\U0001F600"), -1);
  EXPECT_EQ(s.view(), u"abcdef");
  EXPECT_EQ(s.formatFromNarrow("%s-%d", "abcdefghij", 5), -1);
  EXPECT_EQ(s.view(), u"abcdefg");
  EXPECT_EQ(s.formatFromNarrow("%s%d", "\x80", 42), 3);
  EXPECT_EQ(s.view(),
            u"\u20AC"
            u"42");
}

}  // namespace
