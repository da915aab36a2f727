// UTF-8 <-> UTF-16 for names and paths crossing into POSIX calls. File names
// and environment strings on Linux are UTF-8 bytes; the wide calls convert,
// the narrow calls pass bytes through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace win::detail {

// Unpaired surrogates become U+FFFD.
[[nodiscard]] std::string toUtf8(std::u16string_view text);
// Malformed sequences become U+FFFD.
[[nodiscard]] std::u16string fromUtf8(std::string_view text);
// A null pointer reads as the empty string.
[[nodiscard]] std::u16string_view wideView(const char16_t* text);

}  // namespace win::detail
