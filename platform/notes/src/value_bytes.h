// The bytes of an item's value (type word first). Most values are a few
// bytes (a time, a number, a short text, a note reference): up to kInline
// they are kept in the object itself, so that reading a note does not
// allocate for each of its items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "notes/global.h"

namespace notes::detail {

class ValueBytes {
 public:
  static constexpr std::size_t kInline = 24;

  ValueBytes() = default;
  ValueBytes(const ValueBytes& other) { assign(other.data(), other.size()); }
  ValueBytes(ValueBytes&& other) noexcept { take(other); }
  ValueBytes& operator=(const ValueBytes& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  ValueBytes& operator=(ValueBytes&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ValueBytes() { release(); }

  [[nodiscard]] const BYTE* data() const { return onHeap() ? _heap : _inline; }
  // A locked value block may be written in place.
  [[nodiscard]] BYTE* data() { return onHeap() ? _heap : _inline; }
  [[nodiscard]] std::size_t size() const { return _size; }
  [[nodiscard]] bool empty() const { return _size == 0; }
  [[nodiscard]] const BYTE* begin() const { return data(); }
  [[nodiscard]] const BYTE* end() const { return data() + _size; }
  [[nodiscard]] BYTE* begin() { return data(); }
  [[nodiscard]] BYTE* end() { return data() + _size; }

  // Replaces the bytes by a copy of `count` bytes, which may be read from
  // this value itself.
  void assign(const void* bytes, std::size_t count) { write(nullptr, bytes, count); }
  // Replaces the bytes by the type word (little-endian) and a copy of
  // `count` bytes, which may be read from this value itself.
  void assign(WORD type, const void* bytes, std::size_t count) {
    const BYTE word[2] = {static_cast<BYTE>(type & 0xFF), static_cast<BYTE>(type >> 8)};
    write(word, bytes, count);
  }

 private:
  [[nodiscard]] bool onHeap() const { return _capacity > 0; }
  [[nodiscard]] std::size_t capacity() const { return onHeap() ? _capacity : kInline; }

  // The two-byte `word` (when given), then `count` bytes from `bytes`: the
  // bytes are copied before the old ones are freed or overwritten.
  void write(const BYTE* word, const void* bytes, std::size_t count) {
    const std::size_t head = word != nullptr ? 2 : 0;
    const std::size_t total = head + count;
    if (total > capacity()) {
      auto* fresh = new BYTE[total];
      if (count > 0) std::memcpy(fresh + head, bytes, count);
      if (head > 0) std::memcpy(fresh, word, head);
      release();
      _heap = fresh;
      _capacity = static_cast<std::uint32_t>(total);
    } else {
      BYTE* out = data();
      if (count > 0) std::memmove(out + head, bytes, count);
      if (head > 0) std::memcpy(out, word, head);
    }
    _size = static_cast<std::uint32_t>(total);
  }
  void release() {
    if (onHeap()) delete[] _heap;
    _capacity = 0;
    _size = 0;
  }
  // Takes the other's bytes (its buffer, or a copy of its inline bytes) and
  // leaves it empty.
  void take(ValueBytes& other) {
    if (other.onHeap()) {
      _heap = other._heap;
      _capacity = other._capacity;
    } else {
      std::memcpy(_inline, other._inline, other._size);
    }
    _size = other._size;
    other._capacity = 0;
    other._size = 0;
  }

  union {
    BYTE* _heap;
    BYTE _inline[kInline] = {};
  };
  std::uint32_t _size = 0;
  std::uint32_t _capacity = 0;  // of the heap buffer; 0 while the bytes are inline
};

}  // namespace notes::detail
