// The string tables of the locale library, read from the text resource
// compiled into it (strings/en-us.txt): sections "[name]" of lines
// "<id><tab><text>" with the escapes \n, \t, \\ and \uXXXX.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qvi18n {

using StringTable = std::map<unsigned, std::u16string>;

// Every section of the resource; nullopt (with a reason) for a malformed
// line, so that a bad resource fails the build's tests, not a user.
struct ParsedTables {
  std::map<std::string, StringTable> tables;
  std::string error;
};
[[nodiscard]] ParsedTables parseStringResource(std::string_view text);

// The compiled-in table of this name (empty when missing); parsed once.
[[nodiscard]] const StringTable& builtInTable(const std::string& name);

// Copies text cut to maxChars - 1 units with a terminator; units copied.
int copyWide(const std::u16string& text, char16_t* buffer, int maxChars);
// The ANSI form cut to maxBytes - 1 bytes on a character boundary.
int copyAnsi(const std::u16string& text, char* buffer, int maxBytes);

}  // namespace qvi18n
