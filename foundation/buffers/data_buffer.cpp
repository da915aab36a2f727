/*
 * GrowableBytes is an append-only malloc'd byte array, and every append goes through ensure.
 * ensure grows capacity by a caller-chosen step and refuses when that step would still fall short.
 * CBufferDynamic and ByteStream forward their writes to it, choosing big- or little-endian order
 * for multi-byte values.
 */
#include "kvn/data_buffer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace kvn {
namespace {

constexpr unsigned kByteGrowth = 1024;

}  // namespace

GrowableBytes::GrowableBytes(unsigned initialBlock) {
  // A zero block allocates nothing. A failed malloc leaves capacity at 0, so the first append
  // allocates.
  if (initialBlock == 0) return;
  _data = static_cast<std::uint8_t*>(std::malloc(initialBlock));
  _capacity = _data != nullptr ? initialBlock : 0;
}

GrowableBytes::~GrowableBytes() { std::free(_data); }

// False (nothing changed) when the sizes overflow or memory runs out.
bool GrowableBytes::ensure(unsigned n, unsigned growth) {
  unsigned end = 0;
  if (__builtin_add_overflow(_size, n, &end)) {
    return false;
  }
  if (end <= _capacity) {
    return true;
  }
  unsigned wanted = 0;
  // The step is added to the capacity, not to the end, so too small a step fails rather than
  // under-allocating.
  if (__builtin_add_overflow(_capacity, growth, &wanted) || wanted < end) {
    return false;
  }
  auto* block = static_cast<std::uint8_t*>(std::realloc(_data, wanted));
  if (block == nullptr) {
    return false;
  }
  _data = block;
  _capacity = wanted;
  return true;
}

bool GrowableBytes::appendWithGrowth(const std::uint8_t* data, unsigned n, unsigned growth) {
  if (!ensure(n, growth)) return false;
  assert(_size + n <= _capacity);
  std::memcpy(_data + _size, data, n);
  _size += n;
  return true;
}

bool GrowableBytes::append(const std::uint8_t* data, unsigned n) {
  if (n == 0) {
    return true;
  }
  unsigned growth = 0;
  // The step is n + 1024, so one append of any size fits. For example, with capacity 0 and n =
  // 5000, the new capacity is 6024.
  if (data == nullptr || __builtin_add_overflow(n, kByteGrowth, &growth)) {
    return false;
  }
  return appendWithGrowth(data, n, growth);
}

// The fixed steps of 1024 always cover the at most 4 bytes these methods add.
bool GrowableBytes::appendU8(std::uint8_t value) { return appendWithGrowth(&value, 1, kByteGrowth); }

bool GrowableBytes::appendU16(std::uint16_t value, bool bigEndian) {
  std::uint8_t bytes[2];
  if (bigEndian) {
    writeBigEndian16(bytes, value);
  } else {
    writeLittleEndian16(bytes, value);
  }
  return appendWithGrowth(bytes, 2, kByteGrowth);
}

bool GrowableBytes::appendU32(std::uint32_t value, bool bigEndian) {
  std::uint8_t bytes[4];
  if (bigEndian) {
    writeBigEndian32(bytes, value);
  } else {
    writeLittleEndian32(bytes, value);
  }
  return appendWithGrowth(bytes, 4, kByteGrowth);
}

bool CBufferDynamic::write(const std::uint8_t* data, unsigned n) { return _bytes.append(data, n); }

bool CBufferDynamic::writeU32(std::uint32_t value) { return _bytes.appendU32(value, bigEndian()); }

bool CBufferDynamic::writeU16(std::uint16_t value) { return _bytes.appendU16(value, bigEndian()); }

bool CBufferDynamic::writeU8(std::uint8_t value) { return _bytes.appendU8(value); }

bool ByteStream::writeU8(std::uint8_t value) { return _bytes.appendU8(value); }

bool ByteStream::writeBytes(const std::uint8_t* data, unsigned n) { return _bytes.append(data, n); }

bool ByteStream::writeU32(std::uint32_t value) {
  // Values are big-endian only when the kBigEndianValues flag is set.
  return _bytes.appendU32(value, (_flags & kBigEndianValues) != 0);
}

}  // namespace kvn
