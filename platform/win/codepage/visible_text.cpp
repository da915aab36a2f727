/*
 * Turns UTF-16 or UTF-8 text into UTF-8 in which hidden control characters and malformed units
 * show as escapes instead of raw bytes. Both VisibleText overloads decode one code point at a time
 * and hand it to appendShown, which either encodes it or passes it to appendEscape.
 */
#include "win/visible_text.h"

#include <cstdio>

#include "win/utf.h"

namespace win {
namespace {

void appendEscape(char32_t value, std::string& out) {
  char text[16];
  const int n = value <= 0xFF ? std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(value))
                              : std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(value));
  out.append(text, static_cast<std::size_t>(n));
}

void appendShown(char32_t c, std::string& out) {
  if (IsHiddenControl(c)) {
    appendEscape(c, out);
    return;
  }
  unsigned char bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(utf::encodeUtf8(c, bytes)));
}

}  // namespace

std::string VisibleText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A pair forms only when a high surrogate is directly followed by a low one; a lone surrogate
    // of either kind is escaped as its own unit.
    if (utf::isHighSurrogate(unit) && i + 1 < text.size() && utf::isLowSurrogate(text[i + 1])) {
      appendShown(utf::combineSurrogates(unit, text[i + 1]), out);
      ++i;
    } else if (utf::isSurrogate(unit)) {
      appendEscape(unit, out);
    } else {
      appendShown(unit, out);
    }
  }
  return out;
}

std::string VisibleText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = s + utf8.size();
  while (s < end) {
    char32_t c = 0;
    const int n = utf::decodeUtf8(s, end, c);
    if (n > 0) {
      appendShown(c, out);
      s += n;
    } else {
      // Ill-formed, or cut short at the end: each byte on its own.
      appendEscape(*s, out);
      ++s;
    }
  }
  return out;
}

}  // namespace win
