/*
 * Converts between UTF-8 and UTF-16 by appending to the caller's string one code point at a time,
 * without clearing it first. Each maximal ill-formed UTF-8 subpart and each lone surrogate becomes
 * U+FFFD, and the two public functions return whether none was needed.
 */
#include "utf8_codec.h"

namespace win::codepage_detail {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void appendCodePoint(char32_t cp, std::u16string& out) {
  // Code points from U+10000 become a high and a low surrogate carrying ten bits each.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Width follows the value's range; values from U+10000 take the four-byte form.
void appendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool utf8ToUtf16(std::string_view in, std::u16string& out) {
  bool clean = true;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // Allowed range of the second byte and the number of trailing bytes;
    // this excludes overlong forms, surrogates and values above U+10FFFF.
    unsigned trail = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      trail = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      trail = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      // Encoded surrogates are always refused here; there is no policy to keep them.
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      trail = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      clean = false;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= trail; ++k) {
      // Input ending mid-sequence leaves i + k equal to n, so the replacement below consumes the
      // rest.
      if (i + k >= n) break;
      const unsigned char t = s[i + k];
      const unsigned char tlo = (k == 1) ? lo : 0x80;
      const unsigned char thi = (k == 1) ? hi : 0xBF;
      if (t < tlo || t > thi) break;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Stopping before all trail bytes were read means a bad byte at position k or the end of
    // input.
    if (k <= trail) {
      // A maximal ill-formed subpart of k bytes becomes one replacement.
      out.push_back(kReplacement);
      clean = false;
      i += k;
      continue;
    }
    appendCodePoint(cp, out);
    i += trail + 1;
  }
  return clean;
}

bool utf16ToUtf8(std::u16string_view in, std::string& out) {
  bool clean = true;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t u = in[i];
    // A high surrogate followed by a low one is combined: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      appendUtf8(cp, out);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(kReplacement, out);
      clean = false;
    } else {
      appendUtf8(u, out);
    }
  }
  return clean;
}

}  // namespace win::codepage_detail
