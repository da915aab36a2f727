#include "Codec.h"

#include "kvn/hex.h"
#include "kvn/tree_encoder.h"
#include "win/codepage.h"

namespace qvhandheld {

void appendNumber(Bytes& out, std::uint32_t value) {
  std::uint8_t bytes[5];
  unsigned count = kvn::encodeLength(value, bytes);
  out.insert(out.end(), bytes, bytes + count);
}

std::optional<std::uint8_t> Reader::byte() {
  int b = _cursor.readByte();
  if (b < 0) return std::nullopt;
  return static_cast<std::uint8_t>(b);
}

std::optional<std::uint32_t> Reader::number() {
  kvn::ByteCursor attempt = _cursor;
  std::uint32_t value = 0;
  if (!attempt.readLength(&value)) return std::nullopt;
  _cursor = attempt;
  return value;
}

std::optional<Bytes> Reader::take(std::size_t count) {
  if (count > left()) return std::nullopt;
  const std::uint8_t* p = _cursor.take(static_cast<std::int64_t>(count));
  if (!p && count > 0) return std::nullopt;
  return Bytes(p, p + count);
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
  return win::ToNarrow(wide, win::CP_UTF8).value_or("");
}

std::optional<std::string> decodeText(const Bytes& value, bool marked) {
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
  return std::nullopt;
}

}  // namespace qvhandheld
