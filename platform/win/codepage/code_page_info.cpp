// What a code page's characters take: GetCPInfo, and the questions code of
// our own asks of it (how much room n characters need, how many characters a
// text has, where a text may be cut without splitting a character).
#include <climits>

#include "win/codepage.h"
#include "win/error.h"
#include "win/utf.h"

namespace win {
namespace {

// The aliases name the ANSI code page; 0 for an unavailable code page.
UINT resolvedCodePage(UINT codePage) noexcept {
  if (codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_OEMCP) return GetACP();
  return IsValidCodePage(codePage) ? codePage : 0;
}

}  // namespace

BOOL GetCPInfo(UINT codePage, CPINFO* info) noexcept {
  const UINT cp = resolvedCodePage(codePage);
  if (info == nullptr || cp == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *info = CPINFO{};
  info->MaxCharSize = cp == CP_UTF8 ? 4 : 1;
  info->DefaultChar[0] = '?';
  return TRUE;
}

UINT MaxCharSize(UINT codePage) noexcept {
  CPINFO info{};
  return GetCPInfo(codePage, &info) ? info.MaxCharSize : 0;
}

std::size_t CharacterCount(std::string_view text, UINT codePage) noexcept {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return 0;
  const int units = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  return units > 0 ? static_cast<std::size_t>(units) : 0;
}

std::size_t WholeCharacterPrefix(std::string_view text, std::size_t maxBytes, UINT codePage) noexcept {
  if (text.size() <= maxBytes) return text.size();
  if (resolvedCodePage(codePage) != CP_UTF8) return maxBytes;
  // The character the cut falls into starts at most three bytes before it:
  // when the bytes from there to the cut begin a sequence without ending
  // it, the cut moves to its start. Only the bytes before the cut are read.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t earliest = maxBytes < 3 ? 0 : maxBytes - 3;
  for (std::size_t start = maxBytes; start > earliest;) {
    --start;
    if ((bytes[start] & 0xC0) == 0x80) continue;  // a continuation byte
    char32_t codePoint = 0;
    return utf::decodeUtf8(bytes + start, bytes + maxBytes, codePoint) == 0 ? start : maxBytes;
  }
  return maxBytes;
}

}  // namespace win
