// Byte-level pieces of the handheld's side of the protocol: the 7-bit group
// numbers used for every length, a bounds-checked reader and the writer of
// reply books. Written apart from the desktop's encoder and cursors on
// purpose: the end-to-end tests then judge the desktop's bytes against an
// independent reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvhandheld {

using Bytes = std::vector<std::uint8_t>;

// Appends a number as 7-bit groups, most significant first, the top bit set
// on every byte but the last (1 to 5 bytes).
void appendNumber(Bytes& out, std::uint32_t value);

// Reads what a peer sent; nothing is read past the end.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : _data(data), _left(data != nullptr ? size : 0) {}
  explicit Reader(const Bytes& bytes) : Reader(bytes.data(), bytes.size()) {}

  [[nodiscard]] std::size_t left() const { return _left; }
  [[nodiscard]] std::optional<std::uint8_t> byte();
  // A 7-bit group number of at most 5 bytes that fits 32 bits.
  [[nodiscard]] std::optional<std::uint32_t> number();
  // `count` bytes, or nullopt (and nothing consumed) when fewer are left.
  [[nodiscard]] std::optional<Bytes> take(std::size_t count);
  // A big-endian unsigned value of 1 to 4 bytes (more: the high bytes drop).
  [[nodiscard]] static std::uint32_t bigEndian(const Bytes& bytes);

 private:
  const std::uint8_t* _data;
  std::size_t _left;
};

// Builds a reply book: the marker 0x10, then records of fields, each record
// closed by its end byte.
class BookWriter {
 public:
  BookWriter() { _bytes.push_back(0x10); }
  void beginRecord(std::uint8_t type);
  void fieldU32(std::uint8_t tag, std::uint32_t value);
  void fieldBytes(std::uint8_t tag, const Bytes& value);
  void fieldText(std::uint8_t tag, std::string_view text);
  void endRecord();
  [[nodiscard]] const Bytes& bytes() const { return _bytes; }

 private:
  Bytes _bytes;
  std::uint8_t _recordType = 0;
  Bytes _record;
};

// The control book every bulk-load reply carries: record 1 with the control
// state (field 16) and the control result (field 32).
[[nodiscard]] Bytes controlBook(std::uint32_t state, std::uint32_t result);

[[nodiscard]] std::string toHex(const std::uint8_t* data, std::size_t size);
[[nodiscard]] inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

// Text as the desktop sends it: with `marked` the value starts with a
// marker (0x00 UTF-8, 0x01 UTF-16BE), otherwise it is Windows-1252. The
// result is UTF-8; nullopt when the bytes do not decode.
[[nodiscard]] std::optional<std::string> decodeText(const Bytes& value, bool marked);
// Windows-1252 bytes to UTF-8.
[[nodiscard]] std::string fromCp1252(const Bytes& value);

}  // namespace qvhandheld
