// A growable byte array with a read/write position. Sizes are int as the
// system's interfaces hand them around; every size computation is checked,
// so a hostile length can never wrap into a small allocation.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace kvn {

class Buffer {
 public:
  // Bytes handed out by detachCopy are released with this.
  static void freeBytes(std::uint8_t* bytes) noexcept;

  Buffer() = default;
  // Copies n bytes into a block of exactly n; position 0, modified.
  Buffer(const void* data, int n);
  // Copies the bytes into a block of exactly their size; position 0,
  // modified as the source.
  Buffer(const Buffer& other);
  Buffer& operator=(const Buffer& other);
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer();

  // Makes room for n bytes: nothing when n fits, else a block of n + 1024.
  // False when that fails (the contents stay as they were).
  bool reserve(int n);
  // origin 0 start, 1 current position, 2 end. The new position must lie in
  // 0..size; otherwise (or for another origin) false and nothing moves.
  bool seek(int origin, int offset);
  // Writes at the position and advances; the size grows when the position
  // passes it. Returns n, or 0 when no room could be made.
  int write(const void* data, int n);
  // Copies min(n, size - position) bytes and advances; 0 at the end.
  int read(void* out, int n);
  // 0 frees everything; otherwise exactly n bytes (position cut back to n).
  bool resize(int n);
  // Moves n bytes from the position into dst (at dst's position) in blocks
  // of 500, stopping early at the end of the data. False when dst could not
  // take a block, or when dst is this buffer.
  bool copyTo(Buffer& dst, int n);
  // Hands out a new copy of the first n bytes (n below 1 or above the size:
  // all). The caller releases it with freeBytes.
  bool detachCopy(std::uint8_t** out, int& n) const;

  [[nodiscard]] int tell() const { return _position; }
  [[nodiscard]] int size() const { return _size; }
  [[nodiscard]] int capacity() const { return _capacity; }
  [[nodiscard]] bool modified() const { return _modified; }
  void setModified(bool modified) { _modified = modified; }
  [[nodiscard]] const std::uint8_t* data() const { return _data; }
  [[nodiscard]] std::uint8_t* data() { return _data; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {_data, static_cast<std::size_t>(_size)};
  }

 private:
  void release() noexcept;

  std::uint8_t* _data = nullptr;
  int _capacity = 0;
  int _size = 0;
  int _position = 0;
  bool _modified = false;
};

}  // namespace kvn
