/*
 * Holds a byte buffer and a 32-bit value; set copies the bytes and treats null data as empty, and
 * assign copies both.
 */
#include "qvexch/data_block.h"

namespace qvexch {

DataBlock& DataBlock::assign(const DataBlock& other) {
  if (&other == this) return *this;
  _bytes = other._bytes;
  _value = other._value;
  return *this;
}

void DataBlock::set(const std::uint8_t* data, std::uint32_t size, std::uint32_t value) {
  if (data == nullptr) size = 0;
  _bytes.assign(data, data + size);
  _value = value;
}

}  // namespace qvexch
