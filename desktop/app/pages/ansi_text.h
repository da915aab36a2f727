// Typed text on its way to the server plug-ins, which take it in the ANSI
// code page: a character that page has no form for would reach the mail
// system as '?', so such a text is refused rather than sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvconfig {

// `text` in the ANSI code page; nullopt when a character has no form there.
[[nodiscard]] std::optional<std::string> toAnsiExactly(std::u16string_view text);

// The text telling that the text of field "%s" holds characters the ANSI
// code page cannot hold and that nothing was applied.
inline constexpr int kTextNotHeld = 2150;
// The text telling that the text of field "%s" came from the mail system
// with characters the ANSI code page cannot show (shown as '?'), that
// nothing was applied, and that the same text applied again is stored as
// typed, every '?' a question mark.
inline constexpr int kTextShownWithLoss = 2151;

// Whether the ANSI code page holds every character of `text`.
[[nodiscard]] inline bool heldByAnsiCodePage(std::u16string_view text) {
  return toAnsiExactly(text).has_value();
}

// `format` (a locale text) with its "%s" replaced by `field`, the name of
// the field whose text the ANSI code page cannot hold; wide, as the name
// itself may hold such characters.
[[nodiscard]] std::u16string withFieldName(std::u16string format, std::u16string_view field);

// A field label as a name inside a sentence: without its closing colon.
[[nodiscard]] std::u16string fieldName(std::u16string label);

}  // namespace qvconfig
