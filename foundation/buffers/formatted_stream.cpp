/*
 * FormattedStream reads and writes through the Buffer pointer _input, and every call fails when it
 * is null. Multi-byte values are written big-endian. readLength decodes 7 bits per byte, most
 * significant group first, where a set high bit means another byte follows. It refuses any length
 * longer than the bytes left after the position. EncodingCaps keeps its own copy of an id buffer
 * and flags whether any byte has low nibble 0 or 1.
 */
#include "kvn/formatted_stream.h"

#include "kvn/byte_order.h"

namespace kvn {

void EncodingCaps::setCapabilities(const Buffer* ids) {
  _hasEncodingId0 = false;
  _hasEncodingId1 = false;
  // A null buffer clears both flags and drops the stored copy.
  if (ids == nullptr) {
    _ids.reset();
    return;
  }
  _ids = std::make_unique<Buffer>(*ids);
  for (std::uint8_t byte : _ids->bytes()) {
    if ((byte & 0x0F) == 0) _hasEncodingId0 = true;
    if ((byte & 0x0F) == 1) _hasEncodingId1 = true;
  }
}

bool FormattedStream::readByte(std::uint8_t& out) { return _input != nullptr && _input->read(&out, 1) == 1; }

bool FormattedStream::readBuffer(Buffer& dst, int n) {
  if (_input == nullptr || !_input->copyTo(dst, n)) {
    return false;
  }
  // copyTo appends at dst's own position, so dst is rewound to 0 for reading.
  dst.seek(0, 0);
  return true;
}

bool FormattedStream::readLength(std::uint32_t& out) {
  if (_input == nullptr) {
    return false;
  }
  // Five groups carry 32 bits; the top group may then hold only 4 of them.
  std::uint32_t value = 0;
  for (int count = 1;; ++count) {
    std::uint8_t byte = 0;
    if (!readByte(byte)) {
      return false;
    }
    // 0x1FFFFFF << 7 is 0xFFFFFF80, the largest value that still fits, so a fifth byte after a
    // larger value, or one that asks for a sixth, fails. For example, the bytes 0x81 0x00 give 1
    // << 7 | 0 = 128.
    if (count == 5 && (value > 0x1FFFFFFu || (byte & 0x80) != 0)) {
      return false;
    }
    value = (value << 7) | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) {
      break;
    }
  }
  if (value > 0x7FFFFFFFu) {
    return false;
  }
  // A declared length beyond the remaining input fails here, before any caller reads it.
  if (value > static_cast<std::uint32_t>(_input->size() - _input->tell())) {
    return false;
  }
  out = value;
  return true;
}

bool FormattedStream::seek(int origin, int offset) {
  return _input != nullptr && _input->seek(origin, offset);
}

bool FormattedStream::writeByte(std::uint8_t value) {
  return _input != nullptr && _input->write(&value, 1) == 1;
}

bool FormattedStream::writeU16(std::uint16_t value) {
  std::uint8_t bytes[2];
  writeBigEndian16(bytes, value);
  return _input != nullptr && _input->write(bytes, 2) == 2;
}

bool FormattedStream::writeU32(std::uint32_t value) {
  std::uint8_t bytes[4];
  writeBigEndian32(bytes, value);
  return _input != nullptr && _input->write(bytes, 4) == 4;
}

bool FormattedStream::writeBytes(const std::uint8_t* data, int count) {
  // Zero bytes succeed as long as a buffer is set; a negative count fails.
  if (count == 0) {
    return _input != nullptr;
  }
  return _input != nullptr && count > 0 && _input->write(data, count) == count;
}

}  // namespace kvn
