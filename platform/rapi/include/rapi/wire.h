// Messages exchanged over the handheld socket. Each is one frame (socket.h)
// whose body starts with the message type. Numbers are little-endian; wide
// text travels as UTF-16LE bytes with a 32-bit byte count.
//
//   Hello          channel (u8: 0 connection manager, 1 RAPI session)
//   HelloReply     hresult (i32)
//   Invoke         dll (text), function (text), input (bytes)
//   InvokeReply    hresult (i32), output (bytes)
//   CreateProcess  application (text), command line (text)
//   CreateProcessReply  hresult (i32)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rapi::wire {

enum class MessageType : std::uint8_t {
  Hello = 0x01,
  Invoke = 0x02,
  CreateProcess = 0x03,
  HelloReply = 0x81,
  InvokeReply = 0x82,
  CreateProcessReply = 0x83,
};

enum class Channel : std::uint8_t { ConnectionManager = 0, Session = 1 };

using Bytes = std::vector<std::uint8_t>;

class Writer {
 public:
  explicit Writer(MessageType type) { _bytes.push_back(static_cast<std::uint8_t>(type)); }
  Writer& u8(std::uint8_t v);
  Writer& u32(std::uint32_t v);
  Writer& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Writer& bytes(const std::uint8_t* data, std::size_t count);
  Writer& bytes(const Bytes& data) { return bytes(data.data(), data.size()); }
  Writer& text(std::u16string_view text);
  [[nodiscard]] Bytes take() { return std::move(_bytes); }

 private:
  Bytes _bytes;
};

// Reads a message body; every read fails (and keeps failing) past the end.
class Reader {
 public:
  explicit Reader(const Bytes& body) : _data(body.data()), _left(body.size()) {}
  [[nodiscard]] std::optional<MessageType> type();
  [[nodiscard]] std::optional<std::uint8_t> u8();
  [[nodiscard]] std::optional<std::uint32_t> u32();
  [[nodiscard]] std::optional<std::int32_t> i32();
  [[nodiscard]] std::optional<Bytes> bytes();
  [[nodiscard]] std::optional<std::u16string> text();
  [[nodiscard]] bool atEnd() const { return _left == 0; }

 private:
  const std::uint8_t* _data;
  std::size_t _left;
};

}  // namespace rapi::wire
