/*
 * Converts between UTF-8 and UTF-16 under a Policy that replaces each fault with U+FFFD, refuses
 * the text, or keeps lone surrogates in their three-byte form. decodeUtf8 takes one sequence and
 * reports how many bytes a fault covers; toUtf16 is one loop instantiated to write for writeUtf16
 * or only count for measureUtf16, while writeUtf8 and measureUtf8 mirror each other by hand. Both
 * directions take ASCII sixteen characters at a time and handle common forms inline before the
 * general step. The append functions size the string, write into it and shrink it to what was
 * written, and the fromUtf8/toUtf8 wrappers build on them.
 */
#include "win/utf.h"

#include <cstdint>
#include <cstring>

namespace win::utf {

// Requires s < end. Returns a complete sequence's length with its value in codePoint, 0 if input
// ends before the sequence completes, or -k when byte k is out of range, the first k bytes being
// the maximal ill-formed subpart; codePoint is untouched on a fault.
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
    // After 0xE0 a second byte below 0xA0 would encode below U+0800, an overlong form; after 0xED,
    // 0xA0 to 0xBF give the surrogates.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED && !allowSurrogates) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    cp = lead & 0x07;
    // After 0xF0 a second byte below 0x90 would be below U+10000; after 0xF4 one above 0x8F would
    // pass U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= trail; ++k) {
    // Running out before any bad byte means more bytes could still complete the sequence.
    if (s + k >= end) return 0;
    const unsigned char next = s[k];
    // Only the second byte has a narrowed range; 0xED 0xA0 fails here with k = 1, so the lead
    // alone is one subpart and the 0xA0 is next met as a stray trail.
    if (next < (k == 1 ? lo : 0x80) || next > (k == 1 ? hi : 0xBF)) return -k;
    cp = (cp << 6) | (next & 0x3F);
  }
  codePoint = cp;
  return trail + 1;
}

int encodeUtf8(char32_t codePoint, unsigned char* out) noexcept {
  // utf8Length picks the case; the default branch writes the four-byte form.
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
  // U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D and its low ten 0x200 give
  // 0xDE00.
  codePoint -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (codePoint >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  return 2;
}

namespace {

// Runs of ASCII move sixteen characters at a time: tested a machine word at
// a time for a bit that only non-ASCII sets, then copied by a loop of fixed
// length over memory that does not overlap, which the compiler turns into
// vector instructions.
constexpr std::size_t kRun = 16;
// The high bit of each byte; a word masked by it is zero only when all eight bytes are ASCII.
constexpr std::uint64_t kNonAsciiBytes = 0x8080808080808080ULL;
// Each 16-bit lane covers every bit from 0x80 up, so four units pass only when each is below 0x80.
constexpr std::uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ULL;

std::uint64_t loadWord(const void* at) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Reads sixteen bytes, so callers first check that many remain.
bool asciiRun(const unsigned char* s) noexcept {
  return ((loadWord(s) | loadWord(s + 8)) & kNonAsciiBytes) == 0;
}
bool asciiRun(const char16_t* s) noexcept {
  return ((loadWord(s) | loadWord(s + 4) | loadWord(s + 8) | loadWord(s + 12)) & kNonAsciiUnits) == 0;
}

void widenRun(const unsigned char* __restrict in, char16_t* __restrict out) noexcept {
  for (std::size_t k = 0; k < kRun; ++k) out[k] = in[k];
}
void narrowRun(const char16_t* __restrict in, unsigned char* __restrict out) noexcept {
  for (std::size_t k = 0; k < kRun; ++k) out[k] = static_cast<unsigned char>(in[k]);
}

// The one loop from UTF-8, writing or only counting.
template <bool kWrite>
Converted toUtf16(std::string_view in, char16_t* out, Policy policy) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const auto* const end = s + in.size();
  std::size_t n = 0;
  bool clean = true;
  while (s < end) {
    const unsigned char lead = *s;
    if (lead < 0x80) {
      while (static_cast<std::size_t>(end - s) >= kRun && asciiRun(s)) {
        if constexpr (kWrite) widenRun(s, out + n);
        s += kRun;
        n += kRun;
      }
      // Fewer than a run's length: the text ends, or a non-ASCII byte comes.
      while (s < end && *s < 0x80) {
        if constexpr (kWrite) out[n] = *s;
        ++s;
        ++n;
      }
      continue;
    }
    // The common forms inline: two bytes, and three outside the surrogates.
    if (lead >= 0xC2 && lead <= 0xDF && end - s >= 2 && (s[1] & 0xC0) == 0x80) {
      if constexpr (kWrite) out[n] = static_cast<char16_t>(((lead & 0x1F) << 6) | (s[1] & 0x3F));
      s += 2;
      ++n;
      continue;
    }
    // A value below 0x800 (overlong after 0xE0) or a surrogate falls through to decodeUtf8, which
    // judges it by policy.
    if ((lead & 0xF0) == 0xE0 && end - s >= 3 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
      const char32_t cp = ((lead & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
      if (cp >= 0x800 && !isSurrogate(cp)) {
        if constexpr (kWrite) out[n] = static_cast<char16_t>(cp);
        s += 3;
        ++n;
        continue;
      }
    }
    char32_t cp = 0;
    // With surrogates allowed, an encoded surrogate decodes and is written back as one unit.
    const int length = decodeUtf8(s, end, cp, policy == Policy::keepSurrogates);
    if (length > 0) {
      if constexpr (kWrite) {
        n += static_cast<std::size_t>(encodeUtf16(cp, out + n));
      } else {
        n += static_cast<std::size_t>(utf16Length(cp));
      }
      s += length;
      continue;
    }
    // Under reject or keepSurrogates the first fault ends the pass, n holding the units before it.
    if (policy != Policy::replace) return {n, false};
    // A sequence cut short by the end is one ill-formed subpart too.
    if constexpr (kWrite) out[n] = static_cast<char16_t>(kReplacement);
    ++n;
    clean = false;
    // Skip the subpart, or the whole cut-short rest when length is 0, after one U+FFFD: 0xF0 0x9F
    // 0x98 at the end gives one replacement.
    s += length < 0 ? -length : end - s;
  }
  return {n, clean};
}

unsigned char* putThreeBytes(char32_t codePoint, unsigned char* out) noexcept {
  out[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
  out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
  return out + 3;
}

}  // namespace

Converted writeUtf16(std::string_view in, char16_t* out, Policy policy) noexcept {
  return toUtf16<true>(in, out, policy);
}

Converted measureUtf16(std::string_view in) noexcept { return toUtf16<false>(in, nullptr, Policy::replace); }

Converted writeUtf8(std::u16string_view in, char* out, Policy policy) noexcept {
  const char16_t* s = in.data();
  const char16_t* const end = s + in.size();
  auto* const first = reinterpret_cast<unsigned char*>(out);
  unsigned char* o = first;
  bool clean = true;
  while (s < end) {
    const char32_t unit = *s;
    if (unit < 0x80) {
      while (static_cast<std::size_t>(end - s) >= kRun && asciiRun(s)) {
        narrowRun(s, o);
        s += kRun;
        o += kRun;
      }
      while (s < end && *s < 0x80) *o++ = static_cast<unsigned char>(*s++);
      continue;
    }
    ++s;
    if (unit < 0x800) {
      o[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
      o[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
      o += 2;
    } else if (isHighSurrogate(unit) && s < end && isLowSurrogate(*s)) {
      o += encodeUtf8(combineSurrogates(static_cast<char16_t>(unit), *s++), o);
    } else if (!isSurrogate(unit) || policy == Policy::keepSurrogates) {
      o = putThreeBytes(unit, o);
    } else if (policy == Policy::replace) {
      o = putThreeBytes(kReplacement, o);
      clean = false;
    } else {
      // Under reject the size counts only the bytes before the fault.
      return {static_cast<std::size_t>(o - first), false};
    }
  }
  return {static_cast<std::size_t>(o - first), clean};
}

Converted measureUtf8(std::u16string_view in) noexcept {
  // The write's loop, counting: most texts are short, and ASCII.
  const char16_t* s = in.data();
  const char16_t* const end = s + in.size();
  std::size_t size = 0;
  bool clean = true;
  while (s < end) {
    const char16_t unit = *s;
    if (unit < 0x80) {
      while (static_cast<std::size_t>(end - s) >= kRun && asciiRun(s)) {
        s += kRun;
        size += kRun;
      }
      while (s < end && *s < 0x80) {
        ++s;
        ++size;
      }
      continue;
    }
    ++s;
    if (unit < 0x800) {
      size += 2;
    } else if (!isSurrogate(unit)) {
      size += 3;
    } else if (isHighSurrogate(unit) && s < end && isLowSurrogate(*s)) {
      ++s;
      size += 4;
    } else {
      size += 3;  // U+FFFD, or the surrogate's own form
      clean = false;
    }
  }
  return {size, clean};
}

bool appendUtf16(std::string_view in, std::u16string& out, Policy policy) {
  // UTF-8 never takes more units than it has bytes: one sizing, one pass.
  const std::size_t at = out.size();
  // Resize to the worst case, write in place, then cut back, which under reject keeps the prefix
  // before the fault.
  out.resize(at + in.size());
  const Converted written = writeUtf16(in, out.data() + at, policy);
  out.resize(at + written.size);
  return written.clean;
}

bool appendUtf8(std::u16string_view in, std::string& out, Policy policy) {
  // Measured first (a quick pass), so the string is sized once and exactly.
  const std::size_t at = out.size();
  // The measure assumes replace, but a lone surrogate takes three bytes whether replaced or kept,
  // and reject writes fewer, so the room suffices.
  out.resize(at + measureUtf8(in).size);
  const Converted written = writeUtf8(in, out.data() + at, policy);
  out.resize(at + written.size);
  return written.clean;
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
  // A replace pass may report clean false yet still returns its text; only reject and
  // keepSurrogates turn a fault into nullopt.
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
