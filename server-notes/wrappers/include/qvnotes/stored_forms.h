// Notes texts on their way to the desktop program, and back.
//
// The program takes most texts in the native (ANSI) code page, which may
// lack some of their characters: the program is shown those as '?', and
// such a text must never go back to Notes in the form shown. Texts the
// program takes whole (UTF-16, as the filter rules travel) come back whole;
// so that one handed back unchanged reaches Notes byte for byte as stored
// (LMBCS has more than one form for many characters), the form each was
// read in is kept until the session ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qvnotes {

// A Notes text as the program is shown it in the native code page.
struct ShownText {
  std::string native;  // as TranslateToNative gives it
  // False when the native code page lacks some of its characters: the
  // program was shown '?' in their place.
  bool whole = true;
};
[[nodiscard]] ShownText shownText(const char* lmbcs, std::size_t length);

// The UTF-16 form of a Notes text. The LMBCS form of a text that is not
// plain ASCII is kept for storedForm.
[[nodiscard]] std::u16string wholeText(const char* lmbcs, std::size_t length);
// The LMBCS form in which wholeText read `text` this session; nullopt for a
// text it did not read.
[[nodiscard]] std::optional<std::string> storedForm(std::u16string_view text);
// The session ended: the kept forms go.
void forgetStoredForms();

}  // namespace qvnotes
