/*
 * Turns a text resource of bracketed sections and id-tab-text lines into maps of UTF-16 strings,
 * and copies a looked-up string into a caller's fixed buffer. parseStringResource walks the text
 * line by line and hands each text to unescape, which converts literal runs as UTF-8 and expands
 * escapes itself. builtInTable parses the compiled-in resource on its first call and answers every
 * later lookup from that result. copyWide and copyAnsi cut a string to the caller's size, add a
 * terminator and do not split a character.
 */
#include "string_table.h"

#include <cstring>

#include "win/codepage.h"
#include "win/utf.h"

namespace qvi18n {

extern const char kStringResource[];  // generated from strings/en-us.txt

namespace {

// UTF-8 to UTF-16; false on a malformed sequence.
bool appendUtf8(std::string_view in, std::u16string& out) {
  return win::utf::appendUtf16(in, out, win::utf::Policy::reject);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// start marks the first byte of the literal run not yet converted. Each run is converted before
// its escape is handled, so malformed UTF-8 ahead of an escape is refused as well. A backslash-u
// escape yields exactly one UTF-16 unit.
bool unescape(std::string_view raw, std::u16string& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') continue;
    // A backslash as the last byte has no kind to read, so it is refused.
    if (!appendUtf8(raw.substr(start, i - start), out) || i + 1 >= raw.size()) return false;
    const char kind = raw[i + 1];
    if (kind == 'n') {
      out.push_back(u'\n');
    } else if (kind == 't') {
      out.push_back(u'\t');
    } else if (kind == '\\') {
      out.push_back(u'\\');
    } else if (kind == 'u' && i + 5 < raw.size()) {
      // This branch is reached only when four bytes follow the 'u'. A shorter tail falls through
      // to the final else, which refuses it.
      unsigned unit = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int v = hexValue(raw[k]);
        if (v < 0) return false;
        unit = unit << 4 | static_cast<unsigned>(v);
      }
      out.push_back(static_cast<char16_t>(unit));
      // For a six-byte backslash-u escape starting at i, this step and the ++i below move i to its
      // last hex digit. start = i + 1 then points just past the escape.
      i += 4;
    } else {
      return false;
    }
    ++i;
    start = i + 1;
  }
  return appendUtf8(raw.substr(start), out);
}

}  // namespace

ParsedTables parseStringResource(std::string_view text) {
  ParsedTables parsed;
  StringTable* current = nullptr;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed empties text, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Each failure reports the line, counted from 1, and clears every table, so a caller never
    // sees a partly parsed resource.
    const auto fail = [&](const char* why) {
      parsed.error = "line " + std::to_string(lineNumber) + ": " + why;
      parsed.tables.clear();
      return parsed;
    };
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return fail("bad section name");
      // operator[] reuses an existing table, so a repeated header continues that section, and its
      // ids still must not repeat.
      current = &parsed.tables[std::string(line.substr(1, line.size() - 2))];
      continue;
    }
    const std::size_t tab = line.find('\t');
    if (current == nullptr) return fail("text outside a section");
    if (tab == std::string_view::npos || tab == 0) return fail("no id");
    unsigned id = 0;
    for (const char c : line.substr(0, tab)) {
      // Checking before each digit keeps id from overflowing unsigned on a long run of digits.
      if (c < '0' || c > '9' || id > 0xFFFF) return fail("bad id");
      id = id * 10 + static_cast<unsigned>(c - '0');
    }
    std::u16string value;
    if (!unescape(line.substr(tab + 1), value)) return fail("bad text");
    if (!current->emplace(id, std::move(value)).second) return fail("id given twice");
  }
  return parsed;
}

const StringTable& builtInTable(const std::string& name) {
  // A function-local static is initialised once, even when first calls race. A malformed resource
  // leaves tables empty, so every name then gets the empty table.
  static const ParsedTables parsed = parseStringResource(kStringResource);
  static const StringTable empty;
  const auto found = parsed.tables.find(name);
  return found != parsed.tables.end() ? found->second : empty;
}

int copyWide(const std::u16string& text, char16_t* buffer, int maxChars) {
  if (buffer == nullptr || maxChars <= 0) return 0;
  // One unit is kept back for the terminator. For example, a text of 4 units with maxChars 3 gives
  // n = 2; if unit 1 is a high surrogate, the check below lowers n to 1.
  int n = static_cast<int>(text.size()) < maxChars - 1 ? static_cast<int>(text.size()) : maxChars - 1;
  // Never leave half a surrogate pair at the cut.
  if (n > 0 && n < static_cast<int>(text.size()) && text[static_cast<std::size_t>(n) - 1] >= 0xD800 &&
      text[static_cast<std::size_t>(n) - 1] <= 0xDBFF)
    --n;
  std::memcpy(buffer, text.data(), sizeof(char16_t) * static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}

int copyAnsi(const std::u16string& text, char* buffer, int maxBytes) {
  if (buffer == nullptr || maxBytes <= 0) return 0;
  // The buffer is terminated first, so a failed conversion still leaves an empty string.
  buffer[0] = 0;
  const auto narrow = win::ToNarrow(text, win::CP_ACP);
  if (!narrow) return 0;
  std::size_t n = narrow->size() < static_cast<std::size_t>(maxBytes - 1)
                      ? narrow->size()
                      : static_cast<std::size_t>(maxBytes - 1);
  // In a multi-byte ANSI code page, step back to the start of a character.
  if (n < narrow->size() && win::GetACP() == win::CP_UTF8) {
    while (n > 0 && (static_cast<unsigned char>((*narrow)[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, narrow->data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

}  // namespace qvi18n
