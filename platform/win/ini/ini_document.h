// One INI file as lines: read, looked up and edited in memory, then written
// back with every untouched line exactly as it was read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace win::ini {

enum class Encoding { Ansi, Utf8WithMark, Utf16WithMark };

class IniDocument {
 public:
  // Splits file bytes into lines; the encoding comes from the byte-order mark.
  static IniDocument parse(std::string_view bytes);

  Encoding encoding() const { return _encoding; }

  std::vector<std::u16string> sectionNames() const;
  // Keys of the first section of that name; nullopt when there is none.
  std::optional<std::vector<std::u16string>> keyNames(std::u16string_view section) const;
  // The value with blanks and enclosing quotes removed; nullopt when missing.
  std::optional<std::u16string> value(std::u16string_view section, std::u16string_view key) const;

  // Edits; each returns whether the document changed.
  bool setValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  bool deleteKey(std::u16string_view section, std::u16string_view key);
  bool deleteSection(std::u16string_view section);

  // The file bytes; nullopt when an edited line cannot be written in the
  // file's encoding.
  std::optional<std::string> serialize() const;

 private:
  enum class Kind { Blank, Comment, Section, Entry };
  struct Line {
    Kind kind = Kind::Blank;
    std::string raw;      // bytes as read, without the line end
    std::string eol;      // "\n", "\r\n" (encoded) or "" on a last line
    std::u16string text;  // decoded
    std::u16string name;  // section or key name, trimmed
    bool edited = false;  // write `text` instead of `raw`
  };

  static Line classify(std::string raw, std::string eol, std::u16string text);
  Line makeLine(std::u16string text) const;
  // Index of the first header of that section, or npos.
  std::size_t findSection(std::u16string_view section) const;
  // One past the last line of the section starting at `header`.
  std::size_t sectionEnd(std::size_t header) const;
  std::size_t findKey(std::size_t header, std::u16string_view key) const;

  Encoding _encoding = Encoding::Ansi;
  std::string _mark;     // the byte-order mark as read
  std::string _newline;  // the file's line end, encoded
  std::vector<Line> _lines;
};

}  // namespace win::ini
