/*
 * Buffer owns a malloc'd block holding capacity, size (bytes written), a read/write position and a
 * modified flag. Writes grow the block through reserve, which adds 1024 bytes of headroom. Reads,
 * seeks and copies are bounded by size, never by capacity, so headroom is never exposed. Every
 * size is an int, and sums are checked for overflow before use. copyTo streams from the current
 * position in 500-byte blocks, and detachCopy hands out a malloc'd copy that the caller releases
 * with freeBytes.
 */
#include "kvn/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kvn {
namespace {

constexpr int kGrowth = 1024;
constexpr int kCopyBlock = 500;

// a + b when it fits an int.
bool checkedAdd(int a, int b, int& sum) { return !__builtin_add_overflow(a, b, &sum); }

}  // namespace

void Buffer::freeBytes(std::uint8_t* bytes) noexcept { std::free(bytes); }

// With null data or n <= 0 the buffer stays empty but is still marked modified.
Buffer::Buffer(const void* data, int n) {
  if (n > 0 && data != nullptr) {
    _data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(n)));
    if (_data != nullptr) {
      std::memcpy(_data, data, static_cast<std::size_t>(n));
      _capacity = _size = n;
    }
  }
  _modified = true;
}

// The copy gets no headroom (capacity equals size) and starts at position 0, but it takes the
// source's modified flag.
Buffer::Buffer(const Buffer& other) {
  if (other._size > 0) {
    _data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(other._size)));
    if (_data != nullptr) {
      std::memcpy(_data, other._data, static_cast<std::size_t>(other._size));
      _capacity = _size = other._size;
    }
  }
  _modified = other._modified;
}

Buffer& Buffer::operator=(const Buffer& other) {
  if (this != &other) {
    // Builds the full copy first, then moves it in; the move frees the old block.
    Buffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Buffer::Buffer(Buffer&& other) noexcept
    : _data(std::exchange(other._data, nullptr)),
      _capacity(std::exchange(other._capacity, 0)),
      _size(std::exchange(other._size, 0)),
      _position(std::exchange(other._position, 0)),
      _modified(std::exchange(other._modified, false)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    release();
    _data = std::exchange(other._data, nullptr);
    _capacity = std::exchange(other._capacity, 0);
    _size = std::exchange(other._size, 0);
    _position = std::exchange(other._position, 0);
    _modified = std::exchange(other._modified, false);
  }
  return *this;
}

Buffer::~Buffer() { release(); }

// Leaves _modified as it was; resize(0) clears it separately.
void Buffer::release() noexcept {
  std::free(_data);
  _data = nullptr;
  _capacity = _size = _position = 0;
}

bool Buffer::reserve(int n) {
  if (n <= _capacity) {
    return true;
  }
  int wanted = 0;
  // For example, reserving 10 in an empty buffer asks for 1034 bytes. When n + 1024 would pass
  // INT_MAX, reserve fails and nothing changes.
  if (!checkedAdd(n, kGrowth, wanted)) {
    return false;
  }
  auto* grown = static_cast<std::uint8_t*>(std::realloc(_data, static_cast<std::size_t>(wanted)));
  if (grown == nullptr) {
    return false;
  }
  _data = grown;
  _capacity = wanted;
  return true;
}

bool Buffer::seek(int origin, int offset) {
  std::int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = _position;
      break;
    case 2:
      base = _size;
      break;
    default:
      return false;
  }
  // Working in 64 bits means position plus INT_MAX cannot wrap. Comparing against _size rather
  // than _capacity keeps the position out of headroom.
  const std::int64_t target = base + offset;
  if (target < 0 || target > _size) {
    return false;
  }
  _position = static_cast<int>(target);
  return true;
}

int Buffer::write(const void* data, int n) {
  if (n <= 0 || data == nullptr) {
    return 0;
  }
  int end = 0;
  if (!checkedAdd(_position, n, end) || !reserve(end)) {
    return 0;
  }
  std::memmove(_data + _position, data, static_cast<std::size_t>(n));
  // Writing inside the data overwrites it and leaves the size alone; only going past the end
  // raises the size.
  _position = end;
  _size = std::max(_size, _position);
  _modified = true;
  return n;
}

int Buffer::read(void* out, int n) {
  if (n <= 0 || out == nullptr) {
    return 0;
  }
  // Bounded by the bytes written after the position, so a read at the end returns 0.
  const int count = std::min(n, _size - _position);
  if (count <= 0) {
    return 0;
  }
  std::memcpy(out, _data + _position, static_cast<std::size_t>(count));
  _position += count;
  return count;
}

bool Buffer::resize(int n) {
  if (n < 0) {
    return false;
  }
  if (n == 0) {
    release();
    _modified = false;
    return true;
  }
  // Sets capacity to exactly n with no headroom. Shrinking clamps the position, and growing fills
  // the new bytes with zeros.
  auto* block = static_cast<std::uint8_t*>(std::realloc(_data, static_cast<std::size_t>(n)));
  if (block == nullptr) {
    return false;
  }
  if (n > _size) {
    std::memset(block + _size, 0, static_cast<std::size_t>(n - _size));
  }
  _data = block;
  _capacity = _size = n;
  _position = std::min(_position, n);
  _modified = true;
  return true;
}

bool Buffer::copyTo(Buffer& dst, int n) {
  if (&dst == this) {
    return false;
  }
  // The source is marked modified even though it is only read.
  _modified = true;
  std::uint8_t block[kCopyBlock];
  int remaining = n;
  while (remaining > 0) {
    const int want = std::min(remaining, kCopyBlock);
    const int got = read(block, want);
    if (got == 0) {
      break;
    }
    if (dst.write(block, got) != got) {
      return false;
    }
    remaining -= got;
    // A short read means the source has run out, which still counts as success. For example, 700
    // bytes left are copied as 500 and then 200.
    if (got < want) {
      break;
    }
  }
  return true;
}

bool Buffer::detachCopy(std::uint8_t** out, int& n) const {
  if (out == nullptr) {
    return false;
  }
  // n is in and out: values below 1 or above the size mean the whole data, and n reports the count
  // actually copied.
  if (n < 1 || n > _size) {
    n = _size;
  }
  // At least one byte is allocated, so an empty buffer still yields a non-null pointer for
  // freeBytes.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(std::max(n, 1))));
  if (copy == nullptr) {
    return false;
  }
  if (n > 0) {
    std::memcpy(copy, _data, static_cast<std::size_t>(n));
  }
  *out = copy;
  return true;
}

}  // namespace kvn
