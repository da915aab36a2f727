#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "win/utf.h"

namespace {

using win::utf::Policy;

TEST(Utf, EachPolicyTreatsIllFormedUtf8AsItSays) {
  struct Case {
    std::string in;
    std::u16string replaced;
    std::optional<std::u16string> kept;  // keepSurrogates; reject gives nullopt for every case
  };
  const Case cases[] = {
      {"\xC0\x80", u"\uFFFD\uFFFD", std::nullopt},                         // overlong NUL
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", std::u16string(1, 0xD800)},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", std::nullopt},     // above U+10FFFF
      {"\xE2\x82", u"\uFFFD", std::nullopt},                               // cut short at the end
      {"a\xFF", u"a\uFFFD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(win::utf::fromUtf8(c.in), c.replaced);
    EXPECT_EQ(win::utf::fromUtf8(c.in, Policy::replace), c.replaced);
    EXPECT_EQ(win::utf::fromUtf8(c.in, Policy::reject), std::nullopt);
    EXPECT_EQ(win::utf::fromUtf8(c.in, Policy::keepSurrogates), c.kept);
  }
}

TEST(Utf, LoneSurrogatesAreReplacedRefusedOrKept) {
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
  EXPECT_EQ(win::utf::fromUtf8(*kept, Policy::keepSurrogates), text);

  // A real pair is one four-byte character under every policy.
  const std::u16string pair = u"\U0001F600";
  for (Policy p : {Policy::replace, Policy::reject, Policy::keepSurrogates}) {
    EXPECT_EQ(win::utf::toUtf8(pair, p), "\xF0\x9F\x98\x80");
    EXPECT_EQ(win::utf::fromUtf8("\xF0\x9F\x98\x80", p), pair);
  }
}

TEST(Utf, DecodeStepTellsIncompleteFromIllFormed) {
  auto step = [](const std::string& s) {
    char32_t cp = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    return win::utf::decodeUtf8(p, p + s.size(), cp);
  };
  EXPECT_EQ(step("\xE2\x82\xAC"), 3);
  EXPECT_EQ(step("\xE2\x82"), 0);  // more bytes may complete it
  EXPECT_EQ(step("\xE2\x82"
                 "A"),
            -2);                        // the maximal subpart is two bytes
  EXPECT_EQ(step("\xED\xA0\x80"), -1);  // a surrogate's form is ill-formed at its second byte
  EXPECT_EQ(step("\x80"), -1);
}

}  // namespace
