// A bounds-checked cursor over bytes from the handheld. Every read either
// succeeds inside the data or fails without moving past its end.
#pragma once

#include <cstdint>

namespace kvn {

class ByteCursor {
 public:
  // A null pointer or a negative length gives an empty cursor.
  ByteCursor(const std::uint8_t* data, int length)
      : _p(data != nullptr && length > 0 ? data : nullptr),
        _left(data != nullptr && length > 0 ? length : 0) {}

  // The next byte (0..255), or -1 at the end.
  int readByte();
  // Base-128 length, most significant group first, at most 5 bytes. False
  // (and out untouched) when the data ends first, when the value would not
  // fit 32 bits, or when out is null.
  bool readLength(std::uint32_t* out);
  // The current position, then advances by n; null when n is negative or
  // fewer than n bytes remain.
  const std::uint8_t* take(std::int64_t n);

  [[nodiscard]] int left() const { return _left; }
  [[nodiscard]] bool atEnd() const { return _left == 0; }

 private:
  const std::uint8_t* _p;
  int _left;
};

}  // namespace kvn
