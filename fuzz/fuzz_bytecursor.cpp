// Drives ByteCursor over arbitrary bytes: every read must stay inside.
#include <cstddef>
#include <cstdint>

#include "kvn/byte_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  kvn::ByteCursor cursor(data, static_cast<int>(size));
  // Each round reads a byte, a length and that many bytes, and stops at the first failed read.
  while (!cursor.atEnd()) {
    if (cursor.readByte() < 0) break;
    std::uint32_t length = 0;
    if (!cursor.readLength(&length)) break;
    const std::uint8_t* value = cursor.take(length);
    if (value == nullptr) break;
    // Traps if the returned span lies outside the input. Touching its last byte lets the sanitizer
    // catch an out-of-range read.
    if (value < data || value + length > data + size) __builtin_trap();
    volatile std::uint8_t sink = length > 0 ? value[length - 1] : 0;
    (void)sink;
  }
  return 0;
}
