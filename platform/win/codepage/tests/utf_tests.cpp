/*
 * Tests pin down the win::utf conversions under each Policy: replace puts one U+FFFD for each
 * maximal ill-formed subpart or lone surrogate, reject gives nullopt or stops an append at the
 * fault, and keepSurrogates carries a lone surrogate through its own three-byte form and back. The
 * single-step decoder's return codes are checked for complete, incomplete and ill-formed input.
 * Most cases are placed at every offset around the sixteen-character ASCII runs the converters
 * take in bulk, so each fault lands both at a word boundary and inside one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "win/utf.h"

namespace {

using win::utf::Policy;

TEST(Utf, EachPolicyTreatsIllFormedUtf8AsItSays) {
  struct Case {
    std::string in;
    std::u16string replaced;
    std::optional<std::u16string> kept;  // keepSurrogates; reject gives nullopt for every case
  };
  // Each maximal ill-formed subpart is one U+FFFD: 0xC0 never leads, so it and the stray 0x80
  // after it give two, while the surrogate and above-range forms fail at their second byte,
  // leaving every later byte a lone trail. Only the encoded surrogate survives keepSurrogates.
  const Case cases[] = {
      {"\xC0\x80", u"\uFFFD\uFFFD", std::nullopt},                         // overlong NUL
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", std::u16string(1, 0xD800)},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", std::nullopt},     // above U+10FFFF
      {"\xE2\x82", u"\uFFFD", std::nullopt},                               // cut short at the end
      {"a\xFF", u"a\uFFFD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The one-argument form replaces, so it must match the explicit replace call.
    EXPECT_EQ(win::utf::fromUtf8(c.in), c.replaced);
    EXPECT_EQ(win::utf::fromUtf8(c.in, Policy::replace), c.replaced);
    EXPECT_EQ(win::utf::fromUtf8(c.in, Policy::reject), std::nullopt);
    EXPECT_EQ(win::utf::fromUtf8(c.in, Policy::keepSurrogates), c.kept);
  }
}

TEST(Utf, LoneSurrogatesAreReplacedRefusedOrKept) {
  // A low surrogate that follows no high one, and a high surrogate that ends the text; neither
  // forms a pair.
  const std::u16string text{u'a', char16_t(0xDC00), u'b', char16_t(0xD800)};
  EXPECT_EQ(win::utf::toUtf8(text),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(win::utf::toUtf8(text, Policy::reject), std::nullopt);
  const auto kept = win::utf::toUtf8(text, Policy::keepSurrogates);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept,
            "a\xED\xB0\x80"
            "b\xED\xA0\x80");
  // Decoding under the same policy restores the exact units, so keepSurrogates round-trips
  // ill-formed UTF-16.
  EXPECT_EQ(win::utf::fromUtf8(*kept, Policy::keepSurrogates), text);

  // A real pair is one four-byte character under every policy.
  const std::u16string pair = u"\U0001F600";
  // Policies differ only on faults, so a well-formed pair converts the same under all three.
  for (Policy p : {Policy::replace, Policy::reject, Policy::keepSurrogates}) {
    EXPECT_EQ(win::utf::toUtf8(pair, p), "\xF0\x9F\x98\x80");
    EXPECT_EQ(win::utf::fromUtf8("\xF0\x9F\x98\x80", p), pair);
  }
}

// decodeUtf8 returns the sequence length when complete, 0 when input ends inside a sequence more
// bytes could finish, and minus the maximal ill-formed subpart's length otherwise.
TEST(Utf, DecodeStepTellsIncompleteFromIllFormed) {
  auto step = [](const std::string& s) {
    char32_t cp = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    return win::utf::decodeUtf8(p, p + s.size(), cp);
  };
  // 0xE2 0x82 0xAC builds 0x2, then 0x82, then 0x20AC: a three-byte step.
  EXPECT_EQ(step("\xE2\x82\xAC"), 3);
  EXPECT_EQ(step("\xE2\x82"), 0);  // more bytes may complete it
  EXPECT_EQ(step("\xE2\x82"
                 "A"),
            -2);                        // the maximal subpart is two bytes
  EXPECT_EQ(step("\xED\xA0\x80"), -1);  // a surrogate's form is ill-formed at its second byte
  // A trail byte cannot start a sequence, so it is refused at once.
  EXPECT_EQ(step("\x80"), -1);
}

// The conversions move runs of ASCII sixteen characters at a time, tested a
// word at a time: every other character, and every fault, is tried at each
// offset around two such runs, with ASCII before and after it. ASCII converts
// to itself, so the expected text is the piece's own conversion between them.
std::string asciiRun(std::size_t n) {
  // Letters a to z repeated, so a run of any length stays ASCII.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + i % 26));
  return out;
}
std::u16string wideAscii(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
template <typename Text>
Text joined(const Text& head, const Text& piece, const Text& tail) {
  return Text(head).append(piece).append(tail);
}
// Tails ending short of, at and just past one word and one sixteen-character run, so the
// byte-by-byte loop sees each remainder.
constexpr std::size_t kTailLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17};

TEST(Utf, ToUtf8AtEveryOffsetAroundTheAsciiWords) {
  struct Piece {
    const char* what;
    std::u16string in;
    std::string replaced;
    std::string kept;  // keepSurrogates
    bool wellFormed;
  };
  const Piece pieces[] = {
      {"U+0080", u"\u0080", "\xC2\x80", "\xC2\x80", true},
      {"U+07FF", u"\u07FF", "\xDF\xBF", "\xDF\xBF", true},
      {"U+0800", u"\u0800", "\xE0\xA0\x80", "\xE0\xA0\x80", true},
      {"U+FFFF", u"\uFFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF", true},
      {"a pair", u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"two pairs", u"\U0001F600\U00010000", "\xF0\x9F\x98\x80\xF0\x90\x80\x80",
       "\xF0\x9F\x98\x80\xF0\x90\x80\x80", true},
      {"accents", u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
      {"a lone high surrogate", std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD", "\xED\xA0\x80", false},
      {"a lone low surrogate", std::u16string(1, char16_t(0xDFFF)), "\xEF\xBF\xBD", "\xED\xBF\xBF", false},
      {"a high surrogate before a pair", std::u16string{char16_t(0xDBFF), char16_t(0xD83D), char16_t(0xDE00)},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80", "\xED\xAF\xBF\xF0\x9F\x98\x80", false},
      {"a pair's halves swapped", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
       "\xEF\xBF\xBD\xEF\xBF\xBD", "\xED\xB8\x80\xED\xA0\xBD", false},
  };
  for (const Piece& piece : pieces) {
    // Up to 33 leading characters puts the piece before, inside and after two full
    // sixteen-character runs.
    for (std::size_t before = 0; before <= 33; ++before) {
      for (std::size_t after : kTailLengths) {
        SCOPED_TRACE(std::string(piece.what) + " after " + std::to_string(before) + " ASCII, before " +
                     std::to_string(after));
        const std::string head = asciiRun(before);
        const std::string tail = asciiRun(after);
        const std::u16string in = wideAscii(head) + piece.in + wideAscii(tail);
        // ASCII maps to itself, so only the piece's own bytes differ from the input.
        EXPECT_EQ(win::utf::toUtf8(in), joined(head, piece.replaced, tail));
        const win::utf::Converted measured = win::utf::measureUtf8(in);
        // measureUtf8 must give the replace output's exact size, and clean only when nothing was
        // replaced.
        EXPECT_EQ(measured.size, head.size() + piece.replaced.size() + tail.size());
        EXPECT_EQ(measured.clean, piece.wellFormed);
        const std::string kept = joined(head, piece.kept, tail);
        EXPECT_EQ(win::utf::toUtf8(in, Policy::keepSurrogates), kept);
        // The kept bytes decode back to the very units given, lone surrogates included.
        EXPECT_EQ(win::utf::fromUtf8(kept, Policy::keepSurrogates), in);
        if (piece.wellFormed) {
          // Without a fault, reject gives the same bytes as the other policies.
          EXPECT_EQ(win::utf::toUtf8(in, Policy::reject), kept);
          continue;
        }
        EXPECT_EQ(win::utf::toUtf8(in, Policy::reject), std::nullopt);
        std::string refused = "x";
        // Under reject appendUtf8 stops at the first fault, keeping what it had already appended
        // after the existing text.
        EXPECT_FALSE(win::utf::appendUtf8(in, refused, Policy::reject));
        EXPECT_EQ(refused, "x" + head);  // what stands before the fault
      }
    }
  }
}

TEST(Utf, FromUtf8AtEveryOffsetAroundTheAsciiWords) {
  struct Piece {
    const char* what;
    std::string in;
    std::u16string replaced;
    std::optional<std::u16string> kept;  // keepSurrogates; nullopt: refused
    bool wellFormed;
  };
  const Piece pieces[] = {
      {"two bytes", "\xC3\xA9", u"\u00E9", u"\u00E9", true},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", u"\u20AC", true},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600", true},
      {"DEL", "\x7F", u"\u007F", u"\u007F", true},
      {"a trail byte", "\x80", u"\uFFFD", std::nullopt, false},
      {"0xFF", "\xFF", u"\uFFFD", std::nullopt, false},
      {"an overlong NUL", "\xC0\x80", u"\uFFFD\uFFFD", std::nullopt, false},
      {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", std::u16string(1, char16_t(0xD800)),
       false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", std::nullopt, false},
      {"a two-byte lead alone", "\xC3", u"\uFFFD", std::nullopt, false},
      {"a sequence cut short", "\xE2\x82", u"\uFFFD", std::nullopt, false},
      {"four bytes cut short", "\xF0\x9F\x98", u"\uFFFD", std::nullopt, false},
  };
  for (const Piece& piece : pieces) {
    for (std::size_t before = 0; before <= 33; ++before) {
      for (std::size_t after : kTailLengths) {
        SCOPED_TRACE(std::string(piece.what) + " after " + std::to_string(before) + " ASCII, before " +
                     std::to_string(after));
        const std::string head = asciiRun(before);
        const std::string tail = asciiRun(after);
        const std::string in = joined(head, piece.in, tail);
        const std::u16string expected = wideAscii(head) + piece.replaced + wideAscii(tail);
        EXPECT_EQ(win::utf::fromUtf8(in), expected);
        // measureUtf16 counts units as the replace policy writes them.
        const win::utf::Converted measured = win::utf::measureUtf16(in);
        EXPECT_EQ(measured.size, expected.size());
        EXPECT_EQ(measured.clean, piece.wellFormed);
        EXPECT_EQ(win::utf::fromUtf8(in, Policy::reject),
                  piece.wellFormed ? std::optional<std::u16string>(expected) : std::nullopt);
        // Among the ill-formed pieces, keepSurrogates accepts only the encoded surrogate.
        EXPECT_EQ(win::utf::fromUtf8(in, Policy::keepSurrogates),
                  piece.kept ? std::optional<std::u16string>(wideAscii(head) + *piece.kept + wideAscii(tail))
                             : std::nullopt);
        if (!piece.wellFormed) {
          std::u16string refused = u"x";
          // The UTF-16 append likewise stops under reject, leaving the converted prefix.
          EXPECT_FALSE(win::utf::appendUtf16(in, refused, Policy::reject));
          EXPECT_EQ(refused, u"x" + wideAscii(head));  // what stands before the fault
        }
      }
    }
  }
}

// A write puts nothing past what it reports, in memory sized as the header
// says (or as measured).
TEST(Utf, WritesStayWithinTheirSize) {
  // Mixes one-, two-, three- and four-byte characters so runs, inline forms and a pair are all
  // written.
  const std::u16string wide = u"abcdefg\u00E9\U0001F600hijklmnopq\u20AC";
  const std::string narrow = win::utf::toUtf8(wide);
  for (const std::size_t room :
       {win::utf::kMaxUtf8BytesPerUnit * wide.size(), win::utf::measureUtf8(wide).size}) {
    // Eight sentinel entries past the room reveal any write beyond the reported size.
    std::vector<char> out(room + 8, '#');
    const win::utf::Converted written = win::utf::writeUtf8(wide, out.data());
    EXPECT_EQ(std::string(out.data(), written.size), narrow);
    EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(written.size), out.end()),
              std::string(out.size() - written.size, '#'));
  }
  // UTF-8 never needs more UTF-16 units than it has bytes, so its length is enough room, as is the
  // measured count.
  for (const std::size_t room : {narrow.size(), win::utf::measureUtf16(narrow).size}) {
    std::vector<char16_t> out(room + 8, u'#');
    const win::utf::Converted written = win::utf::writeUtf16(narrow, out.data());
    EXPECT_EQ(std::u16string(out.data(), written.size), wide);
    EXPECT_EQ(std::u16string(out.begin() + static_cast<std::ptrdiff_t>(written.size), out.end()),
              std::u16string(out.size() - written.size, u'#'));
  }
}

}  // namespace
