/*
 * Encodes and reads the 7-bit group numbers, reads peer bytes with bounds checks, writes reply
 * books and turns desktop text into UTF-8. The Reader's number and take move the position only on
 * success. BookWriter gathers one record's fields in _record and only in endRecord prefixes it
 * with type and length and appends it to the book, so each record is begun, filled, then ended in
 * that order.
 */
#include "Codec.h"

#include "kvn/hex.h"
#include "win/codepage.h"

namespace qvhandheld {

namespace {

// Five groups give 35 bits, so number must still check the value fits 32 bits.
constexpr unsigned kMaxNumberBytes = 5;  // 32 bits in 7-bit groups

}  // namespace

void appendNumber(Bytes& out, std::uint32_t value) {
  // Fewest groups that hold the value; 0 still takes one byte.
  unsigned groups = 1;
  while (groups < kMaxNumberBytes && (value >> (7 * groups)) != 0) ++groups;
  // Most significant group first, e.g. 300 gives 82 2C and 0xFFFFFFFF gives 8F FF FF FF 7F.
  for (unsigned i = groups; i-- > 0;) {
    const auto group = static_cast<std::uint8_t>((value >> (7 * i)) & 0x7F);
    out.push_back(i > 0 ? static_cast<std::uint8_t>(group | 0x80) : group);
  }
}

std::optional<std::uint8_t> Reader::byte() {
  if (_left == 0) return std::nullopt;
  --_left;
  return *_data++;
}

std::optional<std::uint32_t> Reader::number() {
  std::uint64_t value = 0;
  // Never looks past the end; the position moves only when a byte with the top bit clear ends the
  // number.
  for (std::size_t used = 0; used < kMaxNumberBytes && used < _left; ++used) {
    const std::uint8_t b = _data[used];
    value = (value << 7) | (b & 0x7Fu);
    if ((b & 0x80) == 0) {
      // A five-group number whose first group exceeds 0x0F is rejected here.
      if (value > 0xFFFFFFFFu) return std::nullopt;
      _data += used + 1;
      _left -= used + 1;
      return static_cast<std::uint32_t>(value);
    }
  }
  return std::nullopt;  // ends inside the number, or longer than five bytes
}

std::optional<Bytes> Reader::take(std::size_t count) {
  if (count > _left) return std::nullopt;
  Bytes out(_data, _data + count);
  _data += count;
  _left -= count;
  return out;
}

std::uint32_t Reader::bigEndian(const Bytes& bytes) {
  std::uint32_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

void BookWriter::beginRecord(std::uint8_t type) {
  _recordType = type;
  _record.clear();
}

void BookWriter::fieldU32(std::uint8_t tag, std::uint32_t value) {
  fieldBytes(tag, Bytes{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

void BookWriter::fieldBytes(std::uint8_t tag, const Bytes& value) {
  _record.push_back(tag);
  appendNumber(_record, static_cast<std::uint32_t>(value.size()));
  _record.insert(_record.end(), value.begin(), value.end());
}

void BookWriter::fieldText(std::uint8_t tag, std::string_view text) {
  fieldBytes(tag, Bytes(text.begin(), text.end()));
}

// The record's length counts its closing zero, e.g. controlBook(2, 0) yields 10 01 07 10 01 02 20
// 01 00 00.
void BookWriter::endRecord() {
  _record.push_back(0x00);
  _bytes.push_back(_recordType);
  appendNumber(_bytes, static_cast<std::uint32_t>(_record.size()));
  _bytes.insert(_bytes.end(), _record.begin(), _record.end());
  _record.clear();
}

Bytes controlBook(std::uint32_t state, std::uint32_t result) {
  BookWriter book;
  book.beginRecord(1);
  // Only the low 8 bits of state and result are sent.
  book.fieldBytes(16, Bytes{static_cast<std::uint8_t>(state)});
  book.fieldBytes(32, Bytes{static_cast<std::uint8_t>(result)});
  book.endRecord();
  return book.bytes();
}

std::string toHex(const std::uint8_t* data, std::size_t size) {
  std::string out;
  kvn::bytesToHex(out, data, static_cast<int>(size));
  return out;
}

std::string fromCp1252(const Bytes& value) {
  std::u16string wide;
  for (std::uint8_t b : value) wide.push_back(win::Cp1252ToUnit(b));
  // A failed conversion yields an empty string, not an error.
  return win::ToNarrow(wide, win::CP_UTF8).value_or("");
}

std::optional<std::string> decodeText(const Bytes& value, bool marked) {
  // An empty marked value has no marker byte and decodes to an empty string.
  if (!marked || value.empty()) return fromCp1252(value);
  Bytes rest(value.begin() + 1, value.end());
  if (value[0] == 0x00) {
    // Validate by a round trip through UTF-16: invalid UTF-8 is replaced.
    auto wide =
        win::ToWide(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()), win::CP_UTF8);
    if (!wide) return std::nullopt;
    return win::ToNarrow(*wide, win::CP_UTF8);
  }
  if (value[0] == 0x01) {
    auto wide =
        win::BytesToUtf16(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()), true);
    if (!wide) return std::nullopt;
    return win::ToNarrow(*wide, win::CP_UTF8);
  }
  // Any marker other than 0x00 and 0x01 fails.
  return std::nullopt;
}

}  // namespace qvhandheld
