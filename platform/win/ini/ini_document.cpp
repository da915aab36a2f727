/*
 * Keeps an INI file as a list of lines, each holding its bytes as read, its line end, its decoded
 * text, a kind and a trimmed name. parse takes the encoding from the byte-order mark, splits at
 * line feeds on code-unit boundaries and classifies each line. Lookups find the first header of a
 * section name, compared case-insensitively, and scan its lines up to the next header, so lines
 * above the first header belong to no section. Edits replace or insert lines built by makeLine,
 * which marks them edited. serialize encodes the text of edited lines in the file's encoding and
 * writes every other line from its raw bytes with its own line end.
 */
#include "ini_document.h"

#include <unicode/uchar.h>

#include "win/codepage.h"

namespace win::ini {

namespace {

// A carriage return counts as a blank, so one the line splitting leaves behind, as on a last line
// with no line feed, drops out of names and values.
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Names of different lengths never match; equal-length names match unit by unit under ICU's simple
// uppercase mapping.
bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && u_toupper(a[i]) != u_toupper(b[i])) return false;
  }
  return true;
}

// Text in the file's encoding, refusing characters it cannot hold.
std::optional<std::string> encode(std::u16string_view text, Encoding encoding) {
  if (encoding == Encoding::Utf16WithMark) {
    return Utf16ToBytes(text, false);
  }
  // An empty line would measure as size 0, which the check below takes as failure.
  if (text.empty()) return std::string();
  const int count = static_cast<int>(text.size());
  UINT cp = encoding == Encoding::Utf8WithMark ? CP_UTF8 : GetACP();
  // Under UTF-8 an unpaired surrogate fails the conversion and the used-default flag is left null;
  // under the ANSI page the flag reports a character the page cannot hold, and any such character
  // refuses the line.
  DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
  BOOL usedDefault = FALSE;
  BOOL* used = cp == CP_UTF8 ? nullptr : &usedDefault;
  int size = WideCharToMultiByte(cp, flags, text.data(), count, nullptr, 0, nullptr, used);
  if (size <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(cp, flags, text.data(), count, out.data(), size, nullptr, used) != size ||
      usedDefault) {
    return std::nullopt;
  }
  return out;
}

std::u16string decode(std::string_view raw, Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf16WithMark:
      // An odd trailing byte cannot form a UTF-16 unit and is dropped; text that still fails to
      // convert decodes as empty, so the line classifies as Blank while its raw bytes are kept.
      return BytesToUtf16(raw.substr(0, raw.size() & ~std::size_t{1}), false).value_or(std::u16string());
    case Encoding::Utf8WithMark:
      return ToWide(raw, CP_UTF8).value_or(std::u16string());
    case Encoding::Ansi:
      break;
  }
  return ToWide(raw, CP_ACP).value_or(std::u16string());
}

}  // namespace

IniDocument IniDocument::parse(std::string_view bytes) {
  IniDocument doc;
  // FF FE selects UTF-16 little-endian and EF BB BF UTF-8; any other start is read as ANSI with no
  // mark. The mark is stored so serialize writes it back.
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    doc._encoding = Encoding::Utf16WithMark;
    doc._mark = "\xFF\xFE";
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    doc._encoding = Encoding::Utf8WithMark;
    doc._mark = "\xEF\xBB\xBF";
  }
  bytes.remove_prefix(doc._mark.size());
  const bool wide = doc._encoding == Encoding::Utf16WithMark;
  // In UTF-16 the line feed is the two-byte unit, searched only at even offsets, so a 0x0A byte
  // inside another character never splits a line.
  const std::string lf = wide ? std::string("\n\0", 2) : "\n";
  const std::string cr = wide ? std::string("\r\0", 2) : "\r";
  const std::size_t unit = wide ? 2 : 1;

  std::size_t start = 0;
  while (start < bytes.size()) {
    // A line feed at a unit boundary ends the line.
    std::size_t end = start;
    while (end < bytes.size() && bytes.substr(end, unit) != lf) end += unit;
    // With an odd byte left in a UTF-16 file the scan steps past the end; min keeps the substring
    // inside the buffer, and that line gets no line end.
    std::string raw(bytes.substr(start, std::min(end, bytes.size()) - start));
    std::string eol;
    if (end < bytes.size()) {
      eol = lf;
      // A CR right before the LF belongs to the line end: "a=1\r\n" keeps raw "a=1" and eol
      // "\r\n".
      if (raw.size() >= unit && raw.compare(raw.size() - unit, unit, cr) == 0) {
        raw.resize(raw.size() - unit);
        eol = cr + lf;
      }
      // The first line end found sets the style of lines added later; a file with none, an empty
      // one included, gets a plain LF.
      if (doc._newline.empty()) doc._newline = eol;
    }
    std::u16string text = decode(raw, doc._encoding);
    doc._lines.push_back(classify(std::move(raw), std::move(eol), std::move(text)));
    // A final line end makes no empty last line: for "x\n" start becomes 2, the size, and the loop
    // stops with one line.
    start = end + unit;
  }
  if (doc._newline.empty()) doc._newline = lf;
  return doc;
}

IniDocument::Line IniDocument::classify(std::string raw, std::string eol, std::u16string text) {
  Line line;
  line.raw = std::move(raw);
  line.eol = std::move(eol);
  line.text = std::move(text);
  std::u16string_view t = trim(line.text);
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t.front() == u';') {
    line.kind = Kind::Comment;
  } else if (t.front() == u'[') {
    line.kind = Kind::Section;
    std::size_t close = t.find(u']');
    // The name runs from after '[' to the first ']', or to the line's end without one: "[ Net ] ;
    // note" gives "Net".
    line.name = trim(t.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
  } else {
    // A line without '=' is a key with an empty value.
    line.kind = Kind::Entry;
    line.name = trim(t.substr(0, t.find(u'=')));
  }
  return line;
}

IniDocument::Line IniDocument::makeLine(std::u16string text) const {
  Line line = classify(std::string(), _newline, std::move(text));
  line.edited = true;
  return line;
}

std::size_t IniDocument::findSection(std::u16string_view section) const {
  for (std::size_t i = 0; i < _lines.size(); ++i) {
    if (_lines[i].kind == Kind::Section && sameName(_lines[i].name, section)) return i;
  }
  return std::u16string::npos;
}

std::size_t IniDocument::sectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < _lines.size() && _lines[i].kind != Kind::Section) ++i;
  return i;
}

std::size_t IniDocument::findKey(std::size_t header, std::u16string_view key) const {
  std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    // Only the section at `header` is searched; the same key under a later header of that name is
    // not found.
    if (_lines[i].kind == Kind::Entry && sameName(_lines[i].name, key)) return i;
  }
  return std::u16string::npos;
}

std::vector<std::u16string> IniDocument::sectionNames() const {
  std::vector<std::u16string> names;
  for (const Line& line : _lines) {
    if (line.kind == Kind::Section) names.push_back(line.name);
  }
  return names;
}

std::optional<std::vector<std::u16string>> IniDocument::keyNames(std::u16string_view section) const {
  std::size_t header = findSection(section);
  if (header == std::u16string::npos) return std::nullopt;
  std::vector<std::u16string> names;
  std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (_lines[i].kind == Kind::Entry) names.push_back(_lines[i].name);
  }
  return names;
}

std::optional<std::u16string> IniDocument::value(std::u16string_view section, std::u16string_view key) const {
  std::size_t header = findSection(section);
  if (header == std::u16string::npos) return std::nullopt;
  std::size_t at = findKey(header, key);
  if (at == std::u16string::npos) return std::nullopt;
  std::u16string_view text = _lines[at].text;
  std::size_t eq = text.find(u'=');
  // A key line with no '=' has a present but empty value, unlike a missing key.
  if (eq == std::u16string_view::npos) return std::u16string();
  std::u16string_view v = trim(text.substr(eq + 1));
  // Quotes come off only when the same mark stands at both ends: k = "a b" gives a b, while "a' is
  // kept as read.
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::u16string(v);
}

bool IniDocument::setValue(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  std::size_t header = findSection(section);
  if (header == std::u16string::npos) {
    // A new section goes at the end: the last line gets a line end if it lacked one, and a blank
    // line separates the header unless one is already there.
    if (!_lines.empty()) {
      if (_lines.back().eol.empty()) _lines.back().eol = _newline;
      if (_lines.back().kind != Kind::Blank) _lines.push_back(makeLine(u""));
    }
    _lines.push_back(makeLine(u"[" + std::u16string(section) + u"]"));
    _lines.push_back(makeLine(std::u16string(key) + u"=" + std::u16string(value)));
    return true;
  }
  std::size_t at = findKey(header, key);
  if (at != std::u16string::npos) {
    // Keep the key as the file spells it.
    std::u16string text = _lines[at].name + u"=" + std::u16string(value);
    // Only an exact text match counts as no change: a file line "k = v" set to "v" is rewritten as
    // "k=v" and reported as changed.
    if (_lines[at].text == text) return false;
    // The replaced line keeps its own line end, so a last line without one stays without.
    std::string eol = _lines[at].eol;
    _lines[at] = makeLine(std::move(text));
    _lines[at].eol = eol;
    return true;
  }
  // New keys go after the last non-blank line of the section.
  std::size_t pos = sectionEnd(header);
  while (pos > header + 1 && _lines[pos - 1].kind == Kind::Blank) --pos;
  // pos stops at header + 1, so at worst the key follows the header, which gets a line end if the
  // file ended on it. Example: [S], a=1, blank, [T] gives sectionEnd 3 and pos 2.
  if (_lines[pos - 1].eol.empty()) _lines[pos - 1].eol = _newline;
  _lines.insert(_lines.begin() + static_cast<std::ptrdiff_t>(pos),
                makeLine(std::u16string(key) + u"=" + std::u16string(value)));
  return true;
}

bool IniDocument::deleteKey(std::u16string_view section, std::u16string_view key) {
  std::size_t header = findSection(section);
  if (header == std::u16string::npos) return false;
  bool changed = false;
  // findKey runs again after each erase because indices shift; every entry of that name in the
  // first matching section goes.
  for (std::size_t at; (at = findKey(header, key)) != std::u16string::npos;) {
    _lines.erase(_lines.begin() + static_cast<std::ptrdiff_t>(at));
    changed = true;
  }
  return changed;
}

bool IniDocument::deleteSection(std::u16string_view section) {
  bool changed = false;
  // Each pass erases one section, header through the line before the next header, comments and
  // blanks included, until no header of that name is left.
  for (std::size_t header; (header = findSection(section)) != std::u16string::npos;) {
    _lines.erase(_lines.begin() + static_cast<std::ptrdiff_t>(header),
                 _lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd(header)));
    changed = true;
  }
  return changed;
}

std::optional<std::string> IniDocument::serialize() const {
  std::string out = _mark;
  for (const Line& line : _lines) {
    // Untouched lines are written from raw bytes, so spacing, case and bytes that failed to decode
    // come back unchanged; one unencodable edited line fails the whole write.
    if (line.edited) {
      auto bytes = encode(line.text, _encoding);
      if (!bytes) return std::nullopt;
      out += *bytes;
    } else {
      out += line.raw;
    }
    out += line.eol;
  }
  return out;
}

}  // namespace win::ini
