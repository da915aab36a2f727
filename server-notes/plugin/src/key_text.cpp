/*
 * Converts key bytes to and from lower-case hexadecimal text, high digit first. Decoding accepts
 * either case through digitValue and ignores an unpaired trailing digit; for example, "abc" yields
 * the single byte 0xAB.
 */
#include "key_text.h"

namespace qvnotes::plugin {

namespace {
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string toLowerHex(const std::uint8_t* data, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // For example, 0x5A becomes "5a".
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return text;
}

std::size_t decodeHex(std::string_view text, std::uint8_t* out, std::size_t capacity) {
  std::size_t count = 0;
  // The second test needs both digits of a pair to be present, so an unpaired last digit is never
  // read.
  while (count < capacity && 2 * count + 1 < text.size()) {
    int high = digitValue(text[2 * count]);
    int low = digitValue(text[2 * count + 1]);
    if (high < 0 || low < 0) break;
    out[count++] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return count;
}

}  // namespace qvnotes::plugin
