/*
 * Drives the UTF-8 and the UTF-16 low-byte-first codecvt facets through single out and in calls.
 * The tests check the result code, how far each call got, and the partial and error states. out
 * and in each make a fresh facet with zeroed state and convert once into a buffer of fixed room.
 * They then shrink the result to what was written and report the consumed count on request.
 */
#include "kvn/stream_code_cvt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kvn::StreamCodeCvtFacet;

template <class Facet>
std::string out(const std::u16string& text, std::size_t room, StreamCodeCvtFacet::result* r,
                std::size_t* consumed = nullptr) {
  Facet facet;
  StreamCodeCvtFacet::state_type state = 0;
  std::string bytes(room, '\0');
  const char16_t* fromNext = nullptr;
  char* toNext = nullptr;
  *r = facet.out(state, text.data(), text.data() + text.size(), fromNext, bytes.data(), bytes.data() + room,
                 toNext);
  if (consumed) *consumed = static_cast<std::size_t>(fromNext - text.data());
  bytes.resize(static_cast<std::size_t>(toNext - bytes.data()));
  return bytes;
}

template <class Facet>
std::u16string in(const std::string& bytes, StreamCodeCvtFacet::result* r, std::size_t* consumed = nullptr) {
  Facet facet;
  StreamCodeCvtFacet::state_type state = 0;
  // Two units more than the byte count is always enough, because no byte sequence yields more
  // UTF-16 units than it has bytes.
  std::u16string text(bytes.size() + 2, u'\0');
  const char* fromNext = nullptr;
  char16_t* toNext = nullptr;
  *r = facet.in(state, bytes.data(), bytes.data() + bytes.size(), fromNext, text.data(),
                text.data() + text.size(), toNext);
  if (consumed) *consumed = static_cast<std::size_t>(fromNext - bytes.data());
  text.resize(static_cast<std::size_t>(toNext - text.data()));
  return text;
}

TEST(StreamCodeCvtTest, Utf8Form) {
  using F = kvn::UTF8StreamCodeCvtFacet;
  StreamCodeCvtFacet::result r;
  EXPECT_EQ(out<F>(u"A\u00e9\u20ac\U0001F600", 64, &r), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(r, StreamCodeCvtFacet::ok);
  // The lone surrogate is replaced by a three-byte sequence, and the text after it still goes out.
  EXPECT_EQ(out<F>(u"a\xDC00"
                   u"b",
                   64, &r),
            "a\xEF\xBF\xBD"
            "b");  // lone surrogate
  std::size_t consumed = 0;
  // With 3 bytes of room, 'a' takes one and the euro sign needs three, so conversion stops after
  // one character.
  EXPECT_EQ(out<F>(u"a\u20ac", 3, &r, &consumed), "a");  // no room for three bytes
  EXPECT_EQ(r, StreamCodeCvtFacet::partial);
  EXPECT_EQ(consumed, 1u);

  // A leading byte order mark is read as U+FEFF and kept.
  EXPECT_EQ(in<F>("\xEF\xBB\xBFUTF-8", &r), u"\uFEFFUTF-8");
  EXPECT_EQ(in<F>("\xF0\x9F\x98\x80", &r), u"\U0001F600");
  // The incomplete sequence is left unconsumed for the next call.
  EXPECT_EQ(in<F>("ab\xE2\x82", &r, &consumed), u"ab");  // sequence cut at the end
  EXPECT_EQ(r, StreamCodeCvtFacet::partial);
  EXPECT_EQ(consumed, 2u);
  EXPECT_EQ(in<F>("a\xFF\xFE", &r), u"a");
  EXPECT_EQ(r, StreamCodeCvtFacet::error);

  F facet;
  StreamCodeCvtFacet::state_type state = 0;
  const std::string bytes = "A\xC3\xA9\xE2\x82\xAC";
  // Counts the bytes of at most 2 characters: 'A' takes 1 and é takes 2, giving 3.
  EXPECT_EQ(facet.length(state, bytes.data(), bytes.data() + bytes.size(), 2), 3);
  EXPECT_EQ(facet.max_length(), 4);
  EXPECT_FALSE(facet.always_noconv());
}

TEST(StreamCodeCvtTest, Utf16LowByteFirstForm) {
  using F = kvn::UnicodeStreamCodeCvtFacet;
  StreamCodeCvtFacet::result r;
  // The byte order mark is written because it is in the input text; the euro sign 0x20AC goes out
  // low byte first.
  EXPECT_EQ(out<F>(u"\uFEFFA\u20ac", 64, &r), std::string("\xFF\xFE"
                                                          "A\0\xAC\x20",
                                                          6));
  EXPECT_EQ(r, StreamCodeCvtFacet::ok);
  // Room for 3 bytes holds one whole unit, and the odd byte stays unused.
  EXPECT_EQ(out<F>(u"AB", 3, &r), std::string("A\0", 2));
  EXPECT_EQ(r, StreamCodeCvtFacet::partial);
  std::size_t consumed = 0;
  EXPECT_EQ(in<F>(std::string("A\0B", 3), &r, &consumed), u"A");  // odd byte stays
  EXPECT_EQ(r, StreamCodeCvtFacet::partial);
  EXPECT_EQ(consumed, 2u);
  F facet;
  StreamCodeCvtFacet::state_type state = 0;
  const std::string bytes(7, 'x');
  // Only whole two-byte units count: 7 bytes give 3 characters, or 6 bytes, while a limit of 2
  // characters gives 4.
  EXPECT_EQ(facet.length(state, bytes.data(), bytes.data() + 7, 10), 6);
  EXPECT_EQ(facet.length(state, bytes.data(), bytes.data() + 7, 2), 4);
  EXPECT_EQ(facet.encoding(), 2);
}

}  // namespace
