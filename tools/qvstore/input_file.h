// Reading the files qvstore is given, with errors a person can act on: the
// file's name and the reason, and for JSON the line and column and what was
// expected there, never the parser's own message.
#pragma once

#include <string>

namespace qvstore {

// The whole file; false with "cannot read <path>: <reason>" in *error.
bool readInputFile(const std::string& path, std::string* text, std::string* error);

// Empty when `text` is JSON with no key twice in one object; else
// "<path>:<line>:<column>: not valid JSON: <what was expected>" or
// "<path>: duplicate key "<key>" at <JSON pointer of its object>": the parser
// would keep the last of two equal keys and drop the first without a word.
std::string jsonError(const std::string& path, const std::string& text);

// A JSON library error's text without the library's own tag
// ("[json.exception.type_error.302] type must be ..." -> "type must be ...").
std::string withoutLibraryTag(const std::string& what);

}  // namespace qvstore
