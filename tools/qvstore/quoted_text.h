// How the reports show a text of the stores: quoted, on one line, and never
// with a control character that would drive the terminal; and what they say
// when nothing changed.
#pragma once

#include <string>

namespace qvstore {

// "empty", or the text in double quotes with its line breaks (line feed,
// carriage return and line feed, or NUL between a list's texts) as " / " and
// any other control character as its escape ("\x1b", "\u202e").
[[nodiscard]] std::string quotedOnOneLine(const std::string& text);

// A stored text as one piece of a line (a name, a title, a path): every
// control character, line breaks included, as its escape.
[[nodiscard]] std::string shownOnOneLine(const std::string& text);

// A dump's JSON fit for a terminal as well as a file: the characters JSON
// may carry raw inside a string that a terminal would act on (DEL, C1
// controls, direction overrides) written as "\u" escapes, so the values
// read back the same.
[[nodiscard]] std::string jsonForTerminal(const std::string& json);

// The whole report of either kind when the two dumps are alike.
inline constexpr const char* kNothingChanged = "Nothing changed.\n";

}  // namespace qvstore
