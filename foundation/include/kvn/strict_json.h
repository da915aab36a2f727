// Reading JSON that a person wrote, or that a program must be able to trust:
// a key given twice in one object is refused, since the parser would keep the
// last one silently and drop the first, and a text that is not JSON is placed
// by line and column with what was expected there, never the parser's own
// message.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kvn {

struct JsonError {
  // Where the text stops being JSON, both from 1; 0 for a duplicate key.
  std::size_t line = 0;
  std::size_t column = 0;
  // Not JSON: what was wrong there ("unexpected '}'; expected string literal").
  // A duplicate key: "duplicate key \"x\" at /users/0" (the object that holds
  // it, as a JSON pointer; "at the top level" for the outermost object).
  std::string reason;
  bool duplicateKey = false;

  // "line 3, column 13: not valid JSON: unexpected ...", or the duplicate key's reason.
  [[nodiscard]] std::string text() const;
};

// The JSON value of `text`; nullopt with `error` set when it is not JSON or
// when an object holds a key twice.
[[nodiscard]] std::optional<nlohmann::json> parseStrictJson(std::string_view text, JsonError& error);

// The line and column (both from 1) of the byte at `offset` (from 0) of `text`;
// an offset at or past the end counts as the place just after the last byte.
void lineAndColumn(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column);

}  // namespace kvn
