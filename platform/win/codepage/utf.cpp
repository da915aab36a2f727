#include "win/utf.h"

namespace win::utf {
namespace {

void appendCodePoint(char32_t codePoint, std::u16string& out) {
  char16_t units[2];
  out.append(units, static_cast<std::size_t>(encodeUtf16(codePoint, units)));
}

void appendCodePoint(char32_t codePoint, std::string& out) {
  unsigned char bytes[4];
  const int n = encodeUtf8(codePoint, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

}  // namespace

int decodeUtf8(const unsigned char* s, const unsigned char* end, char32_t& codePoint,
               bool allowSurrogates) noexcept {
  const unsigned char lead = *s;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  // The allowed range of the second byte and the number of trailing bytes
  // exclude overlong forms, surrogates (unless allowed) and values above U+10FFFF.
  int trail = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED && !allowSurrogates) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= trail; ++k) {
    if (s + k >= end) return 0;
    const unsigned char next = s[k];
    if (next < (k == 1 ? lo : 0x80) || next > (k == 1 ? hi : 0xBF)) return -k;
    cp = (cp << 6) | (next & 0x3F);
  }
  codePoint = cp;
  return trail + 1;
}

int encodeUtf8(char32_t codePoint, unsigned char* out) noexcept {
  const int n = utf8Length(codePoint);
  switch (n) {
    case 1:
      out[0] = static_cast<unsigned char>(codePoint);
      break;
    case 2:
      out[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
      out[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      break;
    case 3:
      out[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
      out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      break;
    default:
      out[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
      out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
      out[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      break;
  }
  return n;
}

int encodeUtf16(char32_t codePoint, char16_t* out) noexcept {
  if (codePoint < 0x10000) {
    out[0] = static_cast<char16_t>(codePoint);
    return 1;
  }
  codePoint -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (codePoint >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  return 2;
}

bool appendUtf16(std::string_view in, std::u16string& out, Policy policy) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const auto* const end = s + in.size();
  bool clean = true;
  while (s < end) {
    char32_t cp = 0;
    const int n = decodeUtf8(s, end, cp, policy == Policy::keepSurrogates);
    if (n > 0) {
      appendCodePoint(cp, out);
      s += n;
      continue;
    }
    if (policy != Policy::replace) return false;
    // A sequence cut short by the end is one ill-formed subpart too.
    out.push_back(static_cast<char16_t>(kReplacement));
    clean = false;
    s += n < 0 ? -n : end - s;
  }
  return clean;
}

bool appendUtf8(std::u16string_view in, std::string& out, Policy policy) {
  bool clean = true;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t unit = in[i];
    if (isHighSurrogate(unit) && i + 1 < in.size() && isLowSurrogate(in[i + 1])) {
      appendCodePoint(combineSurrogates(unit, in[i + 1]), out);
      ++i;
    } else if (!isSurrogate(unit) || policy == Policy::keepSurrogates) {
      appendCodePoint(unit, out);
    } else if (policy == Policy::replace) {
      appendCodePoint(kReplacement, out);
      clean = false;
    } else {
      return false;
    }
  }
  return clean;
}

std::u16string fromUtf8(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  appendUtf16(in, out);
  return out;
}

std::string toUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  appendUtf8(in, out);
  return out;
}

std::optional<std::u16string> fromUtf8(std::string_view in, Policy policy) {
  std::u16string out;
  out.reserve(in.size());
  if (!appendUtf16(in, out, policy) && policy != Policy::replace) return std::nullopt;
  return out;
}

std::optional<std::string> toUtf8(std::u16string_view in, Policy policy) {
  std::string out;
  out.reserve(in.size());
  if (!appendUtf8(in, out, policy) && policy != Policy::replace) return std::nullopt;
  return out;
}

}  // namespace win::utf
