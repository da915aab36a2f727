// Reading the files qvstore is given, with errors a person can act on: the
// file's name and the reason, and for JSON the line and column and what was
// expected there, never the parser's own message.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qvstore {

// The whole file; false with "cannot read <path>: <reason>" in *error.
bool readInputFile(const std::string& path, std::string* text, std::string* error);

// The file's JSON value, read and parsed once, with its text in *text (which
// the stores' loaders read themselves), when it is JSON with no key twice in
// one object; else nullopt, with "cannot read <path>: <reason>",
// "<path>:<line>:<column>: not valid JSON: <what was expected>" or
// "<path>: duplicate key "<key>" at <JSON pointer of its object>" in *error:
// the parser would keep the last of two equal keys and drop the first
// without a word.
std::optional<nlohmann::json> readJsonFile(const std::string& path, std::string* text, std::string* error);

// A JSON library error's text without the library's own tag
// ("[json.exception.type_error.302] type must be ..." -> "type must be ...").
std::string withoutLibraryTag(const std::string& what);

}  // namespace qvstore
