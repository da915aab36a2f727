// Text that came from data (a file, a store, a device, what someone typed)
// made fit to be written to a terminal: a terminal acts on control characters
// instead of showing them, so a name holding "ESC ] 0 ; ... BEL" or "ESC [ 2 J"
// would retitle the window or clear the screen, and a direction override
// would make the text around it read in another order than it is. Such
// characters are shown as escapes; every other character is left as it is.
// The text itself is never changed by this, only how it is shown.
#pragma once

#include <string>
#include <string_view>

namespace win {

// C0 controls, DEL, C1 controls, and the bidirectional marks, embeddings,
// overrides and isolates (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069).
[[nodiscard]] constexpr bool IsHiddenControl(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The text in UTF-8 with each hidden control written as an escape: "\x1b"
// (two hex digits) for U+0000..U+00FF, "\u202e" (four) above. Line breaks and
// tabs are controls too: a caller that lays out lines splits them first. A
// backslash stays as it is, so the form is the same however often it is
// applied. A lone surrogate reads "\ud800"; a byte of ill-formed UTF-8 (a cut
// or foreign encoding) "\xe9", one escape for each byte.
[[nodiscard]] std::string VisibleText(std::u16string_view text);
[[nodiscard]] std::string VisibleText(std::string_view utf8);

}  // namespace win
