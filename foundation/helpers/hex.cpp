/*
 * Converts between bytes and two-digit hexadecimal text. hexToBytes accepts either letter case,
 * and bytesToHex writes lowercase digits, appending them to the string it is given.
 */
#include "kvn/hex.h"

namespace kvn {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool hexToBytes(std::uint8_t* out, const char* hex, int count) {
  // A count below 1 succeeds with nothing read or written, even when both pointers are null.
  if (count < 1) {
    return true;
  }
  if (out == nullptr || hex == nullptr) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    // Checking the high digit first means the text's NUL stops us before
    // anything past it is read.
    const std::size_t at = 2 * static_cast<std::size_t>(i);
    const int high = nibble(hex[at]);
    if (high < 0) return false;
    const int low = nibble(hex[at + 1]);
    // On a bad digit the call fails, and the bytes already converted stay in out.
    if (low < 0) return false;
    out[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return true;
}

bool bytesToHex(std::string& text, const std::uint8_t* data, int count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Null data with a positive count also returns true and leaves the text unchanged.
  if (count < 1 || data == nullptr) {
    return true;
  }
  // Room for two characters per byte is reserved once, before any are appended.
  text.reserve(text.size() + 2 * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return true;
}

}  // namespace kvn
