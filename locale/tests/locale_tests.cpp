#include <gtest/gtest.h>

#include <string>

#include "kvn/string_ring.h"
#include "qvi18n/QVI18n.h"
#include "string_table.h"
#include "win/codepage.h"
#include "win/module.h"

namespace {

using LoadStringW = int (*)(unsigned id, char16_t* buffer, int maxChars);
using LoadStringA = int (*)(unsigned id, char* buffer, int maxBytes);

class LocaleLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    _library = win::LoadLibraryA(QVI18N_FILE);
    ASSERT_NE(_library, nullptr) << win::LastModuleLoadError();
    _loadLocale =
        reinterpret_cast<qvi18n::LoadLocaleFunction>(win::GetProcAddress(_library, "QVILoadLocale"));
    ASSERT_NE(_loadLocale, nullptr);
  }
  void TearDown() override { win::FreeLibrary(_library); }

  std::u16string text(win::HMODULE module, unsigned id) {
    kvn::LocaleStrings strings(1024);
    return strings.loadStringW(module, id);
  }

  win::HMODULE _library = nullptr;
  qvi18n::LoadLocaleFunction _loadLocale = nullptr;
};

TEST_F(LocaleLibrary, ProgramGetsItsOwnTexts) {
  const win::HMODULE module = _loadLocale(win::GetModuleHandleW(nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(text(module, 5000), u"en-us");
  EXPECT_EQ(text(module, 2000), u"Quorvel Relay Desktop");
  EXPECT_EQ(text(module, 2604), u"Copyright \u00A9 Korvane. All rights reserved.");
  EXPECT_EQ(text(module, 2300), u"Filters");
  EXPECT_EQ(text(module, 4100), u"The device is locked. Please enter its password (%d attempts left).");
  EXPECT_EQ(text(module, 9), u"");
  EXPECT_EQ(_loadLocale(nullptr), nullptr);
}

TEST_F(LocaleLibrary, PlugInsGetTheirOwnTables) {
  const win::HMODULE plain = win::LoadLibraryA(CALLER_PLAIN);
  const win::HMODULE exchange = win::LoadLibraryA(CALLER_EXCHANGE);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(exchange, nullptr);
  const win::HMODULE notesTexts = _loadLocale(plain);
  const win::HMODULE exchangeTexts = _loadLocale(exchange);
  ASSERT_NE(notesTexts, nullptr);
  ASSERT_NE(exchangeTexts, nullptr);
  EXPECT_NE(notesTexts, exchangeTexts);
  // The same id means something else to each caller.
  EXPECT_EQ(text(notesTexts, 2300), u"Select Names");
  EXPECT_EQ(text(exchangeTexts, 2300), u"Exchange Settings");
  EXPECT_EQ(text(notesTexts, 2000), u"Quorvel Relay Desktop");
  EXPECT_EQ(text(exchangeTexts, 1001), u"Cancel");
  EXPECT_EQ(text(notesTexts, 5000), u"");
  EXPECT_EQ(_loadLocale(plain), notesTexts);  // loaded once
  win::FreeLibrary(exchange);
  win::FreeLibrary(plain);
}

TEST_F(LocaleLibrary, LoadsCutToTheCallersBuffer) {
  const auto wide = reinterpret_cast<LoadStringW>(win::GetProcAddress(_library, "QVILoadStringW"));
  const auto narrow = reinterpret_cast<LoadStringA>(win::GetProcAddress(_library, "QVILoadStringA"));
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(narrow, nullptr);

  char16_t w[8] = {u'x', u'x'};
  EXPECT_EQ(wide(2000, w, 6), 5);
  EXPECT_EQ(std::u16string(w), u"Quorv");
  EXPECT_EQ(wide(9, w, 8), 0);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(wide(2000, w, 0), 0);
  EXPECT_EQ(wide(2000, nullptr, 5), 0);

  char a[64];
  EXPECT_EQ(narrow(2604, a, 12), 11);  // the library's ANSI code page: Windows-1252
  EXPECT_EQ(std::string(a), "Copyright \xA9");
  EXPECT_EQ(narrow(9, a, 12), 0);
  EXPECT_EQ(a[0], 0);
}

TEST(StringCopy, NarrowCutsOnCharacterBoundaries) {
  char a[64];
  const std::u16string text = u"Copyright \u00A9 K";
  ASSERT_TRUE(win::SetAnsiCodePageForTesting(win::CP_UTF8));
  EXPECT_EQ(qvi18n::copyAnsi(text, a, 12), 10);  // the two-byte sign does not fit
  EXPECT_EQ(std::string(a), "Copyright ");
  EXPECT_EQ(qvi18n::copyAnsi(text, a, 13), 12);
  ASSERT_TRUE(win::SetAnsiCodePageForTesting(win::CP_WINDOWS_1252));
  EXPECT_EQ(qvi18n::copyAnsi(text, a, 12), 11);

  char16_t w[4];
  EXPECT_EQ(qvi18n::copyWide(u"a\U0001F600b", w, 3), 1);  // no half surrogate pair
  EXPECT_EQ(std::u16string(w), u"a");
}

TEST(StringResource, FormatAndErrors) {
  const auto good = qvi18n::parseStringResource(
      "# comment\n\n[a]\n1\tone\\ttab\\nline \\u20AC \xE2\x82\xAC\r\n[b]\n1\tother\n");
  ASSERT_TRUE(good.error.empty()) << good.error;
  EXPECT_EQ(good.tables.at("a").at(1), u"one\ttab\nline \u20AC \u20AC");
  EXPECT_EQ(good.tables.at("b").at(1), u"other");

  for (const char* bad : {"1\toutside\n", "[a]\n1\tx\n1\ty\n", "[a]\nx1\ttext\n", "[a]\n1\tbad \\q\n",
                          "[a]\n1\tcut \\u20\n", "[a]\n1\t\xE2\x82\n", "[a\n"}) {
    const auto parsed = qvi18n::parseStringResource(bad);
    EXPECT_FALSE(parsed.error.empty()) << bad;
    EXPECT_TRUE(parsed.tables.empty()) << bad;
  }
}

TEST(StringResource, BuiltInTablesParse) {
  EXPECT_FALSE(qvi18n::builtInTable("program").empty());
  EXPECT_FALSE(qvi18n::builtInTable("notes").empty());
  EXPECT_FALSE(qvi18n::builtInTable("exchange").empty());
  EXPECT_TRUE(qvi18n::builtInTable("nothing").empty());
}

}  // namespace
