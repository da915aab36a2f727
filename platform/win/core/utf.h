// UTF-8 <-> UTF-16 for names and paths crossing into POSIX calls. File names
// and environment strings on Linux are UTF-8 bytes; the wide calls convert,
// the narrow calls pass bytes through unchanged. Invalid input is replaced
// (U+FFFD), never refused, as the system's own calls do.
#pragma once

#include <string>
#include <string_view>

#include "win/utf.h"

namespace win::detail {

using utf::fromUtf8;
using utf::toUtf8;

// A null pointer reads as the empty string.
[[nodiscard]] inline std::u16string_view wideView(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace win::detail
