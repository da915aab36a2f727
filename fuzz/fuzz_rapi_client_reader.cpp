// The desktop side's reading of what the handheld sends: arbitrary bytes on
// the socket, taken frame by frame and read as the RAPI session reads its
// replies (type, result, output). A frame's announced length must never
// make the reader take more memory than the bytes that arrived.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "rapi/socket.h"
#include "rapi/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (32u << 10)) return 0;  // stays inside the socket's buffer
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  rapi::Socket writer(fds[0]), reader(fds[1]);
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::send(writer.fd(), data + written, size - written, MSG_NOSIGNAL);
    if (n <= 0) return 0;
    written += static_cast<std::size_t>(n);
  }
  ::shutdown(writer.fd(), SHUT_WR);
  while (auto frame = rapi::receiveFrame(reader.fd())) {
    if (frame->size() > size) __builtin_trap();
    rapi::wire::Reader message(*frame);
    auto type = message.type();
    if (!type) continue;
    auto result = message.i32();
    if (*type == rapi::wire::MessageType::InvokeReply && result) {
      auto output = message.bytes();
      if (output && output->size() > frame->size()) __builtin_trap();
    }
  }
  return 0;
}
