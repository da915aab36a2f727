// The request packet the desktop link hands over for one request:
// command (1 byte), data length (7-bit groups, 1 to 5 bytes), data, and a
// closing zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Codec.h"

namespace qvhandheld {

struct RequestPacket {
  std::uint8_t command = 0;
  Bytes data;
};

// The packet, or the reason it is malformed.
[[nodiscard]] std::variant<RequestPacket, std::string> parseRequestPacket(const Bytes& packet);

}  // namespace qvhandheld
