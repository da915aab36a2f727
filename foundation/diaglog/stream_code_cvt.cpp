#include "kvn/stream_code_cvt.h"

namespace kvn {
namespace {

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

StreamCodeCvtFacet::result UTF8StreamCodeCvtFacet::in(state_type&, const char* from, const char* fromEnd,
                                                      const char*& fromNext, char16_t* to, char16_t* toEnd,
                                                      char16_t*& toNext) const {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(fromEnd);
  result r = ok;
  while (p < end) {
    if (to == toEnd) {
      r = partial;
      break;
    }
    const unsigned char lead = *p;
    int extra;
    char32_t cp;
    if (lead < 0x80) {
      extra = 0;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      r = error;
      break;
    }
    if (end - p <= extra) {
      // The sequence may finish in the next block, unless what is there is already wrong.
      bool wellFormedSoFar = true;
      for (const unsigned char* q = p + 1; q < end; ++q)
        wellFormedSoFar = wellFormedSoFar && (*q & 0xC0) == 0x80;
      r = wellFormedSoFar ? partial : error;
      break;
    }
    bool bad = false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) bad = true;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (bad || (extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      r = error;
      break;
    }
    if (cp >= 0x10000) {
      if (toEnd - to < 2) {
        r = partial;
        break;
      }
      cp -= 0x10000;
      *to++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *to++ = static_cast<char16_t>(cp);  // encoded surrogates pass through, leniently
    }
    p += extra + 1;
  }
  fromNext = reinterpret_cast<const char*>(p);
  toNext = to;
  return r;
}

StreamCodeCvtFacet::result UTF8StreamCodeCvtFacet::out(state_type&, const char16_t* from,
                                                       const char16_t* fromEnd, const char16_t*& fromNext,
                                                       char* to, char* toEnd, char*& toNext) const {
  result r = ok;
  while (from < fromEnd) {
    char32_t cp = *from;
    int units = 1;
    if (isHighSurrogate(cp)) {
      if (from + 1 == fromEnd) {
        r = partial;  // its partner may come with the next block
        break;
      }
      if (isLowSurrogate(from[1])) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (from[1] - 0xDC00);
        units = 2;
      } else {
        cp = 0xFFFD;
      }
    } else if (isLowSurrogate(cp)) {
      cp = 0xFFFD;
    }
    const int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (toEnd - to < bytes) {
      r = partial;
      break;
    }
    if (bytes == 1) {
      *to++ = static_cast<char>(cp);
    } else if (bytes == 2) {
      *to++ = static_cast<char>(0xC0 | (cp >> 6));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (bytes == 3) {
      *to++ = static_cast<char>(0xE0 | (cp >> 12));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *to++ = static_cast<char>(0xF0 | (cp >> 18));
      *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    from += units;
  }
  fromNext = from;
  toNext = to;
  return r;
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
    if (room > 64) room = 64;
    char16_t* next = scratch;
    const char* fromNext = p;
    const result r = in(state, p, fromEnd, fromNext, scratch, scratch + room, next);
    produced += static_cast<std::size_t>(next - scratch);
    p = fromNext;
    if (r != ok && r != partial) break;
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
  return static_cast<int>((whole < max ? whole : max) * 2);
}

}  // namespace kvn
