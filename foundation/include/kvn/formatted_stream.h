// A reader (and writer) of the type-length format over a borrowed Buffer,
// with the peer's declared text encodings (EncodingCaps).
#pragma once

#include <cstdint>
#include <memory>

#include "kvn/buffer.h"

namespace kvn {

class EncodingCaps {
 public:
  EncodingCaps() = default;
  EncodingCaps(const EncodingCaps&) = delete;
  EncodingCaps& operator=(const EncodingCaps&) = delete;
  virtual ~EncodingCaps() = default;

  // Clears both flags; null drops the owned copy. Otherwise keeps a copy of
  // ids and sets hasEncodingId0 / hasEncodingId1 for each byte whose low
  // nibble is 0 / 1.
  void setCapabilities(const Buffer* ids);

  [[nodiscard]] bool hasEncodingId0() const { return _hasEncodingId0; }
  [[nodiscard]] bool hasEncodingId1() const { return _hasEncodingId1; }
  [[nodiscard]] const Buffer* ids() const { return _ids.get(); }

 private:
  bool _hasEncodingId0 = false;
  bool _hasEncodingId1 = false;
  std::unique_ptr<Buffer> _ids;
};

class FormattedStream : public EncodingCaps {
 public:
  // input is borrowed: the caller keeps it alive. Null makes every call fail.
  explicit FormattedStream(Buffer* input) : _input(input) {}

  [[nodiscard]] bool readByte(std::uint8_t& out);
  // Copies n bytes into dst, then rewinds dst to 0.
  [[nodiscard]] bool readBuffer(Buffer& dst, int n);
  // Base-128 length, most significant group first, at most 5 bytes. Fails
  // on missing bytes, on a value that does not fit 31 bits, and on a value
  // larger than the bytes left, so a reader never runs past its input.
  [[nodiscard]] bool readLength(std::uint32_t& out);
  bool seek(int origin, int offset);

  // Writers append at the input buffer's position; true when every byte
  // was written. Numbers are big-endian.
  bool writeByte(std::uint8_t value);
  bool writeU16(std::uint16_t value);
  bool writeU32(std::uint32_t value);
  bool writeBytes(const std::uint8_t* data, int count);

  [[nodiscard]] Buffer* input() const { return _input; }

 private:
  Buffer* _input;
};

}  // namespace kvn
