/*
 * Converts between UTF-16 units and bytes in two forms: UTF-8, and two bytes per unit with the low
 * byte first. Every in and out stops at either buffer's end. It sets fromNext and toNext to where
 * it stopped, so a caller can continue with the next block. length returns how many bytes make up
 * at most max units, and the state argument is never used.
 */
#include "kvn/stream_code_cvt.h"

#include "kvn/text_convert.h"
#include "win/utf.h"

namespace kvn {
StreamCodeCvtFacet::result UTF8StreamCodeCvtFacet::in(state_type&, const char* from, const char* fromEnd,
                                                      const char*& fromNext, char16_t* to, char16_t* toEnd,
                                                      char16_t*& toNext) const {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(fromEnd);
  result r = ok;
  while (p < end) {
    char32_t cp = 0;
    // Encoded surrogates pass through, leniently.
    const int n = win::utf::decodeUtf8(p, end, cp, true);
    if (n < 0) {
      r = error;
      break;
    }
    // n == 0: the sequence may finish in the next block.
    if (n == 0 || toEnd - to < win::utf::utf16Length(cp)) {
      r = partial;
      break;
    }
    to += win::utf::encodeUtf16(cp, to);
    p += n;
  }
  fromNext = reinterpret_cast<const char*>(p);
  toNext = to;
  return r;
}

StreamCodeCvtFacet::result UTF8StreamCodeCvtFacet::out(state_type&, const char16_t* from,
                                                       const char16_t* fromEnd, const char16_t*& fromNext,
                                                       char* to, char* toEnd, char*& toNext) const {
  // Lone surrogates become U+FFFD; a pair cut by the block end waits for the next block.
  auto* target = reinterpret_cast<std::uint8_t*>(to);
  const ConversionResult converted =
      utf16ToUtf8(&from, fromEnd, &target, reinterpret_cast<std::uint8_t*>(toEnd));
  fromNext = from;
  toNext = reinterpret_cast<char*>(target);
  // Any result other than conversionOK is reported as partial, including a failed conversion.
  return converted == conversionOK ? ok : partial;
}

int UTF8StreamCodeCvtFacet::length(state_type& state, const char* from, const char* fromEnd,
                                   std::size_t max) const {
  // Converting into a scratch block, a few characters at a time, finds where
  // max characters end without a block of max units.
  const char* p = from;
  std::size_t produced = 0;
  char16_t scratch[64];
  while (p < fromEnd && produced < max) {
    std::size_t room = max - produced;
    // Example: max 100 over 150 ASCII bytes converts 64 units, then 36, and returns 100.
    if (room > 64) room = 64;
    char16_t* next = scratch;
    const char* fromNext = p;
    const result r = in(state, p, fromEnd, fromNext, scratch, scratch + room, next);
    produced += static_cast<std::size_t>(next - scratch);
    p = fromNext;
    // An error stops the count at the bytes consumed so far. A partial result goes on with what is
    // left.
    if (r != ok && r != partial) break;
    // Example: one unit of room left while the next character needs a pair.
    if (next == scratch) break;  // no progress: incomplete tail or no room for a pair
  }
  return static_cast<int>(p - from);
}

StreamCodeCvtFacet::result UnicodeStreamCodeCvtFacet::in(state_type&, const char* from, const char* fromEnd,
                                                         const char*& fromNext, char16_t* to, char16_t* toEnd,
                                                         char16_t*& toNext) const {
  while (fromEnd - from >= 2 && to < toEnd) {
    *to++ = static_cast<char16_t>(static_cast<unsigned char>(from[0]) |
                                  (static_cast<unsigned char>(from[1]) << 8));
    from += 2;
  }
  fromNext = from;
  toNext = to;
  // An odd trailing byte is left unread and makes the result partial.
  return from == fromEnd ? ok : partial;
}

StreamCodeCvtFacet::result UnicodeStreamCodeCvtFacet::out(state_type&, const char16_t* from,
                                                          const char16_t* fromEnd, const char16_t*& fromNext,
                                                          char* to, char* toEnd, char*& toNext) const {
  while (from < fromEnd && toEnd - to >= 2) {
    *to++ = static_cast<char>(*from & 0xFF);
    *to++ = static_cast<char>(*from >> 8);
    ++from;
  }
  fromNext = from;
  toNext = to;
  return from == fromEnd ? ok : partial;
}

int UnicodeStreamCodeCvtFacet::length(state_type&, const char* from, const char* fromEnd,
                                      std::size_t max) const {
  const std::size_t whole = static_cast<std::size_t>(fromEnd - from) / 2;
  // Whole units only. Example: 7 bytes with max 10 make 3 units, so 6 bytes.
  return static_cast<int>((whole < max ? whole : max) * 2);
}

}  // namespace kvn
