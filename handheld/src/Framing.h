// The handheld's reading of its socket: frames (a 32-bit little-endian body
// length, then the body) taken out of the bytes a client sent, and the
// messages inside them. Written apart from platform/rapi's blocking reader:
// a client's bytes arrive in any pieces, and a frame over the handheld's own
// limit is refused as soon as its length is known, before its body is kept.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Codec.h"

namespace qvhandheld {

class FrameReader {
 public:
  explicit FrameReader(std::size_t maxBody) : _maxBody(maxBody) {}

  enum class Status { Frame, NeedMore, TooLong };

  void append(const std::uint8_t* data, std::size_t size) { _inbox.insert(_inbox.end(), data, data + size); }
  // The next whole frame's body into `body`; TooLong when the next frame
  // announces more than the limit (`announced()` then tells how much).
  [[nodiscard]] Status next(Bytes& body);
  [[nodiscard]] std::uint32_t announced() const { return _announced; }
  // Bytes received and not yet taken as frames.
  [[nodiscard]] std::size_t buffered() const { return _inbox.size() - _start; }

 private:
  std::size_t _maxBody;
  Bytes _inbox;
  std::size_t _start = 0;  // taken bytes are dropped in bulk, not one frame at a time
  std::uint32_t _announced = 0;
};

// The messages a client sends (see platform/rapi's wire.h), as the handheld reads them.
struct HelloMessage {
  std::uint8_t channel = 0;  // 0 connection manager, 1 RAPI session
};
struct InvokeMessage {
  std::string dll, function;  // UTF-8
  Bytes input;
};
struct CreateProcessMessage {
  std::string program, commandLine;  // UTF-8
};
using ClientMessage = std::variant<HelloMessage, InvokeMessage, CreateProcessMessage, std::string>;

// The message in one frame body, or the reason it is not one the handheld
// takes (a text). Before its hello a client may send nothing else; after it,
// nothing but invokes and program launches, and only on the session channel.
[[nodiscard]] ClientMessage readClientMessage(const Bytes& body, bool greeted);

}  // namespace qvhandheld
