/*
 * Splits one request packet into its command byte and data, checking the length field, that the
 * data fits, and that a single zero byte closes it.
 */
#include "RequestPacket.h"

namespace qvhandheld {

std::variant<RequestPacket, std::string> parseRequestPacket(const Bytes& packet) {
  Reader reader(packet);
  auto command = reader.byte();
  if (!command) return std::string("empty packet");
  auto length = reader.number();
  if (!length) return std::string("bad length field");
  // Checked here so that the take below has that many bytes to give.
  if (*length > reader.left()) return std::string("data shorter than its length");
  RequestPacket request{*command, *reader.take(*length)};
  auto end = reader.byte();
  if (!end) return std::string("missing end byte");
  if (*end != 0) return std::string("end byte is not zero");
  if (reader.left() != 0) return std::string("bytes after the end byte");
  return request;
}

}  // namespace qvhandheld
