/*
 * Tests the slot ring and the locale string loaders, first with a fake loader installed through
 * setStringResourceLoader and then with the default export lookup on a real module built for the
 * tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvn/string_ring.h"
#include "win/module.h"
#include "win/testing/ansi_code_page.h"

namespace {

using kvn::LocaleStrings;
using kvn::StringRing;

TEST(StringRing, SlotsComeBackAfterSixteenRequests) {
  StringRing ring(32);
  char* first = ring.nextNarrow();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], '\0');
  for (int i = 0; i < 15; ++i) {
    EXPECT_NE(ring.nextNarrow(), first);
  }
  // The seventeenth request returns the first slot again.
  EXPECT_EQ(ring.nextNarrow(), first);
  char16_t* wide = ring.nextWide();
  EXPECT_NE(wide, nullptr);
  // Slot size 32 gives 64 bytes for a wide slot of two-byte units.
  EXPECT_EQ(ring.wideSlotBytes(), 64u);

  StringRing tiny(0);
  EXPECT_EQ(tiny.slotBytes(), 1u);
  EXPECT_EQ(tiny.nextNarrow()[0], '\0');
}

// A string table of three entries: 1 is long, 2 holds the Euro sign, 4 is
// long and holds it.
int fakeLoader(win::HMODULE, win::UINT id, char16_t* buffer, int maxChars) {
  std::u16string text;
  if (id == 1) text.assign(150, u'x');
  if (id == 2) text = u"\u20AC!";
  if (id == 4) text = u"a" + std::u16string(80, u'\u20AC');
  if (text.empty() || maxChars <= 0) return 0;
  // Like a real table, it copies at most maxChars - 1 units and terminates them.
  const int n = std::min<int>(static_cast<int>(text.size()), maxChars - 1);
  std::memcpy(buffer, text.data(), sizeof(char16_t) * static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}

TEST(LocaleStrings, LoadsCutsAndFallsBack) {
  kvn::setStringResourceLoader(&fakeLoader);
  auto* module = reinterpret_cast<win::HMODULE>(0x1000);
  LocaleStrings strings(100);
  // The slot of 100 units keeps 99 of the 150 characters plus the terminator.
  EXPECT_EQ(std::u16string(strings.loadStringW(module, 1)), std::u16string(99, u'x'));
  EXPECT_EQ(std::u16string(strings.loadStringW(module, 2)), u"\u20AC!");
  EXPECT_EQ(std::u16string(strings.loadStringW(module, 3)), u"");
  EXPECT_EQ(std::u16string(strings.loadStringW(nullptr, 2)), u"");
  EXPECT_STREQ(strings.loadStringA(module, 2), "\x80!");
  EXPECT_EQ(std::strlen(strings.loadStringA(module, 1)), 99u);
  EXPECT_STREQ(strings.loadStringA(nullptr, 2), "");
  {
    // In a UTF-8 code page the cut to the slot's 99 bytes keeps whole characters.
    win::testing::AnsiCodePage utf8(win::CP_UTF8);
    std::string expected = "a";
    for (int i = 0; i < 32; ++i) expected += "\u20AC";
    // The 81 units become 241 UTF-8 bytes; 'a' and 32 Euro signs take 97 bytes, and a 33rd sign
    // would need 100, past the 99 allowed.
    EXPECT_EQ(std::string(strings.loadStringA(module, 4)), expected);
  }
  // Null restores the export lookup, which the next test relies on.
  kvn::setStringResourceLoader(nullptr);
}

TEST(LocaleStrings, ReadsTheModulesStringTableExport) {
  win::HMODULE module = win::LoadLibraryA(STRING_TABLE_MODULE);
  ASSERT_NE(module, nullptr) << win::LastModuleLoadError();
  LocaleStrings strings(1024);
  EXPECT_EQ(std::u16string(strings.loadStringW(module, 7)), u"Quorvel \u20AC");
  EXPECT_STREQ(strings.loadStringA(module, 7), "Quorvel \x80");
  EXPECT_STREQ(strings.loadStringA(module, 8), "");
  LocaleStrings small(4);
  // A slot of 4 units leaves room for three characters.
  EXPECT_EQ(std::u16string(small.loadStringW(module, 7)), u"Quo");
  win::FreeLibrary(module);
  // A module without the export has no strings.
  EXPECT_EQ(std::u16string(strings.loadStringW(win::GetModuleHandleW(nullptr), 7)), u"");
}

}  // namespace
