/*
 * Tests the code page layer through its public calls: the Windows-1252 table and round trips,
 * default characters, the composite flags, NUL-terminated lengths, the error codes, UTF-8
 * replacement and refusal, and results for every buffer size. It also covers the settable ANSI
 * code page, how the environment selects it, and the UTF-16 byte orders. The toWide and toNarrow
 * helpers follow the usual two-call pattern, a size query and then a conversion into a buffer of
 * exactly that size.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "win/codepage.h"
#include "win/error.h"

namespace {

using namespace win;

// The first call passes a null buffer and 0 to learn the size, and the second must return the same
// count. A failed size query gives 0 and an empty string.
std::u16string toWide(UINT cp, const std::string& in, DWORD flags = 0) {
  const int n = MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(n, MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), out.data(), n));
  }
  return out;
}

// The used-default pointer and default character go to both calls, so the flag reflects the
// second, real conversion.
std::string toNarrow(UINT cp, const std::u16string& in, DWORD flags = 0, BOOL* usedDefault = nullptr,
                     const char* defaultChar = nullptr) {
  const int n = WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                    defaultChar, usedDefault);
  std::string out(static_cast<std::size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(n, WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), out.data(), n,
                                     defaultChar, usedDefault));
  }
  return out;
}

// Each point is converted both ways with strict or no-best-fit flags, and `used` starts TRUE so
// that the test shows the call resets it to FALSE.
TEST(Cp1252, TablePointsAndUndefinedBytes) {
  struct Point {
    unsigned char byte;
    char16_t unit;
  };
  // The points include the undefined bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which map to the C1
  // control of the same number.
  const Point points[] = {
      {0x41, u'A'},   {0x7F, 0x7F},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8C, 0x0152},
      {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x91, 0x2018}, {0x99, 0x2122}, {0x9D, 0x009D},
      {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const auto& p : points) {
    SCOPED_TRACE(static_cast<int>(p.byte));
    EXPECT_EQ(toWide(1252, std::string(1, static_cast<char>(p.byte)), MB_ERR_INVALID_CHARS),
              std::u16string(1, p.unit));
    BOOL used = TRUE;
    EXPECT_EQ(toNarrow(1252, std::u16string(1, p.unit), WC_NO_BEST_FIT_CHARS, &used),
              std::string(1, static_cast<char>(p.byte)));
    EXPECT_FALSE(used);
  }
}

// Covers bytes 1 to 255: one unit per byte in, the same bytes out, and no default character used.
TEST(Cp1252, EveryByteRoundTrips) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string wide = toWide(1252, all, MB_ERR_INVALID_CHARS);
  ASSERT_EQ(wide.size(), all.size());
  BOOL used = TRUE;
  EXPECT_EQ(toNarrow(1252, wide, WC_NO_BEST_FIT_CHARS, &used), all);
  EXPECT_FALSE(used);
}

TEST(Cp1252, UnmappableCharactersTakeTheDefaultCharacter) {
  struct Case {
    std::u16string in;
    const char* defaultChar;
    std::string expected;
  };
  // Every case must produce a default character; the lone high surrogate followed by 'x' shows
  // that only the surrogate is replaced.
  const Case cases[] = {
      {u"a\u4E00b", nullptr, "a?b"},
      {u"\u0100", nullptr, "?"},      // no best fit to 'A'
      {u"\u0080", nullptr, "?"},      // a C1 control that is not one of the undefined bytes
      {u"\U0001F600", nullptr, "?"},  // one character, one default
      {std::u16string(1, char16_t(0xD800)) + u"x", nullptr, "?x"},
      {u"\u4E00", "*", "*"},
  };
  for (const auto& c : cases) {
    BOOL used = FALSE;
    EXPECT_EQ(toNarrow(1252, c.in, WC_NO_BEST_FIT_CHARS, &used, c.defaultChar), c.expected);
    // `used` starts FALSE, so TRUE shows each conversion reported a default character.
    EXPECT_TRUE(used);
  }
}

TEST(Cp1252, CompositeCheck) {
  const std::u16string composable = u"e\u0301";
  const std::u16string notComposable = u"q\u0301";
  EXPECT_EQ(toNarrow(1252, composable, WC_COMPOSITECHECK), "\xE9");
  // Without WC_COMPOSITECHECK the base and the mark convert separately, and U+0301 has no
  // Windows-1252 form, so it becomes '?'.
  EXPECT_EQ(toNarrow(1252, composable, 0), "e?");
  EXPECT_EQ(toNarrow(1252, notComposable, WC_COMPOSITECHECK | WC_SEPCHARS), "q?");
  EXPECT_EQ(toNarrow(1252, notComposable, WC_COMPOSITECHECK | WC_DISCARDNS), "q");
  // WC_DEFAULTCHAR replaces the whole uncomposable pair with one '?', not one per unit.
  EXPECT_EQ(toNarrow(1252, notComposable, WC_COMPOSITECHECK | WC_DEFAULTCHAR), "?");
  // MB_COMPOSITE is the reverse direction: byte 0xE9 decomposes into the same base and mark.
  EXPECT_EQ(toWide(1252, "\xE9", MB_COMPOSITE), composable);
}

TEST(CodePage, NulTerminatedLengthCountsTheNul) {
  char16_t wide[8] = {};
  EXPECT_EQ(MultiByteToWideChar(1252, 0,
                                "\x80"
                                "ab",
                                -1, nullptr, 0),
            4);
  EXPECT_EQ(MultiByteToWideChar(1252, 0,
                                "\x80"
                                "ab",
                                -1, wide, 8),
            4);
  EXPECT_EQ(std::u16string(wide),
            u"\u20AC"
            u"ab");
  // The NUL is written as part of the result, not left over from the zeroed buffer.
  EXPECT_EQ(wide[3], 0);

  char narrow[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // One unit of three UTF-8 bytes plus the NUL gives 4. Here 8 / 3 = 2 is not below the 2 input
  // units, so this takes the direct-write path.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "\xE2\x82\xAC");
}

// Each case resets the last error to 0 first, so a match proves the call itself set it.
TEST(CodePage, ErrorsSetTheLastError) {
  char16_t wide[2];
  char narrow[2];
  BOOL used = FALSE;
  struct Case {
    const char* what;
    std::function<int()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"too small", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, wide, 2); },
       ERROR_INSUFFICIENT_BUFFER},
      {"too small wide->narrow",
       [&] { return WideCharToMultiByte(1252, 0, u"abc", 3, narrow, 2, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
      {"null input", [&] { return MultiByteToWideChar(1252, 0, nullptr, 3, wide, 2); },
       ERROR_INVALID_PARAMETER},
      {"zero length", [&] { return MultiByteToWideChar(1252, 0, "a", 0, wide, 2); }, ERROR_INVALID_PARAMETER},
      {"null output with size", [&] { return MultiByteToWideChar(1252, 0, "a", 1, nullptr, 2); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(932, 0, "a", 1, wide, 2); },
       ERROR_INVALID_PARAMETER},
      {"utf8 with used-default",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 2, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"utf8 best-fit flag",
       [&] {
         // WC_NO_BEST_FIT_CHARS is accepted for Windows-1252 but not for UTF-8, where only
         // WC_ERR_INVALID_CHARS is allowed.
         return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, narrow, 2, nullptr, nullptr);
       },
       ERROR_INVALID_FLAGS},
      {"utf8 precomposed flag", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 2); },
       ERROR_INVALID_FLAGS},
      {"precomposed and composite",
       [&] { return MultiByteToWideChar(1252, MB_PRECOMPOSED | MB_COMPOSITE, "a", 1, wide, 2); },
       ERROR_INVALID_FLAGS},
      {"two composite kinds",
       [&] {
         // Two of WC_SEPCHARS, WC_DISCARDNS and WC_DEFAULTCHAR together are refused.
         return WideCharToMultiByte(1252, WC_COMPOSITECHECK | WC_SEPCHARS | WC_DISCARDNS, u"a", 1, narrow, 2,
                                    nullptr, nullptr);
       },
       ERROR_INVALID_FLAGS},
      {"utf8 error flag on 1252",
       [&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, narrow, 2, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"invalid utf8",
       [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\x80", 2, wide, 2); },
       ERROR_NO_UNICODE_TRANSLATION},
      {"lone surrogate",
       [&] {
         return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, narrow, 2, nullptr, nullptr);
       },
       ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// Each ill-formed input is checked twice: replaced with U+FFFD units without flags, and refused
// with MB_ERR_INVALID_CHARS.
TEST(Utf8, InvalidSequencesAreReplacedOrRefused) {
  struct Case {
    std::string in;
    std::u16string replaced;
  };
  const Case cases[] = {
      {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong NUL
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82"
       "A",
       u"\uFFFD"
       u"A"},  // truncated: one replacement for the subpart
      {"\xF5", u"\uFFFD"},
      {"\x80"
       "a",
       u"\uFFFD"
       u"a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(toWide(CP_UTF8, c.in), c.replaced);
    char16_t out[8];
    SetLastError(0);
    // The strict call must fail even with an 8-unit buffer large enough for any replaced result.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.in.data(), static_cast<int>(c.in.size()),
                                  out, 8),
              0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }
}

TEST(Utf8, RoundTripIncludingSupplementaryCharacters) {
  const std::u16string text = u"A\u00E9\u20AC\u4E00\U0001F600";
  const std::string utf8 = toNarrow(CP_UTF8, text);
  EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xE4\xB8\x80\xF0\x9F\x98\x80");
  EXPECT_EQ(toWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS), text);
  // Without WC_ERR_INVALID_CHARS a lone low surrogate still converts, to three bytes.
  EXPECT_EQ(toNarrow(CP_UTF8, std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

// UTF-8 goes straight into a buffer with room for the longest result and is
// measured first into any other: every size of buffer gets the same text or
// ERROR_INSUFFICIENT_BUFFER, and nothing is written past the result.
TEST(Utf8, EveryBufferSizeGetsTheSameText) {
  const std::u16string wide = u"Gr\u00FC\u00DFe aus K\u00F6ln \U0001F600 \u4E00\u4E8C \u20AC";
  const std::string narrow = toNarrow(CP_UTF8, wide);
  ASSERT_EQ(toWide(CP_UTF8, narrow), wide);
  const int units = static_cast<int>(wide.size());
  const int bytes = static_cast<int>(narrow.size());
  // Rooms run from 1 past 3 * units, so both the measured path and the direct path (room / 3 >=
  // units) are tested.
  for (int room = 1; room <= 3 * units + 2; ++room) {
    SCOPED_TRACE(room);
    // Four extra '#' bytes past `room` detect any write beyond the capacity given.
    std::string out(static_cast<std::size_t>(room) + 4, '#');
    SetLastError(0);
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(), room, nullptr, nullptr);
    // Any room below the result size must fail without writing even a partial prefix.
    if (room < bytes) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      EXPECT_EQ(out, std::string(out.size(), '#'));
    } else {
      ASSERT_EQ(n, bytes);
      EXPECT_EQ(out.substr(0, static_cast<std::size_t>(n)), narrow);
      EXPECT_EQ(out.substr(static_cast<std::size_t>(n)), std::string(out.size() - n, '#'));
    }
  }
  // Here the direct path begins once room reaches `bytes`, one unit per byte, so rooms up to bytes
  // + 2 cross it.
  for (int room = 1; room <= bytes + 2; ++room) {
    SCOPED_TRACE(room);
    std::u16string out(static_cast<std::size_t>(room) + 4, u'#');
    SetLastError(0);
    const int n = MultiByteToWideChar(CP_UTF8, 0, narrow.data(), bytes, out.data(), room);
    if (room < units) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      EXPECT_EQ(out, std::u16string(out.size(), u'#'));
    } else {
      ASSERT_EQ(n, units);
      EXPECT_EQ(out.substr(0, static_cast<std::size_t>(n)), wide);
      EXPECT_EQ(out.substr(static_cast<std::size_t>(n)), std::u16string(out.size() - n, u'#'));
    }
  }
  // Refused input leaves a buffer of any size as it was.
  const std::string broken = narrow + "\xC0";
  const std::u16string lone = wide + char16_t(0xD800);
  // The rooms cover small, exactly long enough and three-bytes-per-unit buffers. With a strict
  // flag every size is measured before writing, so all of them must stay untouched.
  for (const int room : {units, bytes + 1, 3 * static_cast<int>(lone.size())}) {
    std::u16string wideOut(static_cast<std::size_t>(room), u'#');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, broken.data(),
                                  static_cast<int>(broken.size()), wideOut.data(), room),
              0);
    EXPECT_EQ(wideOut, std::u16string(wideOut.size(), u'#'));
    std::string narrowOut(static_cast<std::size_t>(room), '#');
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), static_cast<int>(lone.size()),
                                  narrowOut.data(), room, nullptr, nullptr),
              0);
    EXPECT_EQ(narrowOut, std::string(narrowOut.size(), '#'));
  }
}

// Changes the process-wide ANSI code page and sets it back to 1252 at the end.
TEST(CodePage, AnsiCodePageIsSettable) {
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(toWide(CP_ACP, "\x80"), u"\u20AC");
  ASSERT_TRUE(SetAnsiCodePageForTesting(CP_UTF8));
  EXPECT_EQ(GetACP(), CP_UTF8);
  EXPECT_EQ(toWide(CP_ACP, "\xE2\x82\xAC"), u"\u20AC");
  // Called without a code page, ToNarrow follows the current ANSI page, here UTF-8.
  EXPECT_EQ(*ToNarrow(u"\u20AC"), "\xE2\x82\xAC");
  EXPECT_FALSE(SetAnsiCodePageForTesting(932));
  // CP_ACP is an alias, not an available page, so it is refused and the page stays UTF-8.
  EXPECT_FALSE(SetAnsiCodePageForTesting(CP_ACP));
  EXPECT_EQ(GetACP(), CP_UTF8);
  ASSERT_TRUE(SetAnsiCodePageForTesting(1252));
  // Under 1252 the euro sign has a byte, and the CJK character takes the default '?'.
  EXPECT_EQ(*ToNarrow(u"\u20AC\u4E00"), "\x80?");
  EXPECT_FALSE(ToWide("a", 932).has_value());
}

// Calls AnsiCodePageForEnvironment with explicit values, so the process environment is neither
// read nor changed.
TEST(CodePage, AnsiCodePageFollowsTheLocale) {
  struct Case {
    const char* override;
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    UINT expected;
  };
  // "932" names no available page, so the locale decides; with no locale set that is 1252.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 1252},
      {nullptr, nullptr, nullptr, "C", 1252},
      {nullptr, nullptr, nullptr, "POSIX", 1252},
      {nullptr, nullptr, nullptr, "C.UTF-8", CP_UTF8},
      {nullptr, nullptr, nullptr, "de_DE.utf8@euro", CP_UTF8},
      {nullptr, nullptr, nullptr, "en_US.ISO-8859-1", 1252},
      {nullptr, nullptr, nullptr, "UTF-8", 1252},  // a language, not a codeset
      // The first set and non-empty of LC_ALL, LC_CTYPE, LANG decides.
      {nullptr, "C", nullptr, "en_US.UTF-8", 1252},
      {nullptr, "", "ru_RU.UTF-8", "C", CP_UTF8},
      {nullptr, nullptr, "C", "ja_JP.UTF-8", 1252},
      // QV_ANSI_CODEPAGE overrides the locale when it names an available page.
      {"1252", nullptr, nullptr, "en_US.UTF-8", 1252},
      {"65001", "C", nullptr, nullptr, CP_UTF8},
      {"932", nullptr, nullptr, "en_US.UTF-8", CP_UTF8},
      {"932", nullptr, nullptr, nullptr, 1252},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiCodePageForEnvironment(c.override, c.lcAll, c.lcCtype, c.lang), c.expected)
        << (c.override ? c.override : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
        << (c.lcCtype ? c.lcCtype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(Utf16Bytes, BothByteOrders) {
  const std::u16string text = u"A\u20AC";
  // Big-endian order puts each unit's high byte first: 0x00 before 'A', 0x20 before 0xAC.
  EXPECT_EQ(Utf16ToBytes(text, true), std::string("\x00"
                                                  "A"
                                                  "\x20\xAC",
                                                  4));
  EXPECT_EQ(Utf16ToBytes(text, false), std::string("A"
                                                   "\x00"
                                                   "\xAC\x20",
                                                   4));
  EXPECT_EQ(*BytesToUtf16(Utf16ToBytes(text, true), true), text);
  EXPECT_EQ(*BytesToUtf16(Utf16ToBytes(text, false), false), text);
  // Three bytes cannot form whole units, so no result is returned.
  EXPECT_FALSE(BytesToUtf16("abc", true).has_value());
}

}  // namespace
