/*
 * Turns a client's byte stream into frames, and frames into messages. Bytes go in through append
 * in any pieces. next takes out one whole frame body at a time, advancing a read offset and
 * compacting the inbox only now and then. readClientMessage then reads a body, given whether the
 * client has already sent its hello.
 */
#include "Framing.h"

#include "rapi/wire.h"
#include "win/codepage.h"

namespace qvhandheld {

namespace wire = rapi::wire;

// Example: 10 buffered bytes whose header announces 3 give a 3-byte body and leave 3 bytes
// buffered. TooLong leaves the offset unmoved, so later calls keep returning it. The inbox is
// compacted when everything is taken or when over 64 KiB of taken bytes have piled up.
FrameReader::Status FrameReader::next(Bytes& body) {
  if (buffered() < 4) return Status::NeedMore;
  const std::uint8_t* head = _inbox.data() + _start;
  _announced = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
  if (_announced > _maxBody) return Status::TooLong;
  if (buffered() - 4 < _announced) return Status::NeedMore;
  body.assign(head + 4, head + 4 + _announced);
  _start += 4 + static_cast<std::size_t>(_announced);
  if (_start == _inbox.size() || _start > (64u << 10)) {
    _inbox.erase(_inbox.begin(), _inbox.begin() + static_cast<std::ptrdiff_t>(_start));
    _start = 0;
  }
  return Status::Frame;
}

namespace {

std::optional<std::string> narrow(const std::optional<std::u16string>& text) {
  if (!text) return std::nullopt;
  return win::ToNarrow(*text, win::CP_UTF8);
}

}  // namespace

// The type is read first, and every reason returned is a text saying what the message was. Bytes
// after a message's last field make it malformed.
ClientMessage readClientMessage(const Bytes& body, bool greeted) {
  if (body.empty()) return std::string("an empty message");
  wire::Reader reader(body);
  auto type = reader.type();
  if (!type) return "a message of the unknown type " + std::to_string(body[0]);
  if (!greeted) {
    auto channel = reader.u8();
    if (*type != wire::MessageType::Hello) return std::string("a message before its hello");
    if (!channel) return std::string("a malformed hello");
    if (*channel > 1) return "a hello for the unknown channel " + std::to_string(*channel);
    if (!reader.atEnd()) return std::string("a malformed hello");
    return HelloMessage{*channel};
  }
  if (*type == wire::MessageType::Invoke) {
    auto dll = narrow(reader.text());
    auto function = narrow(reader.text());
    auto input = reader.bytes();
    if (!dll || !function || !input || !reader.atEnd()) return std::string("a malformed invoke");
    return InvokeMessage{std::move(*dll), std::move(*function), std::move(*input)};
  }
  if (*type == wire::MessageType::CreateProcess) {
    auto program = narrow(reader.text());
    auto commandLine = narrow(reader.text());
    if (!program || !commandLine || !reader.atEnd()) return std::string("a malformed program launch");
    return CreateProcessMessage{std::move(*program), std::move(*commandLine)};
  }
  if (*type == wire::MessageType::Hello) return std::string("a second hello");
  return "a message of type " + std::to_string(body[0]) + ", which only the handheld sends";
}

}  // namespace qvhandheld
