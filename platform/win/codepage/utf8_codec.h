// UTF-8 <-> UTF-16 conversion with the replacement rules of the Unicode
// standard (each maximal ill-formed subpart becomes one U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace win::codepage_detail {

// Appends the UTF-16 form of `in` to `out`. Returns false when the input held
// ill-formed sequences (they were replaced by U+FFFD).
bool utf8ToUtf16(std::string_view in, std::u16string& out);
// Appends the UTF-8 form of `in` to `out`. Returns false when the input held
// lone surrogates (they were replaced by U+FFFD).
bool utf16ToUtf8(std::u16string_view in, std::string& out);

}  // namespace win::codepage_detail
