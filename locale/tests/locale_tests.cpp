/*
 * Exercises the locale library in two ways: as a loaded shared library, and through its parsing
 * and copying functions called directly. The fixture loads the library for each test and looks up
 * its entry point, which maps a caller module to a module holding that caller's texts. Direct
 * tests cover the resource format and its errors, and buffer cutting in wide and ANSI form under
 * different code pages. With GuardedText, they also check that parsing never reads past the text
 * it was given.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
    // Without the library, every test of the fixture stops here, and the message carries the
    // loader's reason.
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
  // The program's own executable, given as the caller, gets the program's table.
  const win::HMODULE module = _loadLocale(win::GetModuleHandleW(nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(text(module, 5000), u"en-us");
  EXPECT_EQ(text(module, 2000), u"Quorvel Relay Desktop");
  EXPECT_EQ(text(module, 2604), u"Copyright \u00A9 Korvane. All rights reserved.");
  EXPECT_EQ(text(module, 2300), u"Filters");
  EXPECT_EQ(text(module, 4100), u"The device is locked. Please enter its password (%d attempts left).");
  // An id the table lacks reads as an empty text, not as an error.
  EXPECT_EQ(text(module, 9), u"");
  EXPECT_EQ(_loadLocale(nullptr), nullptr);
}

TEST_F(LocaleLibrary, PlugInsGetTheirOwnTables) {
  const win::HMODULE plain = win::LoadLibraryA(CALLER_PLAIN);
  const win::HMODULE exchange = win::LoadLibraryA(CALLER_EXCHANGE);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(exchange, nullptr);
  // Each of the two caller modules must get its own text module.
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
  // Id 5000 exists in the program's table but is absent from this caller's table.
  EXPECT_EQ(text(notesTexts, 5000), u"");
  // A second request for the same caller returns the handle it got the first time.
  EXPECT_EQ(_loadLocale(plain), notesTexts);  // loaded once
  win::FreeLibrary(exchange);
  win::FreeLibrary(plain);
}

TEST_F(LocaleLibrary, LoadsCutToTheCallersBuffer) {
  const auto wide = reinterpret_cast<LoadStringW>(win::GetProcAddress(_library, "QVILoadStringW"));
  const auto narrow = reinterpret_cast<LoadStringA>(win::GetProcAddress(_library, "QVILoadStringA"));
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(narrow, nullptr);

  // The buffer is prefilled, so a missing terminator would show in the comparisons.
  char16_t w[8] = {u'x', u'x'};
  // A size of 6 leaves room for 5 units plus the terminator.
  EXPECT_EQ(wide(2000, w, 6), 5);
  EXPECT_EQ(std::u16string(w), u"Quorv");
  // An unknown id still writes a terminator at w[0] and returns 0.
  EXPECT_EQ(wide(9, w, 8), 0);
  EXPECT_EQ(w[0], 0);
  // A zero size or a null buffer writes nothing and returns 0.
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
  // With a UTF-8 code page the sign takes two bytes, so a cut that lands inside it must step back.
  ASSERT_TRUE(win::SetAnsiCodePageForTesting(win::CP_UTF8));
  EXPECT_EQ(qvi18n::copyAnsi(text, a, 12), 10);  // the two-byte sign does not fit
  EXPECT_EQ(std::string(a), "Copyright ");
  // With 13 bytes the whole sign fits: 10 + 2 = 12.
  EXPECT_EQ(qvi18n::copyAnsi(text, a, 13), 12);
  ASSERT_TRUE(win::SetAnsiCodePageForTesting(win::CP_WINDOWS_1252));
  // In Windows-1252 the sign is one byte, so the same 12 bytes keep 11.
  EXPECT_EQ(qvi18n::copyAnsi(text, a, 12), 11);

  char16_t w[4];
  // w has room for 2 units. The second unit is the first half of a surrogate pair, so only 'a' is
  // kept.
  EXPECT_EQ(qvi18n::copyWide(u"a\U0001F600b", w, 3), 1);  // no half surrogate pair
  EXPECT_EQ(std::u16string(w), u"a");
}

TEST(StringResource, FormatAndErrors) {
  // Section a mixes escapes, raw UTF-8 and a CRLF ending. Section b checks that a new header
  // starts a separate table.
  const auto good = qvi18n::parseStringResource(
      "# comment\n\n[a]\n1\tone\\ttab\\nline \\u20AC \xE2\x82\xAC\r\n[b]\n1\tother\n");
  ASSERT_TRUE(good.error.empty()) << good.error;
  EXPECT_EQ(good.tables.at("a").at(1), u"one\ttab\nline \u20AC \u20AC");
  EXPECT_EQ(good.tables.at("b").at(1), u"other");

  // Each input breaks one rule: text before any section, a repeated id, a non-digit id, an unknown
  // escape, a short backslash-u escape, a cut UTF-8 sequence, or an unclosed header.
  for (const char* bad : {"1\toutside\n", "[a]\n1\tx\n1\ty\n", "[a]\nx1\ttext\n", "[a]\n1\tbad \\q\n",
                          "[a]\n1\tcut \\u20\n", "[a]\n1\t\xE2\x82\n", "[a\n"}) {
    const auto parsed = qvi18n::parseStringResource(bad);
    EXPECT_FALSE(parsed.error.empty()) << bad;
    EXPECT_TRUE(parsed.tables.empty()) << bad;
  }
}

// The bytes of a text right before a page that cannot be read: a parser that
// reads past the text's end stops the test at once.
class GuardedText {
 public:
  // Maps whole pages plus one extra, puts the text at the very end of the readable part and makes
  // the last page unreadable. For 40 bytes and 4096-byte pages, 8192 bytes are mapped, the guard
  // starts at 4096 and the text at 4056.
  explicit GuardedText(const std::string& text) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    _size = (text.size() / page + 2) * page;
    void* mapped = ::mmap(nullptr, _size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure _text stays empty, which each test asserts against before parsing.
    if (mapped == MAP_FAILED) return;
    _base = static_cast<char*>(mapped);
    char* guard = _base + _size - page;
    (void)::mprotect(guard, page, PROT_NONE);
    std::copy(text.begin(), text.end(), guard - text.size());
    _text = std::string_view(guard - text.size(), text.size());
  }
  ~GuardedText() {
    // Unmapping the whole range also releases the guard page.
    if (_base != nullptr) ::munmap(_base, _size);
  }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;
  [[nodiscard]] std::string_view text() const { return _text; }

 private:
  char* _base = nullptr;
  std::size_t _size = 0;
  std::string_view _text;
};

// A text may end in an escape: a whole one is its character, the last text of
// the resource included (no line end after it). One cut short at the end of a
// text or of the resource is refused with its line, and nothing past the
// resource is read.
TEST(StringResource, AnEscapeAtTheEndOfAText) {
  // The last text ends the resource with a lowercase escape and no line feed, so the parser must
  // stop exactly at the guard.
  const GuardedText whole("[a]\n1\tsign \\u00A9\n2\t\\u20AC\r\n3\tend \\u20ac");
  ASSERT_FALSE(whole.text().empty());
  const auto parsed = qvi18n::parseStringResource(whole.text());
  ASSERT_TRUE(parsed.error.empty()) << parsed.error;
  EXPECT_EQ(parsed.tables.at("a").at(1), u"sign \u00A9");
  EXPECT_EQ(parsed.tables.at("a").at(2), u"\u20AC");
  EXPECT_EQ(parsed.tables.at("a").at(3), u"end \u20AC");

  for (const std::string cut :
       {"\\", "x\\", "\\u", "\\u2", "\\u20", "\\u20A", "x\\u", "x\\u20A", "\xE2\x82\\n"}) {
    for (const char* after : {"", "\n", "\r\n2\tnext\n"}) {
      const std::string text = "[a]\n1\tok\n2\t" + cut + after;
      const GuardedText guarded(text);
      ASSERT_FALSE(guarded.text().empty());
      const auto refused = qvi18n::parseStringResource(guarded.text());
      EXPECT_EQ(refused.error, "line 3: bad text") << text;
      EXPECT_TRUE(refused.tables.empty()) << text;
    }
  }
}

// The compiled-in resource must parse and hold these three sections; an unknown name gets the
// empty table.
TEST(StringResource, BuiltInTablesParse) {
  EXPECT_FALSE(qvi18n::builtInTable("program").empty());
  EXPECT_FALSE(qvi18n::builtInTable("notes").empty());
  EXPECT_FALSE(qvi18n::builtInTable("exchange").empty());
  EXPECT_TRUE(qvi18n::builtInTable("nothing").empty());
}

}  // namespace
