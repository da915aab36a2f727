#include "kvn/data_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace kvn {
namespace {

constexpr unsigned kGrowth = 1024;
constexpr unsigned kInitialBlock = 128;

// Grows block to hold `needed` bytes by adding `growth` bytes beyond the
// request; false (nothing changed) when the sizes overflow or memory runs out.
bool grow(std::uint8_t*& data, unsigned& capacity, unsigned position, unsigned n, unsigned growth) {
  unsigned end = 0;
  if (__builtin_add_overflow(position, n, &end)) {
    return false;
  }
  if (end <= capacity) {
    return true;
  }
  unsigned wanted = 0;
  if (__builtin_add_overflow(capacity, growth, &wanted) || wanted < end) {
    return false;
  }
  auto* block = static_cast<std::uint8_t*>(std::realloc(data, wanted));
  if (block == nullptr) {
    return false;
  }
  data = block;
  capacity = wanted;
  return true;
}

void orderValue(std::uint8_t* out, std::uint32_t value, unsigned bytes, bool bigEndian) {
  for (unsigned i = 0; i < bytes; ++i) {
    const unsigned shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    out[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

}  // namespace

CBufferDynamic::CBufferDynamic() {
  _data = static_cast<std::uint8_t*>(std::malloc(kInitialBlock));
  _capacity = _data != nullptr ? kInitialBlock : 0;
}

CBufferDynamic::~CBufferDynamic() { std::free(_data); }

bool CBufferDynamic::ensure(unsigned n, unsigned growth) {
  return grow(_data, _capacity, _position, n, growth);
}

bool CBufferDynamic::write(const std::uint8_t* data, unsigned n) {
  if (n == 0) {
    return true;
  }
  unsigned growth = 0;
  if (data == nullptr || __builtin_add_overflow(n, kGrowth, &growth) || !ensure(n, growth)) {
    return false;
  }
  std::memcpy(_data + _position, data, n);
  _position += n;
  _size = _position;
  return true;
}

bool CBufferDynamic::writeU32(std::uint32_t value) {
  if (!ensure(4, kGrowth)) return false;
  orderValue(_data + _position, value, 4, (_flags & kBigEndianValues) != 0);
  _position += 4;
  _size = _position;
  return true;
}

bool CBufferDynamic::writeU16(std::uint16_t value) {
  if (!ensure(2, kGrowth)) return false;
  orderValue(_data + _position, value, 2, (_flags & kBigEndianValues) != 0);
  _position += 2;
  _size = _position;
  return true;
}

bool CBufferDynamic::writeU8(std::uint8_t value) {
  if (!ensure(1, kGrowth)) return false;
  _data[_position++] = value;
  _size = _position;
  return true;
}

ByteStream::~ByteStream() { std::free(_data); }

bool ByteStream::ensure(unsigned n, unsigned growth) { return grow(_data, _capacity, _position, n, growth); }

bool ByteStream::writeU8(std::uint8_t value) {
  if (!ensure(1, kGrowth)) return false;
  _data[_position++] = value;
  _size = _position;
  return true;
}

bool ByteStream::writeBytes(const std::uint8_t* data, unsigned n) {
  if (n == 0) {
    return true;
  }
  unsigned growth = 0;
  if (data == nullptr || __builtin_add_overflow(n, kGrowth, &growth) || !ensure(n, growth)) {
    return false;
  }
  std::memcpy(_data + _position, data, n);
  _position += n;
  _size = _position;
  return true;
}

bool ByteStream::writeU32(std::uint32_t value) {
  if (!ensure(4, kGrowth)) return false;
  orderValue(_data + _position, value, 4, (_flags & kBigEndianValues) != 0);
  _position += 4;
  _size = _position;
  return true;
}

}  // namespace kvn
