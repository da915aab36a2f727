#include "kvn/strict_json.h"

#include <set>
#include <vector>

namespace kvn {
namespace {

using nlohmann::json;

// An object or a list being read, and the member or element being read in it.
struct OpenValue {
  bool list = false;
  std::size_t index = 0;       // a list: the element being read
  std::string key;             // an object: the member being read
  std::set<std::string> keys;  // an object: the keys read so far
};

// The parser keeps the last of two equal keys without a word; its callback
// sees every key, so the keys of each open object are kept to find the second.
class DuplicateKeys {
 public:
  bool seen(json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        _open.emplace_back();
        break;
      case json::parse_event_t::array_start:
        _open.emplace_back().list = true;
        break;
      case json::parse_event_t::key: {
        OpenValue& object = _open.back();
        object.key = parsed.get_ref<const std::string&>();
        if (!object.keys.insert(object.key).second && _first.empty())
          _first = "duplicate key " + quoted(object.key) + " " + place();
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        _open.pop_back();
        elementRead();
        break;
      case json::parse_event_t::value:
        elementRead();
        break;
    }
    return true;
  }
  // The first duplicate key, in words; empty when there was none.
  [[nodiscard]] const std::string& first() const { return _first; }

 private:
  void elementRead() {
    if (!_open.empty() && _open.back().list) ++_open.back().index;
  }

  // The innermost open object as a JSON pointer ("~" and "/" in keys escaped).
  [[nodiscard]] std::string place() const {
    if (_open.size() == 1) return "at the top level";
    std::string pointer = "at ";
    for (std::size_t i = 0; i + 1 < _open.size(); ++i) {
      pointer += '/';
      if (_open[i].list) {
        pointer += std::to_string(_open[i].index);
        continue;
      }
      for (const char c : _open[i].key) pointer += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return pointer;
  }

  static std::string quoted(const std::string& key) {
    return json(key).dump(-1, ' ', false, json::error_handler_t::replace);
  }

  std::vector<OpenValue> _open;
  std::string _first;
};

// "[json.exception.parse_error.101] parse error at line 3, column 13: syntax
// error while parsing array - unexpected string literal; expected ']'" ->
// "unexpected string literal; expected ']'": what was wrong, in the words a
// person reading the file needs.
std::string whatWasWrong(const std::string& what) {
  std::string detail = what;
  if (detail.rfind("[json.exception.", 0) == 0) detail.erase(0, detail.find("] ") + 2);
  if (const auto place = detail.find(", column "); place != std::string::npos) {
    if (const auto colon = detail.find(": ", place); colon != std::string::npos) detail.erase(0, colon + 2);
  }
  std::string context;
  const std::string parsing = "syntax error while parsing ";
  if (detail.rfind(parsing, 0) == 0) {
    if (const auto dash = detail.find(" - "); dash != std::string::npos) {
      context = detail.substr(parsing.size(), dash - parsing.size());
      detail.erase(0, dash + 3);
    }
  }
  const std::string lastRead = "; last read: ";
  if (const auto at = detail.find(lastRead); at != std::string::npos)
    detail.replace(at, lastRead.size(), " after ");
  if (!context.empty() && detail.find("expected") == std::string::npos)
    detail += context == "value" ? "; expected a value" : " (in a JSON " + context + ")";
  return detail;
}

}  // namespace

std::string JsonError::text() const {
  if (duplicateKey) return reason;
  if (line == 0) return "not valid JSON: " + reason;
  return "line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": not valid JSON: " + reason;
}

void lineAndColumn(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column) {
  const std::size_t end = offset < text.size() ? offset : text.size();
  line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  column = offset - lineStart + 1;
}

std::optional<json> parseStrictJson(std::string_view text, JsonError& error) {
  error = JsonError{};
  DuplicateKeys keys;
  json parsed;
  try {
    parsed = json::parse(text.begin(), text.end(), [&keys](int, json::parse_event_t event, json& value) {
      return keys.seen(event, value);
    });
  } catch (const json::parse_error& e) {
    // `byte` counts the bytes read, the one the parser stopped at included.
    lineAndColumn(text, e.byte > 0 ? e.byte - 1 : 0, error.line, error.column);
    error.reason = whatWasWrong(e.what());
    return std::nullopt;
  } catch (const json::exception& e) {  // a number too large for a double
    error.reason = whatWasWrong(e.what());
    return std::nullopt;
  }
  if (!keys.first().empty()) {
    error.duplicateKey = true;
    error.reason = keys.first();
    return std::nullopt;
  }
  return parsed;
}

}  // namespace kvn
