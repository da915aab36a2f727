// The Windows rule for text returned into a caller's buffer.
#pragma once

#include <string_view>

#include "win/types.h"

namespace win::detail {

// Fits: copies with a terminator and returns the length without it.
// Does not fit: leaves the buffer alone and returns the size needed
// including the terminator.
template <class Char>
DWORD copyOut(std::basic_string_view<Char> text, Char* buffer, DWORD size) {
  if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = Char();
  return static_cast<DWORD>(text.size());
}

// ASCII case folding, enough for names and patterns that compare like Windows.
template <class Char>
constexpr Char foldAscii(Char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
}

}  // namespace win::detail
