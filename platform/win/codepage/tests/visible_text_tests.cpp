#include <gtest/gtest.h>

#include <string>

#include "win/utf.h"
#include "win/visible_text.h"

namespace {

struct VisibleCase {
  const char* what;
  std::u16string text;
  std::string shown;
};

// Each control a terminal acts on, and the marks that reorder text unseen,
// shown as escapes; the printable text around them as it is.
const VisibleCase kVisibleCases[] = {
    {"window title", u"\x1b]0;owned\a", "\\x1b]0;owned\\x07"},
    {"clear screen", u"a\x1b[2Jb", "a\\x1b[2Jb"},
    {"hidden text", u"\x1b[8m", "\\x1b[8m"},
    {"line breaks and tab", u"a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
    {"nul", std::u16string(1, u'\0'), "\\x00"},
    {"delete", u"\x7f", "\\x7f"},
    {"c1 csi and nel",
     u"\x9b"
     u"2J\x85",
     "\\x9b2J\\x85"},
    {"right-to-left override", u"abc\u202Etxt.exe", "abc\\u202etxt.exe"},
    {"embeddings and pop", u"\u202A\u202B\u202C\u202D", "\\u202a\\u202b\\u202c\\u202d"},
    {"isolates", u"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
    {"direction marks", u"\u200E\u200F\u061C", "\\u200e\\u200f\\u061c"},
    {"letters beyond ascii", u"Jos\u00E9 \u00A0\u00FF \u05D0 \u4E2D \U0001F600",
     "Jos\xC3\xA9 \xC2\xA0\xC3\xBF \xD7\x90 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
    {"backslash kept", u"mail\\jane.nsf \\x1b", "mail\\jane.nsf \\x1b"},
};

TEST(VisibleText, ControlsAndDirectionMarksAreShownAsEscapesFromEitherForm) {
  for (const auto& c : kVisibleCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(win::VisibleText(c.text), c.shown);
    EXPECT_EQ(win::VisibleText(win::utf::toUtf8(c.text)), c.shown);
    // Shown again, the form stays as it is.
    EXPECT_EQ(win::VisibleText(c.shown), c.shown);
  }
}

TEST(VisibleText, IllFormedTextIsShownUnitByUnit) {
  EXPECT_EQ(win::VisibleText(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}),
            "a\\ud800b\\udc00");
  EXPECT_EQ(win::VisibleText(std::string("caf\xE9")), "caf\\xe9");
  EXPECT_EQ(win::VisibleText(std::string("\x9b"
                                         "2J")),
            "\\x9b2J");
  EXPECT_EQ(win::VisibleText(std::string("a\xE2\x80")), "a\\xe2\\x80");         // cut short at the end
  EXPECT_EQ(win::VisibleText(std::string("\xED\xA0\x80")), "\\xed\\xa0\\x80");  // an encoded surrogate
}

}  // namespace
