// Reading and writing a hive in the .reg export text format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Korvane\QVConfig]
//   "Name"="text with \\ and \" escaped"
//   @="the default value"
//   "Count"=dword:0000000a
//   "Blob"=hex:01,02,03
//   "Path"=hex(2):25,00,54,00,00,00          (REG_EXPAND_SZ, UTF-16LE)
//
// Strings are written in quotes only when they are a plain NUL-terminated
// text; any other data (a REG_SZ without its NUL, a DWORD of 8 bytes, an
// unknown type number) is written as hex(<type>) so that it reads back
// byte for byte. Files are written in UTF-8; UTF-8 with a byte-order mark
// and UTF-16LE with its mark (as other tools export) are read too.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "key_tree.h"
#include "win/utf.h"

namespace win::registry {

inline constexpr std::string_view kRegHeader = "Windows Registry Editor Version 5.00";
// The writer puts this comment right below the header and `kHiveEndLine` as
// the very last line, so that a file cut short just after a line end (which
// would otherwise read as a smaller hive) is told from a whole one. Files
// without the mark (written by hand or by other tools) are read as they are.
inline constexpr std::string_view kHiveWrittenMark =
    "; Quorvel registry hive, written whole: its last line is \"; end of hive\"";
inline constexpr std::string_view kHiveEndLine = "; end of hive";

struct ParseError {
  std::size_t line = 0;  // 1-based
  std::string message;
};

struct ParsedHive {
  std::unique_ptr<Key> root;        // set on success
  std::optional<ParseError> error;  // set on failure
};

// `hiveName` is the root every section must start with, e.g. "HKEY_CURRENT_USER".
// An empty text is an empty hive. A last line with text but no line break is
// a file cut short and refused like any other parse error; so is a file that
// carries the writer's mark but not its end line.
[[nodiscard]] ParsedHive parseHive(std::string_view text, std::string_view hiveName);
[[nodiscard]] std::string writeHive(const Key& root, std::string_view hiveName);

// UTF-16 to UTF-8 and back. Lone surrogates are carried as their three-byte
// forms so that any name survives the file; other invalid input gives nullopt.
inline std::string toUtf8(std::u16string_view text) {
  return utf::toUtf8(text, utf::Policy::keepSurrogates).value_or(std::string());
}
inline std::optional<std::u16string> fromUtf8(std::string_view text) {
  return utf::fromUtf8(text, utf::Policy::keepSurrogates);
}

}  // namespace win::registry
