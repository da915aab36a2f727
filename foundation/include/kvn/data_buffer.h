// Append-only output buffers. CDataBuffer is the interface the text-encoding
// choice writes through; CBufferDynamic its growable implementation.
// ByteStream is the plain output stream of the transaction formatter. Both
// append to a GrowableBytes block. Writes return false when the block could
// not grow; the buffer then keeps what it had.
#pragma once

#include <cstdint>
#include <span>

#include "kvn/byte_order.h"

namespace kvn {

class CDataBuffer {
 public:
  virtual ~CDataBuffer() = default;
  virtual bool write(const std::uint8_t* data, unsigned n) = 0;
  virtual bool writeU32(std::uint32_t value) = 0;
  virtual bool writeU16(std::uint16_t value) = 0;
  virtual bool writeU8(std::uint8_t value) = 0;
};

// Flag bit 0: 16- and 32-bit values high byte first; otherwise low byte
// first (the machine's order on the platforms the format was made for).
inline constexpr unsigned kBigEndianValues = 1;

// A malloc'd block that only grows: each append that does not fit adds the
// appended size plus `growth` bytes (1 KB) to the capacity.
class GrowableBytes {
 public:
  explicit GrowableBytes(unsigned initialBlock = 0);
  GrowableBytes(const GrowableBytes&) = delete;
  GrowableBytes& operator=(const GrowableBytes&) = delete;
  ~GrowableBytes();

  bool append(const std::uint8_t* data, unsigned n);
  bool appendU8(std::uint8_t value);
  // The value in the given order: 2 or 4 bytes.
  bool appendU16(std::uint16_t value, bool bigEndian);
  bool appendU32(std::uint32_t value, bool bigEndian);
  // Empties the block, keeping its memory.
  void clear() { _size = 0; }

  [[nodiscard]] unsigned size() const { return _size; }
  [[nodiscard]] unsigned capacity() const { return _capacity; }
  [[nodiscard]] const std::uint8_t* data() const { return _data; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {_data, _size}; }

 private:
  // Room for n more bytes, growing by `growth` beyond the need.
  bool ensure(unsigned n, unsigned growth);
  bool appendWithGrowth(const std::uint8_t* data, unsigned n, unsigned growth);

  unsigned _capacity = 0;
  unsigned _size = 0;
  std::uint8_t* _data = nullptr;
};

class CBufferDynamic final : public CDataBuffer {
 public:
  CBufferDynamic() : _bytes(128) {}

  bool write(const std::uint8_t* data, unsigned n) override;
  bool writeU32(std::uint32_t value) override;
  bool writeU16(std::uint16_t value) override;
  bool writeU8(std::uint8_t value) override;

  // Empties the buffer, keeping its block.
  void reset() { _bytes.clear(); }
  void setFlags(unsigned flags) { _flags = flags; }
  [[nodiscard]] unsigned flags() const { return _flags; }
  [[nodiscard]] unsigned size() const { return _bytes.size(); }
  [[nodiscard]] unsigned capacity() const { return _bytes.capacity(); }
  [[nodiscard]] const std::uint8_t* data() const { return _bytes.data(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return _bytes.bytes(); }

 private:
  [[nodiscard]] bool bigEndian() const { return (_flags & kBigEndianValues) != 0; }

  GrowableBytes _bytes;
  unsigned _flags = 0;
};

class ByteStream {
 public:
  ByteStream() = default;

  bool writeU8(std::uint8_t value);
  bool writeBytes(const std::uint8_t* data, unsigned n);
  // Four bytes, swapped when flag bit 0 is set.
  bool writeU32(std::uint32_t value);
  static constexpr std::uint32_t byteSwap32(std::uint32_t v) { return kvn::byteSwap32(v); }

  ByteStream& operator<<(std::uint8_t value) {
    writeU8(value);
    return *this;
  }
  ByteStream& operator<<(std::uint32_t value) {
    writeU32(value);
    return *this;
  }

  void setFlags(unsigned flags) { _flags = flags; }
  [[nodiscard]] const std::uint8_t* data() const { return _bytes.data(); }
  [[nodiscard]] unsigned size() const { return _bytes.size(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return _bytes.bytes(); }

 private:
  GrowableBytes _bytes;
  unsigned _flags = 0;
};

}  // namespace kvn
