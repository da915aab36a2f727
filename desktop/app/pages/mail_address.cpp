/*
 * Checks one mail address in a single left-to-right scan: the local part up to the first at sign
 * outside quotes, then the domain after it. A quoted string may start only where quoteAllowed is
 * set, and it counts as one character of the local length.
 */
#include "pages/mail_address.h"

#include <cstring>

namespace qvconfig {
namespace {

bool isSpecial(char c) { return c != '\0' && std::strchr("()<>@,;:\\\"[]", c) != nullptr; }
bool isPrintable(char c) { return c >= 0x21 && c <= 0x7E; }

}  // namespace

bool isValidMailAddress(std::string_view address) {
  if (address.empty()) return false;
  std::size_t i = 0;
  bool quoteAllowed = true;  // at the start, after a dot, right after a quoted string
  bool endsWithDot = false;
  std::size_t localLength = 0;
  // Local part.
  while (i < address.size() && address[i] != '@') {
    const char c = address[i];
    // A quoted string takes printable characters and spaces up to the closing quote, including an
    // at sign, with backslash-space as an escape; an unclosed quote rejects the address.
    if (c == '"') {
      if (!quoteAllowed) return false;
      ++i;
      bool closed = false;
      while (i < address.size()) {
        const char q = address[i];
        if (q == '"') {
          closed = true;
          ++i;
          break;
        }
        if (q == '\\' && i + 1 < address.size() && address[i + 1] == ' ') {
          i += 2;
          continue;
        }
        if (!isPrintable(q) && q != ' ') return false;
        ++i;
      }
      if (!closed) return false;
      if (i >= address.size() || (address[i] != '@' && address[i] != '.' && address[i] != '"')) return false;
      localLength += 1;
      endsWithDot = false;
      quoteAllowed = true;
      continue;
    }
    if (!isPrintable(c) || isSpecial(c)) return false;
    // A quote is allowed only after a dot, so one inside an atom, as in ab"c"@x.org, is refused.
    endsWithDot = c == '.';
    quoteAllowed = endsWithDot;
    ++localLength;
    ++i;
  }
  // Rejects an empty local part, a dot just before the at sign, and an address with no at sign.
  if (localLength == 0 || endsWithDot || i >= address.size()) return false;
  // Domain.
  const std::string_view domain = address.substr(i + 1);
  if (domain.empty() || domain.front() == '.') return false;
  bool dot = false;
  char previous = '\0';
  for (const char c : domain) {
    if (!isPrintable(c) || isSpecial(c)) return false;
    if (c == '.') {
      if (previous == '.') return false;
      dot = true;
    }
    previous = c;
  }
  return dot;
}

}  // namespace qvconfig
