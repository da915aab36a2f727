/*
 * Reads single bytes, variable-length lengths and raw spans from a bounded buffer, moving a
 * pointer and a remaining count together; each read fails without moving when it would pass the
 * end.
 */
#include "kvn/byte_cursor.h"

namespace kvn {

int ByteCursor::readByte() {
  if (_left <= 0) {
    return -1;
  }
  --_left;
  return *_p++;
}

bool ByteCursor::readLength(std::uint32_t* out) {
  if (out == nullptr || _left <= 0) {
    return false;
  }
  const std::uint8_t* p = _p;
  int left = _left;
  std::uint32_t value = 0;
  // Big-endian groups of 7 bits, with the high bit set on every byte but the last: 0x81 0x00 gives
  // 1 << 7 = 128.
  for (int count = 1;; ++count) {
    if (left <= 0) {
      return false;
    }
    const std::uint8_t byte = *p++;
    --left;
    // The fifth group may add only 4 more bits to the 28 gathered so far.
    if (count == 5 && (value > 0x1FFFFFFu || (byte & 0x80) != 0)) {
      return false;
    }
    value = (value << 7) | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) {
      break;
    }
  }
  _p = p;
  _left = left;
  *out = value;
  return true;
}

const std::uint8_t* ByteCursor::take(std::int64_t n) {
  if (n < 0 || n > _left) {
    return nullptr;
  }
  const std::uint8_t* start = _p;
  _p += n;
  _left -= static_cast<int>(n);
  return start;
}

}  // namespace kvn
