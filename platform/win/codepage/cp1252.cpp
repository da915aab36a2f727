/*
 * Holds the Windows-1252 mapping for bytes 0x80 to 0x9F and a table of base-plus-mark
 * compositions, with the lookups built on them. Cp1252ToUnit and UnitToCp1252 are inverses over
 * all 256 bytes because the undefined bytes map to C1 controls of the same number. compose and
 * decompose search the one composition table in opposite directions, for WC_COMPOSITECHECK and
 * MB_COMPOSITE in the converters.
 */
#include "cp1252_tables.h"
#include "win/codepage.h"

namespace win {
namespace {

// Bytes 0x80..0x9F. The five bytes Windows-1252 leaves undefined map to the
// C1 control of the same number, as the system's own tables do, so that
// every byte survives a round trip.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// One entry of the composition table: a base letter, a combining mark and the precomposed
// character they form.
struct Composition {
  char16_t base;
  char16_t mark;
  char16_t composed;
};

// Canonical compositions whose result has a Windows-1252 form.
constexpr Composition kCompositions[] = {
    {u'A', 0x0300, 0x00C0}, {u'A', 0x0301, 0x00C1}, {u'A', 0x0302, 0x00C2}, {u'A', 0x0303, 0x00C3},
    {u'A', 0x0308, 0x00C4}, {u'A', 0x030A, 0x00C5}, {u'C', 0x0327, 0x00C7}, {u'E', 0x0300, 0x00C8},
    {u'E', 0x0301, 0x00C9}, {u'E', 0x0302, 0x00CA}, {u'E', 0x0308, 0x00CB}, {u'I', 0x0300, 0x00CC},
    {u'I', 0x0301, 0x00CD}, {u'I', 0x0302, 0x00CE}, {u'I', 0x0308, 0x00CF}, {u'N', 0x0303, 0x00D1},
    {u'O', 0x0300, 0x00D2}, {u'O', 0x0301, 0x00D3}, {u'O', 0x0302, 0x00D4}, {u'O', 0x0303, 0x00D5},
    {u'O', 0x0308, 0x00D6}, {u'U', 0x0300, 0x00D9}, {u'U', 0x0301, 0x00DA}, {u'U', 0x0302, 0x00DB},
    {u'U', 0x0308, 0x00DC}, {u'Y', 0x0301, 0x00DD}, {u'a', 0x0300, 0x00E0}, {u'a', 0x0301, 0x00E1},
    {u'a', 0x0302, 0x00E2}, {u'a', 0x0303, 0x00E3}, {u'a', 0x0308, 0x00E4}, {u'a', 0x030A, 0x00E5},
    {u'c', 0x0327, 0x00E7}, {u'e', 0x0300, 0x00E8}, {u'e', 0x0301, 0x00E9}, {u'e', 0x0302, 0x00EA},
    {u'e', 0x0308, 0x00EB}, {u'i', 0x0300, 0x00EC}, {u'i', 0x0301, 0x00ED}, {u'i', 0x0302, 0x00EE},
    {u'i', 0x0308, 0x00EF}, {u'n', 0x0303, 0x00F1}, {u'o', 0x0300, 0x00F2}, {u'o', 0x0301, 0x00F3},
    {u'o', 0x0302, 0x00F4}, {u'o', 0x0303, 0x00F5}, {u'o', 0x0308, 0x00F6}, {u'u', 0x0300, 0x00F9},
    {u'u', 0x0301, 0x00FA}, {u'u', 0x0302, 0x00FB}, {u'u', 0x0308, 0x00FC}, {u'y', 0x0301, 0x00FD},
    {u'y', 0x0308, 0x00FF}, {u'S', 0x030C, 0x0160}, {u's', 0x030C, 0x0161}, {u'Z', 0x030C, 0x017D},
    {u'z', 0x030C, 0x017E}, {u'Y', 0x0308, 0x0178},
};

}  // namespace

char16_t Cp1252ToUnit(unsigned char byte) noexcept {
  // Only this range differs from Latin-1; every other byte has the unit of the same number.
  if (byte >= 0x80 && byte <= 0x9F) {
    return kHighControls[byte - 0x80];
  }
  return byte;
}

std::optional<unsigned char> UnitToCp1252(char16_t unit) noexcept {
  // ASCII and U+00A0 to U+00FF map to the byte of the same value without a table search.
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
    return static_cast<unsigned char>(unit);
  }
  // A linear search of the 32 table entries. A unit such as U+0080, whose byte 0x80 maps to
  // another character, appears nowhere and gives nullopt.
  for (unsigned i = 0; i < 32; ++i) {
    if (kHighControls[i] == unit) {
      return static_cast<unsigned char>(0x80 + i);
    }
  }
  return std::nullopt;
}

namespace codepage_detail {

bool isCombiningMark(char16_t unit) noexcept { return unit >= 0x0300 && unit <= 0x036F; }

// Returns the first matching entry by a linear search; 0 means the pair has no composition in the
// table.
char16_t compose(char16_t base, char16_t mark) noexcept {
  for (const auto& c : kCompositions) {
    if (c.base == base && c.mark == mark) {
      return c.composed;
    }
  }
  return 0;
}

// Searches the same table by its composed character. On a miss, `base` and `mark` are left
// unchanged.
bool decompose(char16_t composed, char16_t& base, char16_t& mark) noexcept {
  for (const auto& c : kCompositions) {
    if (c.composed == composed) {
      base = c.base;
      mark = c.mark;
      return true;
    }
  }
  return false;
}

}  // namespace codepage_detail
}  // namespace win
