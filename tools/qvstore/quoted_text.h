// How the change reports show a text: quoted, on one line; and what they say
// when nothing changed.
#pragma once

#include <string>

namespace qvstore {

// "empty", or the text in double quotes with its line breaks (line feed,
// carriage return and line feed, or NUL between a list's texts) as " / ".
[[nodiscard]] std::string quotedOnOneLine(const std::string& text);

// The whole report of either kind when the two dumps are alike.
inline constexpr const char* kNothingChanged = "Nothing changed.\n";

}  // namespace qvstore
