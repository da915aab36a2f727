/*
 * Encodes and decodes message fields in little-endian order. Writer appends to a byte vector and
 * returns itself so calls chain; Reader consumes from a data pointer and a remaining count. Byte
 * blobs and UTF-16 text both travel as a u32 length followed by the data, with text's length
 * counted in bytes. A failed read leaves the remaining count at zero, so once one field fails,
 * every later read on that reader fails too.
 */
#include "rapi/wire.h"

namespace rapi::wire {

Writer& Writer::u8(std::uint8_t v) {
  _bytes.push_back(v);
  return *this;
}

Writer& Writer::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) _bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

Writer& Writer::bytes(const std::uint8_t* data, std::size_t count) {
  u32(static_cast<std::uint32_t>(count));
  if (count > 0) _bytes.insert(_bytes.end(), data, data + count);
  return *this;
}

Writer& Writer::text(std::u16string_view text) {
  // The length counts bytes, two per UTF-16 unit, and each unit goes low byte first: u"Hi" becomes
  // 04 00 00 00 48 00 69 00.
  u32(static_cast<std::uint32_t>(text.size() * 2));
  for (char16_t unit : text) {
    _bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    _bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return *this;
}

std::optional<MessageType> Reader::type() {
  auto v = u8();
  if (!v) return std::nullopt;
  // Only the listed message types pass; any other byte empties the reader, so a message of unknown
  // kind is not parsed further.
  switch (static_cast<MessageType>(*v)) {
    case MessageType::Hello:
    case MessageType::Invoke:
    case MessageType::CreateProcess:
    case MessageType::HelloReply:
    case MessageType::InvokeReply:
    case MessageType::CreateProcessReply:
      return static_cast<MessageType>(*v);
  }
  _left = 0;
  return std::nullopt;
}

std::optional<std::uint8_t> Reader::u8() {
  if (_left < 1) return std::nullopt;
  --_left;
  return *_data++;
}

std::optional<std::uint32_t> Reader::u32() {
  if (_left < 4) {
    _left = 0;
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(_data[i]) << (8 * i);
  _data += 4;
  _left -= 4;
  return v;
}

std::optional<std::int32_t> Reader::i32() {
  auto v = u32();
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::optional<Bytes> Reader::bytes() {
  auto count = u32();
  // The announced count must fit in what remains after u32 has taken its own four bytes.
  if (!count || *count > _left) {
    _left = 0;
    return std::nullopt;
  }
  Bytes out(_data, _data + *count);
  _data += *count;
  _left -= *count;
  return out;
}

std::optional<std::u16string> Reader::text() {
  auto raw = bytes();
  // An odd byte count cannot be UTF-16, so it fails the whole reader.
  if (!raw || raw->size() % 2 != 0) {
    _left = 0;
    return std::nullopt;
  }
  std::u16string out;
  out.reserve(raw->size() / 2);
  for (std::size_t i = 0; i < raw->size(); i += 2)
    out.push_back(static_cast<char16_t>((*raw)[i] | ((*raw)[i + 1] << 8)));
  return out;
}

}  // namespace rapi::wire
