// Windows-1252 composition helpers shared by the converters of this library.
#pragma once

namespace win::codepage_detail {

// U+0300..U+036F, the combining diacritical marks.
bool isCombiningMark(char16_t unit) noexcept;
// The precomposed character of base + mark that has a Windows-1252 form, or 0.
char16_t compose(char16_t base, char16_t mark) noexcept;
// The reverse of compose; false when `composed` is not in the table.
bool decompose(char16_t composed, char16_t& base, char16_t& mark) noexcept;

}  // namespace win::codepage_detail
