// LMBCS conversions, the LmbcsText adaptor and the Notes keys.
#include <gtest/gtest.h>

#include <cstring>

#include "notes/lmbcs.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_keys.h"
#include "qvnotes/time_range_list.h"
#include "win/testing/ansi_code_page.h"
#include "win/utf.h"
#include "wrapper_fixture.h"

namespace qvnotes {
namespace {

using testing::WrapperFixture;

class TextTest : public WrapperFixture {
 protected:
  void TearDown() override {
    setLegacyNotesRuntimeFlag(false);
    notes::setNoteOpenExtExported(true);
    WrapperFixture::TearDown();
  }
};

TEST_F(TextTest, NativeAndWideRoundTripThroughLmbcs) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  const std::string native = "Caf\xE9 \x80 5";  // Windows-1252: e acute, euro sign
  std::string lmbcs;
  ASSERT_GT(TranslateNativeToLMBCS(native.c_str(), static_cast<int>(native.size()), &lmbcs), 0);
  std::string back;
  EXPECT_EQ(TranslateLMBCSToNative(lmbcs.c_str(), static_cast<int>(lmbcs.size()), &back),
            static_cast<int>(native.size()));
  EXPECT_EQ(back, native);

  const std::u16string wide = u"\u65E5\u672C \u00E9 \U0001F600";
  ASSERT_EQ(wideToLMBCS(wide.c_str(), -1, &lmbcs), 1);
  std::u16string wideBack;
  ASSERT_EQ(lmbcsToWide(lmbcs.c_str(), static_cast<int>(lmbcs.size()), &wideBack), 1);
  EXPECT_EQ(wideBack, wide);
}

// Printable ASCII skips the translation call: it must give what the call gives.
TEST_F(TextTest, PrintableAsciiTranslatesAsTheRuntimeDoes) {
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c) ascii.push_back(c);
  std::string lmbcs;
  ASSERT_EQ(TranslateNativeToLMBCS(ascii.c_str(), static_cast<int>(ascii.size()), &lmbcs),
            static_cast<int>(ascii.size()));
  std::string direct(ascii.size() * 3, '\0');
  direct.resize(notes::OSTranslate(notes::OS_TRANSLATE_NATIVE_TO_LMBCS, ascii.c_str(),
                                   static_cast<notes::WORD>(ascii.size()), direct.data(),
                                   static_cast<notes::WORD>(direct.size())));
  EXPECT_EQ(lmbcs, direct);
  EXPECT_EQ(lmbcs, ascii);

  // And back, to the native code page and to UTF-16.
  std::string native(ascii.size() + 2, '\0');
  native.resize(notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, ascii.c_str(),
                                   static_cast<notes::WORD>(ascii.size()), native.data(),
                                   static_cast<notes::WORD>(native.size())));
  std::string back;
  EXPECT_EQ(TranslateLMBCSToNative(ascii.c_str(), static_cast<int>(ascii.size()), &back),
            static_cast<int>(ascii.size()));
  EXPECT_EQ(back, native);
  back.clear();
  EXPECT_EQ(TranslateToNative(ascii.c_str(), static_cast<int>(ascii.size()), &back),
            static_cast<int>(ascii.size()));
  EXPECT_EQ(back, native);
  std::string units(ascii.size() * 2 + 2, '\0');
  units.resize(notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_UNICODE, ascii.c_str(),
                                  static_cast<notes::WORD>(ascii.size()), units.data(),
                                  static_cast<notes::WORD>(units.size())));
  std::u16string wide(units.size() / 2, u'\0');
  std::memcpy(wide.data(), units.data(), wide.size() * 2);
  std::u16string wideBack;
  ASSERT_EQ(lmbcsToWide(ascii.c_str(), static_cast<int>(ascii.size()), &wideBack), 1);
  EXPECT_EQ(wideBack, wide);
  EXPECT_EQ(wideBack.size(), ascii.size());
}

// Texts are copied as they stand only when every byte is printable ASCII:
// one byte outside that range, at any place of a text (the test takes
// several bytes a step), sends the whole text through the translation.
TEST_F(TextTest, OneUnprintableByteAnywhereSendsTheTextThroughTheTranslation) {
  for (const char odd : {'\x01', '\x1f', '\x7f', '\x80', '\xe9', '\xff'}) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'k');
      text[at] = odd;
      std::string direct(text.size() * 3, '\0');
      direct.resize(notes::OSTranslate(notes::OS_TRANSLATE_NATIVE_TO_LMBCS, text.c_str(),
                                       static_cast<notes::WORD>(text.size()), direct.data(),
                                       static_cast<notes::WORD>(direct.size())));
      SCOPED_TRACE(::testing::Message()
                   << "byte " << static_cast<int>(static_cast<unsigned char>(odd)) << " at " << at);
      std::string lmbcs;
      TranslateNativeToLMBCS(text.c_str(), static_cast<int>(text.size()), &lmbcs);
      EXPECT_EQ(lmbcs, direct);
      EXPECT_EQ(std::string(LmbcsText(text.c_str()).text()), direct);
      std::string native(text.size() + 2, '\0');
      native.resize(notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, text.c_str(),
                                       static_cast<notes::WORD>(text.size()), native.data(),
                                       static_cast<notes::WORD>(native.size())));
      std::string back;
      TranslateLMBCSToNative(text.c_str(), static_cast<int>(text.size()), &back);
      EXPECT_EQ(back, native);
    }
  }
}

TEST_F(TextTest, MissingInputLeavesTheOutputAlone) {
  std::string out = "kept";
  EXPECT_EQ(TranslateNativeToLMBCS(nullptr, 4, &out), 0);
  EXPECT_EQ(TranslateNativeToLMBCS("abc", 0, &out), 0);
  EXPECT_EQ(TranslateLMBCSToNative("", 3, &out), 0);
  EXPECT_EQ(TranslateToNative("abc", -1, &out), 0);
  EXPECT_EQ(out, "kept");
}

// Long texts are sized from their input: nothing is cut at a fixed buffer,
// and pieces never split a character (CJK text takes 3 LMBCS bytes each).
TEST_F(TextTest, LongTextsAreNotCut) {
  const std::u16string patterns[] = {u"\u65E5", u"ab\u65E5", u"x\U0001F600\u00E9"};
  for (const auto& pattern : patterns) {
    for (std::size_t units : {5000u, 70000u}) {
      std::u16string wide;
      while (wide.size() < units) wide += pattern;
      std::string lmbcs;
      wideToLMBCS(wide.data(), static_cast<int>(wide.size()), &lmbcs);
      std::u16string back;
      lmbcsToWide(lmbcs.data(), static_cast<int>(lmbcs.size()), &back);
      EXPECT_EQ(back.size(), wide.size()) << units;
      EXPECT_TRUE(back == wide) << units;
    }
  }
  const std::string native(40000, 'x');
  std::string lmbcs;
  EXPECT_EQ(TranslateNativeToLMBCS(native.c_str(), static_cast<int>(native.size()), &lmbcs), 40000);
  std::string back;
  EXPECT_EQ(TranslateLMBCSToNative(lmbcs.c_str(), static_cast<int>(lmbcs.size()), &back), 40000);
}

// In a UTF-8 code page one LMBCS byte (a Western accented letter, a
// box-drawing sign) is two or three native bytes, and a CJK character or the
// euro sign three: every text comes back whole, by every way back.
TEST_F(TextTest, Utf8NativeTextsComeBackWhole) {
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  const std::string texts[] = {
      "Geschäftsführer, Müller & Söhne, Köln",
      "Directeur général, Société Générale",
      "Größe, déjà vu, façade, naïve",
      "ÄÖÜäöüßéèêàç",
      "░▒▓│┤╣║╗╝‗",  // one LMBCS byte, three UTF-8 bytes each
      "€ 5, 10 €",
      "日本語のテキスト",
      "naïve 😀 ok",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string lmbcs;
    ASSERT_GT(TranslateNativeToLMBCS(text.c_str(), static_cast<int>(text.size()), &lmbcs), 0);
    std::string back;
    EXPECT_EQ(TranslateLMBCSToNative(lmbcs.c_str(), static_cast<int>(lmbcs.size()), &back),
              static_cast<int>(text.size()));
    EXPECT_EQ(back, text);
    back.clear();
    TranslateToNative(lmbcs.c_str(), static_cast<int>(lmbcs.size()), &back);
    EXPECT_EQ(back, text);
    std::u16string wide;
    lmbcsToWide(lmbcs.c_str(), static_cast<int>(lmbcs.size()), &wide);
    EXPECT_EQ(win::utf::toUtf8(wide), text);
    // An output buffer with room for exactly the text.
    std::string room(text.size() + 1, 'z');
    {
      LmbcsText out(room.data(), room.size());
      std::memcpy(out.buffer(), lmbcs.data(), lmbcs.size());
    }
    EXPECT_STREQ(room.c_str(), text.c_str());
    // A runtime without UTF-16 text goes through the native code page.
    setLegacyNotesRuntimeFlag(true);
    wide.clear();
    lmbcsToWide(lmbcs.c_str(), static_cast<int>(lmbcs.size()), &wide);
    EXPECT_EQ(win::utf::toUtf8(wide), text);
    std::string lmbcsAgain;
    wideToLMBCS(wide.c_str(), static_cast<int>(wide.size()), &lmbcsAgain);
    EXPECT_EQ(lmbcsAgain, lmbcs);
    setLegacyNotesRuntimeFlag(false);
  }
}

// A text longer than one translation call takes goes in pieces of LMBCS,
// each of which can become three times its length in UTF-8; no piece is cut,
// and no piece boundary splits a character.
TEST_F(TextTest, LongUtf8TextsComeBackWhole) {
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  for (const std::string pattern : {"ä", "░", "a€", "x😀é", "日本"}) {
    for (const std::size_t characters : {16001u, 40000u}) {
      const std::size_t unitsPerPattern = win::utf::fromUtf8(pattern).size();
      std::string native;
      for (std::size_t units = 0; units < characters; units += unitsPerPattern) native += pattern;
      SCOPED_TRACE(::testing::Message() << pattern << " x " << characters);
      std::string lmbcs;
      ASSERT_GT(TranslateNativeToLMBCS(native.c_str(), static_cast<int>(native.size()), &lmbcs), 16000);
      std::string back;
      TranslateLMBCSToNative(lmbcs.c_str(), static_cast<int>(lmbcs.size()), &back);
      EXPECT_EQ(back.size(), native.size());
      EXPECT_TRUE(back == native);
    }
  }
}

// A narrow output buffer too small for the text keeps whole characters.
TEST_F(TextTest, Utf8OutputBufferCutKeepsWholeCharacters) {
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  for (const auto& [text, kept] : {std::pair<std::string, std::string>{"abcdé", "abcd"}, {"äöü", "äö"}}) {
    std::string lmbcs;
    TranslateNativeToLMBCS(text.c_str(), static_cast<int>(text.size()), &lmbcs);
    char small[6];  // five bytes and the terminator
    {
      LmbcsText out(small, sizeof small);
      std::memcpy(out.buffer(), lmbcs.data(), lmbcs.size());
    }
    EXPECT_EQ(std::string(small), kept);
  }
}

TEST_F(TextTest, LegacyRuntimeGoesThroughTheNativeCodePage) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  notes::setNoteOpenExtExported(false);
  EXPECT_TRUE(detectLegacyNotesRuntime());
  notes::setNoteOpenExtExported(true);
  EXPECT_FALSE(detectLegacyNotesRuntime());

  setLegacyNotesRuntimeFlag(true);
  std::string lmbcs;
  wideToLMBCS(u"na\u00EFve \u65E5", -1, &lmbcs);
  std::u16string back;
  lmbcsToWide(lmbcs.c_str(), -1, &back);
  // The CJK character has no Windows-1252 form.
  EXPECT_EQ(back, u"na\u00EFve ?");
}

TEST_F(TextTest, LmbcsTextInputForms) {
  LmbcsText none(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.length(), 0);
  EXPECT_STREQ(none.text(), "");
  LmbcsText noneWide(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(noneWide.length(), 0);
  LmbcsText name("Subject");
  EXPECT_STREQ(name.text(), "Subject");
  EXPECT_EQ(name.length(), 7);
  EXPECT_TRUE(name.fitsNotesText());
  LmbcsText tooLong(std::string(70000, 'x'));
  EXPECT_FALSE(tooLong.fitsNotesText());
}

TEST_F(TextTest, LmbcsTextOutputFormsWriteBackOnDestruction) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  char buffer[512];
  std::memset(buffer, 'z', sizeof buffer);
  {
    LmbcsText out(buffer, sizeof buffer);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(out.size(), 1537u);
    std::string lmbcs;
    TranslateNativeToLMBCS("r\xE9sum\xE9", 6, &lmbcs);
    std::memcpy(out.buffer(), lmbcs.data(), lmbcs.size());
  }
  EXPECT_STREQ(buffer, "r\xE9sum\xE9");

  char small[4];
  {
    LmbcsText out(small, sizeof small);
    std::memcpy(out.buffer(), "abcdef", 6);
  }
  EXPECT_STREQ(small, "abc");  // n - 1 characters, terminated

  std::u16string wide = u"old";
  {
    LmbcsText out(&wide, 16);
    std::memcpy(out.buffer(), "Hi", 2);
  }
  EXPECT_EQ(wide, u"Hi");

  char16_t wideBuffer[3];
  {
    LmbcsText out(wideBuffer, 3);
    std::memcpy(out.buffer(), "xyz", 3);
  }
  EXPECT_EQ(std::u16string(wideBuffer), u"xy");

  std::string narrow = "old";
  { LmbcsText out(&narrow, 16); }
  EXPECT_EQ(narrow, "");
}

TEST(NotesKeys, ParseUnidFillsTheWordsItIsGiven) {
  notes::UNID unid;
  unid.Note.Innards[0] = 0x11;
  unid.Note.Innards[1] = 0x22;
  parseUNID("  0123ABCD89abcdef", &unid);
  EXPECT_EQ(unid.File.Innards[1], 0x0123ABCDu);
  EXPECT_EQ(unid.File.Innards[0], 0x89ABCDEFu);
  EXPECT_EQ(unid.Note.Innards[1], 0x22u);
  EXPECT_EQ(unid.Note.Innards[0], 0x11u);

  parseUNID("00000001000000020000000300000004", &unid);
  EXPECT_EQ(unid.File.Innards[1], 1u);
  EXPECT_EQ(unid.File.Innards[0], 2u);
  EXPECT_EQ(unid.Note.Innards[1], 3u);
  EXPECT_EQ(unid.Note.Innards[0], 4u);
  parseUNID("not hex", &unid);
  EXPECT_EQ(unid.File.Innards[1], 1u);
}

TEST(NotesKeys, NumberKeyLayout) {
  NumberKey key;
  makeNumberKey(&key, 65535);
  const std::array<std::uint8_t, 18> expected = {0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00,
                                                 0x03, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xFF, 0xEF, 0x40};
  EXPECT_EQ(key.bytes, expected);
  makeNumberKey(&key, 0x80000000u);
  double value = 0;
  std::memcpy(&value, key.bytes.data() + 10, 8);
  EXPECT_EQ(value, 2147483648.0);
}

TEST(TimeRangeListTest, SizeSerializeAndParse) {
  TimeRangeList list;
  list.times = 3;
  list.ranges = 2;
  EXPECT_EQ(list.itemSize(), 60u);
  std::vector<std::uint8_t> buffer(list.itemSize());
  EXPECT_THROW(list.serialize(buffer.data()), std::out_of_range);

  list.timeValues = {notes::TIMEDATE{{1, 2}}, notes::TIMEDATE{{3, 4}}, notes::TIMEDATE{{5, 6}}};
  list.rangeValues = {notes::TIMEDATE_PAIR{{{7, 8}}, {{9, 10}}},
                      notes::TIMEDATE_PAIR{{{11, 12}}, {{13, 14}}}};
  list.serialize(buffer.data());
  TimeRangeList back;
  ASSERT_TRUE(back.parse(buffer.data(), buffer.size()));
  EXPECT_EQ(back.times, 3);
  EXPECT_EQ(back.ranges, 2);
  EXPECT_EQ(back.timeValues[2].Innards[1], 6u);
  EXPECT_EQ(back.rangeValues[1].Upper.Innards[0], 13u);

  // A value whose counts promise more than it holds is refused.
  EXPECT_FALSE(back.parse(buffer.data(), buffer.size() - 1));
  EXPECT_TRUE(back.timeValues.empty());
  EXPECT_FALSE(back.parse(buffer.data(), 3));
}

}  // namespace
}  // namespace qvnotes
