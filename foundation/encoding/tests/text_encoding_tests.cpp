#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvn/data_buffer.h"
#include "kvn/tree_encoder.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace {

using kvn::TREE_ENCODER;
using Bytes = std::vector<std::uint8_t>;

const std::u16string kCyrillic = u"\u0430\u0431\u0432";
const std::u16string kEndsInHighSurrogate = std::u16string(u"a") + char16_t(0xD83D);

Bytes typedText(const std::u16string& text, std::uint8_t flags, bool withNul) {
  TREE_ENCODER e;
  if (!e.addTypedText(0x21, text.data(), static_cast<int>(text.size()), flags, withNul)) return {0xDE, 0xAD};
  int size = 0;
  const std::uint8_t* data = e.getBuffer(size);
  return Bytes(data, data + size);
}

// A text, the peer's encoding flags and the typed value expected.
struct TypedTextCase {
  const char* what;
  std::u16string text;
  std::uint8_t flags;
  bool withNul;
  Bytes expected;
};

TEST(AddTypedText, EncodingChoice) {
  const TypedTextCase cases[] = {
      {"ascii picks Windows-1252", u"ab", 7, false, {0x21, 0x02, 'a', 'b'}},
      {"euro fits Windows-1252", u"\u20AC", 7, false, {0x21, 0x01, 0x80}},
      {"short Cyrillic picks UTF-8",
       kCyrillic,
       7,
       false,
       {0xA1, 0x07, 0x00, 0xD0, 0xB0, 0xD0, 0xB1, 0xD0, 0xB2}},
      {"no UTF-8: UTF-16BE", kCyrillic, 5, false, {0xA1, 0x07, 0x01, 0x04, 0x30, 0x04, 0x31, 0x04, 0x32}},
      {"CJK is shorter in UTF-16BE", u"\u4E00", 7, false, {0xA1, 0x03, 0x01, 0x4E, 0x00}},
      {"broken surrogate: lossy Windows-1252", kEndsInHighSurrogate, 5, false, {0x21, 0x02, 'a', '?'}},
      {"flags 1: the ANSI form", kCyrillic, 1, false, {0x21, 0x03, '?', '?', '?'}},
      {"ANSI path adds one NUL", u"ab", 0, true, {0x21, 0x03, 'a', 'b', 0x00}},
      {"chooser adds two NULs for Windows-1252", u"ab", 7, true, {0x21, 0x04, 'a', 'b', 0x00, 0x00}},
      {"chooser adds two NULs for UTF-16BE", u"\u4E00", 5, true, {0xA1, 0x05, 0x01, 0x4E, 0x00, 0x00, 0x00}},
      {"empty text", u"", 7, false, {0x21, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typedText(c.text, c.flags, c.withNul), c.expected) << c.what;
  }
}

TEST(ChooseTextEncoding, LossyReportsAndRefusals) {
  kvn::CBufferDynamic out;
  std::uint8_t encoding = 0;
  bool lossy = false;
  const std::u16string pair = u"\U0001F600";
  ASSERT_TRUE(kvn::chooseTextEncoding(pair.data(), -1, out, &encoding, &lossy, 5));
  EXPECT_EQ(encoding, kvn::kEncodingUtf16BE);
  EXPECT_TRUE(lossy);

  ASSERT_TRUE(kvn::chooseTextEncoding(kEndsInHighSurrogate.data(), 2, out, &encoding, &lossy, 5));
  EXPECT_EQ(encoding, kvn::kEncodingCp1252);
  EXPECT_TRUE(lossy);

  // Without Windows-1252 and with a broken pair nothing can be made.
  EXPECT_FALSE(kvn::chooseTextEncoding(kEndsInHighSurrogate.data(), 2, out, &encoding, &lossy, 4));
  EXPECT_FALSE(kvn::chooseTextEncoding(u"a", 1, out, nullptr, &lossy, 7));

  // UTF-8 replaces a lone surrogate instead of failing.
  ASSERT_TRUE(kvn::chooseTextEncoding(kEndsInHighSurrogate.data(), 2, out, &encoding, &lossy, 2));
  EXPECT_EQ(encoding, kvn::kEncodingUtf8);
  EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), (Bytes{0x00, 'a', 0xEF, 0xBF, 0xBD}));
}

// A base letter and a combining mark make one Windows-1252 character, on
// the chooser's path and on the ANSI one.
TEST(AddTypedText, CombiningMarksAreComposed) {
  const std::u16string decomposed = u"e\u0301";
  EXPECT_EQ(typedText(decomposed, 7, false), (Bytes{0x21, 0x01, 0xE9}));
  EXPECT_EQ(typedText(decomposed, 0, false), (Bytes{0x21, 0x01, 0xE9}));
}

// Flags 0 and 1 write the plain form, which the handheld reads as
// Windows-1252: from a desktop in a UTF-8 locale the same bytes as from one
// in Windows-1252, with '?' for what that lacks; so does a failed choice.
TEST(AddTypedText, ThePlainFormIsTheSameInEveryAnsiCodePage) {
  const TypedTextCase cases[] = {
      {"Western letters", u"K\u00f6ln \u00df", 1, false, {0x21, 0x06, 'K', 0xF6, 'l', 'n', ' ', 0xDF}},
      {"a table character", u"5 \u20AC \u2013", 0, true, {0x21, 0x06, '5', ' ', 0x80, ' ', 0x96, 0x00}},
      {"Cyrillic as '?'", u"a" + kCyrillic, 1, false, {0x21, 0x04, 'a', '?', '?', '?'}},
      {"composed", u"e\u0301", 1, false, {0x21, 0x01, 0xE9}},
      {"a failed choice", kEndsInHighSurrogate, 4, false, {0x21, 0x02, 'a', '?'}},
  };
  for (const win::UINT codePage : {win::CP_WINDOWS_1252, win::CP_UTF8}) {
    const win::testing::AnsiCodePagePin pin(codePage);
    for (const auto& c : cases)
      EXPECT_EQ(typedText(c.text, c.flags, c.withNul), c.expected) << c.what << ", " << codePage;
  }
}

}  // namespace
