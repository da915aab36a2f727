/*
 * Gives the process environment Windows behaviour on top of getenv and setenv: names compare
 * without ASCII case, and % references expand. lookup and assign resolve a name's stored spelling
 * and then read or write it, all under one mutex, so a concurrent set cannot slip between the two
 * steps. The narrow and wide entry points convert through UTF-8 and follow the Windows buffer
 * rules of copyOut and returnExpanded.
 */
#include "win/environment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "buffers.h"
#include "utf.h"
#include "win/error.h"

extern char** environ;

namespace win {
namespace {

std::mutex& environmentMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (detail::foldAscii(a[i]) != detail::foldAscii(b[i])) return false;
  }
  return true;
}

// The stored spelling of a name: exact when present, else the first
// case-insensitive match. Caller holds the environment lock.
std::optional<std::string> storedName(std::string_view name) {
  // An exact match is tried first, so when "Path" and "PATH" both exist, each resolves to itself.
  if (::getenv(std::string(name).c_str()) != nullptr) return std::string(name);
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string_view::npos && sameName(text.substr(0, equals), name)) {
      return std::string(text.substr(0, equals));
    }
  }
  return std::nullopt;
}

// An empty name, or one that contains '=', cannot be stored as a NAME=value entry.
bool validName(std::string_view name) { return !name.empty() && name.find('=') == std::string_view::npos; }

std::optional<std::string> lookup(std::string_view name) {
  if (!validName(name)) return std::nullopt;
  std::lock_guard guard(environmentMutex());
  auto stored = storedName(name);
  if (!stored) return std::nullopt;
  return std::string(::getenv(stored->c_str()));
}

BOOL assign(std::string_view name, const std::optional<std::string>& value) {
  if (!validName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(environmentMutex());
  // Setting "path" while "PATH" exists overwrites PATH rather than adding a second entry; a new
  // name keeps the caller's spelling.
  const std::string target = storedName(name).value_or(std::string(name));
  // A null value removes the variable.
  const int rc = value ? ::setenv(target.c_str(), value->c_str(), 1) : ::unsetenv(target.c_str());
  if (rc != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

template <class Char, class Lookup>
std::basic_string<Char> expand(std::basic_string_view<Char> text, Lookup lookupValue) {
  std::basic_string<Char> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != Char('%')) {
      out += text[i++];
      continue;
    }
    // Text after an unmatched '%' is kept as it stands.
    const std::size_t close = text.find(Char('%'), i + 1);
    if (close == std::basic_string_view<Char>::npos) {
      out.append(text.substr(i));
      break;
    }
    const auto name = text.substr(i + 1, close - i - 1);
    std::optional<std::basic_string<Char>> value;
    // In "%%" the name is empty and is never looked up, so both percent signs stay as written.
    if (!name.empty()) value = lookupValue(name);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Keep "%NAME" and look at the closing '%' again as a possible opening.
      out.append(text.substr(i, close - i));
      // For example, "%A%B%" with only B set gives "%A" followed by B's value, because the middle
      // '%' then opens "%B%".
      i = close;
    }
  }
  return out;
}

std::string expandNarrow(std::string_view text) {
  return expand<char>(text, [](std::string_view name) { return lookup(name); });
}

std::u16string expandWide(std::u16string_view text) {
  return expand<char16_t>(text, [](std::u16string_view name) -> std::optional<std::u16string> {
    auto value = lookup(detail::toUtf8(name));
    if (!value) return std::nullopt;
    return detail::fromUtf8(*value);
  });
}

template <class Char>
DWORD returnValue(const std::optional<std::basic_string<Char>>& value, Char* buffer, DWORD size) {
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // Success clears the last error, so a zero return for an empty value can be told apart from a
  // missing variable.
  SetLastError(ERROR_SUCCESS);
  return detail::copyOut<Char>(*value, buffer, size);
}

// Expansion results count the terminator whether or not they fit.
template <class Char>
DWORD returnExpanded(const std::basic_string<Char>& result, Char* destination, DWORD size) {
  // Unlike copyOut, the count includes the terminator even when the text fits: "abc" returns 4
  // either way, and nothing is written when size is below 4.
  const DWORD needed = static_cast<DWORD>(result.size() + 1);
  if (destination != nullptr && size >= needed) {
    result.copy(destination, result.size());
    destination[result.size()] = Char();
  }
  return needed;
}

}  // namespace

DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto value = lookup(detail::toUtf8(name));
  std::optional<std::u16string> wide;
  if (value) wide = detail::fromUtf8(*value);
  return returnValue<char16_t>(wide, buffer, size);
}

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return returnValue<char>(lookup(name), buffer, size);
}

BOOL SetEnvironmentVariableW(const WCHAR* name, const WCHAR* value) {
  std::optional<std::string> narrow;
  if (value) narrow = detail::toUtf8(value);
  return assign(detail::toUtf8(detail::wideView(name)), narrow);
}

BOOL SetEnvironmentVariableA(const char* name, const char* value) {
  std::optional<std::string> narrow;
  if (value) narrow = std::string(value);
  // A null name becomes an empty view, which assign rejects with ERROR_INVALID_PARAMETER.
  return assign(name ? std::string_view(name) : std::string_view(), narrow);
}

DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return returnExpanded(expandWide(source), destination, size);
}

DWORD ExpandEnvironmentStringsA(const char* source, char* destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return returnExpanded(expandNarrow(source), destination, size);
}

std::optional<std::string> GetEnvironmentValue(const std::string& name) { return lookup(name); }

std::u16string ExpandEnvironmentText(std::u16string_view text) { return expandWide(text); }

}  // namespace win
