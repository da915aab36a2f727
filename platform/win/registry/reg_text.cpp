/*
 * Turns a hive's key tree into registry export text and back. writeHive puts out the header, a
 * mark line, one [path] section per key with its values, and a closing end line. Parser reads that
 * form, and hand-written files too, into a fresh tree. It stops at the first error and reports it
 * with its line number. A file carrying the mark must reach the end line, and every line must end
 * with a line break, so a write cut short is rejected rather than read as different data.
 */
#include "reg_text.h"

#include <cstdio>
#include <vector>

#include "win/codepage.h"

namespace win::registry {

// ---- writing -------------------------------------------------------------

namespace {

void appendQuoted(std::string& out, std::u16string_view text) {
  out += '"';
  // Escaping works on the UTF-8 bytes: only backslash and double quote get a backslash, the two
  // escapes quoted() accepts.
  for (char c : toUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// A REG_SZ that reads back exactly from its quoted form: whole UTF-16 units,
// one terminating NUL and none before it, and no line breaks.
std::optional<std::u16string> plainText(const std::vector<BYTE>& data) {
  // Example: bytes 41 00 00 00 read as "A"; an odd length, a missing terminator or an unpaired
  // surrogate sends the value to the hex form instead.
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (text.back() != 0) return std::nullopt;
  text.pop_back();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == 0 || c == u'\r' || c == u'\n') return std::nullopt;
    if (utf::isLowSurrogate(c)) return std::nullopt;
    if (utf::isHighSurrogate(c)) {
      if (i + 1 >= text.size() || !utf::isLowSurrogate(text[i + 1])) return std::nullopt;
      ++i;
    }
  }
  return text;
}

void appendHex(std::string& out, std::size_t lineStart, const std::vector<BYTE>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Long values wrap as the export format does: ",\" and a two-space indent.
    if (i > 0 && out.size() - lineStart >= 76) {
      out += "\\\n  ";
      // lineStart points before the two-space indent, so the indent counts toward the next line's
      // 76 columns.
      lineStart = out.size() - 2;
    }
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
    if (i + 1 < data.size()) out += ',';
  }
}

void appendValue(std::string& out, const Value& v) {
  std::size_t lineStart = out.size();
  if (v.name.empty()) {
    out += '@';
  } else {
    appendQuoted(out, v.name);
  }
  out += '=';
  if (v.type == 1 /* REG_SZ */) {
    if (auto text = plainText(v.data)) {
      appendQuoted(out, *text);
      out += '\n';
      return;
    }
  }
  // Little-endian: bytes 78 56 34 12 print as dword:12345678. A REG_DWORD of any other length
  // falls through to hex(4):.
  if (v.type == 4 /* REG_DWORD */ && v.data.size() == 4) {
    char buf[16];
    unsigned value =
        v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<unsigned>(v.data[3]) << 24);
    (void)std::snprintf(buf, sizeof buf, "dword:%08x", value);
    out += buf;
    out += '\n';
    return;
  }
  if (v.type == 3 /* REG_BINARY */) {
    out += "hex:";
  } else {
    // Any other type, including a REG_SZ that plainText refused, keeps its type number, e.g. type
    // 2 gives hex(2):.
    char buf[24];
    (void)std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
    out += buf;
  }
  appendHex(out, lineStart, v.data);
  out += '\n';
}

void appendKey(std::string& out, const Key& key, const std::string& path, bool isRoot) {
  // The root section is written only when the root has values; sub-key sections carry their full
  // path, so they read back without it.
  if (!isRoot || !key.values().empty()) {
    out += '[';
    out += path;
    out += "]\n";
    for (const Value& v : key.values()) appendValue(out, v);
    out += '\n';
  }
  for (const auto& sub : key.subKeys()) appendKey(out, *sub, path + '\\' + toUtf8(sub->name()), false);
}

}  // namespace

std::string writeHive(const Key& root, std::string_view hiveName) {
  // The mark on the second line tells the reader to insist on the end line.
  std::string out(kRegHeader);
  out += '\n';
  out += kHiveWrittenMark;
  out += "\n\n";
  appendKey(out, root, std::string(hiveName), true);
  out += kHiveEndLine;
  out += '\n';
  return out;
}

// ---- reading -------------------------------------------------------------

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  Parser(std::string_view text, std::string_view hiveName) : _hiveName(hiveName) { splitLines(text); }

  ParsedHive run() {
    ParsedHive result;
    result.root = std::make_unique<Key>(toU16(_hiveName));
    _root = result.root.get();
    // Empty text, as for a missing file, gives an empty root and no error.
    if (_lines.empty()) return result;
    if (trim(_lines[0]) != kRegHeader) {
      fail(1, "expected the first line \"" + std::string(kRegHeader) + "\"");
    }
    // Checked on the header line too, since a file holding only the header without its line break
    // is cut.
    if (isCutLine(0)) failCut(0);
    // Only files carrying the writer's mark on their second line must end with the end line; files
    // without it skip that check.
    const bool marked = _lines.size() > 1 && trim(_lines[1]) == kHiveWrittenMark;
    for (std::size_t i = 1; i < _lines.size() && !_error; ++i) {
      if (isCutLine(i)) {
        failCut(i);
        break;
      }
      // parseLine may move i past the continuation lines of a hex value.
      parseLine(i);
    }
    if (marked && !_sawEndLine) {
      fail(_lines.size() + 1, "file ends before its last line \"" + std::string(kHiveEndLine) +
                                  "\" (the file was cut short after a line end)");
    }
    if (_error) {
      // Any error discards the whole tree, so callers never get a half-read hive.
      result.root.reset();
      result.error = std::move(_error);
    }
    return result;
  }

 private:
  // Each byte becomes one UTF-16 unit.
  static std::u16string toU16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

  void splitLines(std::string_view text) {
    if (text.empty()) return;
    std::size_t start = 0;
    // Example: "a" followed by a line break gives the single line "a" and no empty line after it,
    // while "a" alone gives "a" and marks the last line as cut.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        if (start < text.size()) {
          _lines.push_back(text.substr(start));
          _lastLineCut = true;
        }
        break;
      }
      _lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  void fail(std::size_t line, std::string message) {
    // Only the first error is kept; later calls leave it in place.
    if (!_error) _error = ParseError{line, std::move(message)};
  }

  // Every line the writer puts out ends with its line break; a last line with
  // text but without one is a file cut short, whose value may read as another.
  [[nodiscard]] bool isCutLine(std::size_t i) const {
    // A cut last line holding only blanks carries no data and is let through.
    return _lastLineCut && i + 1 == _lines.size() && !trim(_lines[i]).empty();
  }
  void failCut(std::size_t i) { fail(i + 1, "file ends inside a line (the last line has no line end)"); }

  void parseLine(std::size_t& i) {
    std::size_t lineNo = i + 1;
    std::string_view line = trim(_lines[i]);
    if (line == kHiveEndLine) _sawEndLine = true;
    if (line.empty() || line.front() == ';') return;
    if (line.front() == '[') {
      parseSection(lineNo, line);
      return;
    }
    if (line.front() == '"' || line.front() == '@') {
      parseValue(i, line);
      return;
    }
    fail(lineNo, "unexpected text (expected a [key] section or a \"name\"=value line)");
  }

  void parseSection(std::size_t lineNo, std::string_view line) {
    if (line.back() != ']') return fail(lineNo, "key section is missing its closing ']'");
    std::string_view path = line.substr(1, line.size() - 2);
    if (!path.empty() && path.front() == '-') return fail(lineNo, "key deletion entries are not supported");
    auto decoded = fromUtf8(path);
    if (!decoded) return fail(lineNo, "key name is not valid UTF-8");
    std::u16string_view rest = *decoded;
    std::size_t slash = rest.find(u'\\');
    std::u16string_view first = rest.substr(0, slash);
    // Example: hkey_current_user folds to HKEY_CURRENT_USER and matches a hive of that name; the
    // size check comes first.
    if (first.size() != _hiveName.size() || foldName(first) != toU16(_hiveName)) {
      return fail(lineNo, "key is not under " + std::string(_hiveName));
    }
    Key* key = _root;
    while (slash != std::u16string_view::npos) {
      rest = rest.substr(slash + 1);
      slash = rest.find(u'\\');
      std::u16string_view part = rest.substr(0, slash);
      if (part.empty()) return fail(lineNo, "key path has an empty name");
      // The 255 limit counts UTF-16 units.
      if (part.size() > 255) return fail(lineNo, "key name longer than 255 characters");
      // Each part goes through ensureSubKey, so a key named in several sections is merged, and
      // every level of the path is created.
      key = &key->ensureSubKey(part);
    }
    _current = key;
  }

  // A quoted text starting at s[0] == '"'; on success `s` is left after the
  // closing quote.
  std::optional<std::u16string> quoted(std::size_t lineNo, std::string_view& s) {
    std::string raw;
    std::size_t i = 1;
    // Bytes are collected raw and decoded as UTF-8 only after the closing quote is found.
    for (; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\') {
        if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
          fail(lineNo, "unknown escape in quoted text (only \\\\ and \\\" are allowed)");
          return std::nullopt;
        }
        ++i;
      }
      raw += s[i];
    }
    if (i >= s.size()) {
      fail(lineNo, "quoted text is missing its closing '\"'");
      return std::nullopt;
    }
    s.remove_prefix(i + 1);
    auto text = fromUtf8(raw);
    if (!text) fail(lineNo, "quoted text is not valid UTF-8");
    return text;
  }

  void parseValue(std::size_t& i, std::string_view line) {
    std::size_t lineNo = i + 1;
    if (!_current) return fail(lineNo, "value line before any [key] section");
    std::u16string name;
    std::string_view rest = line;
    // @ stands for the default value, whose name is empty.
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else {
      auto n = quoted(lineNo, rest);
      if (!n) return;
      name = std::move(*n);
    }
    rest = trim(rest);
    if (rest.empty() || rest.front() != '=') return fail(lineNo, "expected '=' after the value name");
    rest = trim(rest.substr(1));

    if (!rest.empty() && rest.front() == '"') {
      auto text = quoted(lineNo, rest);
      if (!text) return;
      if (!trim(rest).empty()) return fail(lineNo, "unexpected text after the quoted value");
      std::vector<BYTE> data;
      // Stored as UTF-16LE with a terminating NUL, the layout that plainText reads back, so "A"
      // becomes 41 00 00 00.
      for (char16_t c : *text) {
        data.push_back(static_cast<BYTE>(c & 0xFF));
        data.push_back(static_cast<BYTE>(c >> 8));
      }
      data.push_back(0);
      data.push_back(0);
      _current->setValue(name, 1, std::move(data));
      return;
    }
    if (rest.substr(0, 6) == "dword:") {
      std::string_view digits = rest.substr(6);
      // At most 8 digits, so the shifts below cannot overflow; "dword:ff" gives bytes ff 00 00 00.
      if (digits.empty() || digits.size() > 8) return fail(lineNo, "dword value needs 1 to 8 hex digits");
      std::uint32_t v = 0;
      for (char c : digits) {
        int d = hexDigit(c);
        if (d < 0) return fail(lineNo, "dword value has a character that is not a hex digit");
        v = (v << 4) | static_cast<std::uint32_t>(d);
      }
      _current->setValue(name, 4,
                         {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                          static_cast<BYTE>(v >> 24)});
      return;
    }
    if (rest == "-") return fail(lineNo, "value deletion entries are not supported");
    DWORD type;
    if (rest.substr(0, 4) == "hex:") {
      type = 3;
      rest.remove_prefix(4);
    } else if (rest.substr(0, 4) == "hex(") {
      std::size_t close = rest.find("):");
      // close == 4 means no digits and close > 12 more than 8, so hex(7): with close at 5 is the
      // shortest form.
      if (close == std::string_view::npos || close == 4 || close > 12)
        return fail(lineNo, "malformed hex(<type>): prefix");
      type = 0;
      for (char c : rest.substr(4, close - 4)) {
        int d = hexDigit(c);
        if (d < 0) return fail(lineNo, "value type in hex(<type>) is not a hex number");
        type = (type << 4) | static_cast<DWORD>(d);
      }
      rest.remove_prefix(close + 2);
    } else {
      return fail(lineNo, "unknown value form (expected \"text\", dword:, hex: or hex(<type>):)");
    }
    // Gather continuation lines: a line ending in '\' goes on below.
    std::string bytes;
    std::string_view part = trim(rest);
    while (!part.empty() && part.back() == '\\') {
      bytes.append(part.substr(0, part.size() - 1));
      // Errors in continuation lines are reported against the value's first line.
      if (++i >= _lines.size()) return fail(lineNo, "file ends inside a continued value");
      if (isCutLine(i)) return failCut(i);
      part = trim(_lines[i]);
    }
    bytes.append(part);
    std::vector<BYTE> data;
    std::string_view s = bytes;
    // An empty data part, as in a bare hex:, leaves data empty; each item must have one or two
    // digits, so 01,,02 fails.
    while (!s.empty()) {
      s = trim(s);
      std::size_t comma = s.find(',');
      std::string_view item = trim(s.substr(0, comma));
      if (item.empty() || item.size() > 2) return fail(lineNo, "hex data must be bytes separated by commas");
      int value = 0;
      for (char c : item) {
        int d = hexDigit(c);
        if (d < 0) return fail(lineNo, "hex data has a character that is not a hex digit");
        value = value * 16 + d;
      }
      data.push_back(static_cast<BYTE>(value));
      if (comma == std::string_view::npos) break;
      s = s.substr(comma + 1);
      if (trim(s).empty()) return fail(lineNo, "hex data ends with a comma");
    }
    _current->setValue(name, type, std::move(data));
  }

  std::string_view _hiveName;
  std::vector<std::string_view> _lines;
  Key* _root = nullptr;
  Key* _current = nullptr;
  std::optional<ParseError> _error;
  bool _lastLineCut = false;  // the text does not end with a line break
  bool _sawEndLine = false;   // the writer's end line was read
};

std::optional<std::string> utf16leToUtf8(std::string_view bytes) {
  auto text = BytesToUtf16(bytes, false);
  if (!text) return std::nullopt;
  return toUtf8(*text);
}

}  // namespace

ParsedHive parseHive(std::string_view text, std::string_view hiveName) {
  // A leading FF FE marks UTF-16LE text, which is converted to UTF-8 before parsing; otherwise a
  // UTF-8 byte order mark, if present, is skipped.
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
      static_cast<unsigned char>(text[1]) == 0xFE) {
    auto converted = utf16leToUtf8(text.substr(2));
    if (!converted) return ParsedHive{nullptr, ParseError{1, "UTF-16 file has an odd number of bytes"}};
    return Parser(*converted, hiveName).run();
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return Parser(text, hiveName).run();
}

}  // namespace win::registry
