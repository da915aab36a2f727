#include "notes/lmbcs.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <string>

#include "notes_fixture.h"
#include "win/testing/ansi_code_page.h"

namespace notes::test {
namespace {

// The reference: ICU's own LMBCS-1 form of a UTF-16 text.
std::string icuLmbcs(const std::u16string& text) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("LMBCS-1", &error);
  std::string out(text.size() * 4 + 4, '\0');
  int32_t n =
      ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                      reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &error);
  ucnv_close(cnv);
  EXPECT_TRUE(U_SUCCESS(error));
  out.resize(n);
  return out;
}

std::string translate(WORD mode, const std::string& in, WORD limit = 4096) {
  std::string out(limit + 2u, '\x7f');
  WORD n = OSTranslate(mode, in.data(), static_cast<WORD>(in.size()), out.data(), limit);
  out.resize(n);
  return out;
}

std::string bytesOf(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

class LmbcsTest : public NotesFixture {};

TEST_F(LmbcsTest, UnicodeRoundTripsMatchIcu) {
  const std::u16string samples[] = {u"Plain ASCII", u"Caf\u00e9 cr\u00e8me \u00fcber", u"\u20ac 12",
                                    u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8",
                                    std::u16string(u"line1\0line2", 11)};
  for (const auto& text : samples) {
    std::string lmbcs = translate(OS_TRANSLATE_UNICODE_TO_LMBCS, bytesOf(text));
    EXPECT_EQ(lmbcs, icuLmbcs(text));
    EXPECT_EQ(translate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs), bytesOf(text));
  }
}

TEST_F(LmbcsTest, NativeTextIsTheAnsiCodePage) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  std::string native = "Caf\xE9 \x80 5";  // Windows-1252: e acute and the euro sign
  std::string lmbcs = translate(OS_TRANSLATE_NATIVE_TO_LMBCS, native);
  EXPECT_EQ(lmbcs, icuLmbcs(u"Caf\u00e9 \u20ac 5"));
  EXPECT_EQ(translate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs), native);
  // Characters the code page lacks come back as its replacement.
  std::string cjk = translate(OS_TRANSLATE_LMBCS_TO_NATIVE, icuLmbcs(u"A\u65e5B"));
  EXPECT_EQ(cjk, "A?B");
}

TEST_F(LmbcsTest, OutputIsCutAtWholeCharacters) {
  std::string lmbcs = icuLmbcs(u"ab\u65e5\u672c");
  ASSERT_GT(lmbcs.size(), 4u);
  std::string cut = translate(OS_TRANSLATE_UNICODE_TO_LMBCS, bytesOf(u"ab\u65e5\u672c"), 4);
  EXPECT_EQ(cut, "ab");  // the first CJK character needs more than two bytes
  // UTF-16 output keeps whole units and never splits a surrogate pair.
  std::string wide = translate(OS_TRANSLATE_LMBCS_TO_UNICODE, icuLmbcs(u"a\U0001F600"), 5);
  EXPECT_EQ(wide, bytesOf(u"a"));
  EXPECT_EQ(translate(99, "abc"), "");
}

TEST_F(LmbcsTest, OutputIsTerminatedWhenThereIsRoom) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "abc", 3, out, sizeof out), 3);
  EXPECT_STREQ(out, "abc");
}

}  // namespace
}  // namespace notes::test
