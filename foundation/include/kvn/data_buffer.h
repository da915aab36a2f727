// Append-only output buffers. CDataBuffer is the interface the text-encoding
// choice writes through; CBufferDynamic its growable implementation.
// ByteStream is the plain output stream of the transaction formatter.
// Writes return false when the block could not grow; the buffer then keeps
// what it had.
#pragma once

#include <cstdint>
#include <span>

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

class CBufferDynamic final : public CDataBuffer {
 public:
  CBufferDynamic();  // a 128-byte block
  CBufferDynamic(const CBufferDynamic&) = delete;
  CBufferDynamic& operator=(const CBufferDynamic&) = delete;
  ~CBufferDynamic() override;

  bool write(const std::uint8_t* data, unsigned n) override;
  bool writeU32(std::uint32_t value) override;
  bool writeU16(std::uint16_t value) override;
  bool writeU8(std::uint8_t value) override;

  // Empties the buffer, keeping its block.
  void reset() { _size = _position = 0; }
  void setFlags(unsigned flags) { _flags = flags; }
  [[nodiscard]] unsigned flags() const { return _flags; }
  [[nodiscard]] unsigned size() const { return _size; }
  [[nodiscard]] unsigned capacity() const { return _capacity; }
  [[nodiscard]] const std::uint8_t* data() const { return _data; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {_data, _size}; }

 private:
  bool ensure(unsigned n, unsigned growth);

  unsigned _capacity = 0;
  unsigned _size = 0;
  unsigned _position = 0;
  unsigned _flags = 0;
  std::uint8_t* _data = nullptr;
};

class ByteStream {
 public:
  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  ~ByteStream();

  bool writeU8(std::uint8_t value);
  bool writeBytes(const std::uint8_t* data, unsigned n);
  // Four bytes, swapped when flag bit 0 is set.
  bool writeU32(std::uint32_t value);
  static constexpr std::uint32_t byteSwap32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }

  ByteStream& operator<<(std::uint8_t value) {
    writeU8(value);
    return *this;
  }
  ByteStream& operator<<(std::uint32_t value) {
    writeU32(value);
    return *this;
  }

  void setFlags(unsigned flags) { _flags = flags; }
  [[nodiscard]] const std::uint8_t* data() const { return _data; }
  [[nodiscard]] unsigned size() const { return _size; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {_data, _size}; }

 private:
  bool ensure(unsigned n, unsigned growth);

  unsigned _capacity = 0;
  unsigned _size = 0;
  unsigned _position = 0;
  unsigned _flags = 0;
  std::uint8_t* _data = nullptr;
};

}  // namespace kvn
