// A client of a running qvhandheld for tests: a RAPI session and its requests.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "HandheldProcess.h"
#include "rapi/socket.h"
#include "rapi/wire.h"

namespace qvhandheld::testing {

// A session whose reads give up at the tests' limit on a lost event, so that
// a handheld that stalls fails the test instead of hanging it.
inline std::optional<rapi::Socket> session(const HandheldProcess& handheld) {
  namespace wire = rapi::wire;
  auto socket = rapi::connectUnix(handheld.socketPath());
  if (!socket) return std::nullopt;
  timeval limit{static_cast<time_t>(qvtest::kLostEventLimit.count()), 0};
  (void)::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!rapi::sendFrame(socket->fd(), wire::Writer(wire::MessageType::Hello).u8(1).take()))
    return std::nullopt;
  auto reply = rapi::receiveFrame(socket->fd());
  if (!reply || wire::Reader(*reply).type() != wire::MessageType::HelloReply) return std::nullopt;
  return socket;
}

inline std::vector<std::uint8_t> invokeFrame(const std::vector<std::uint8_t>& packet) {
  namespace wire = rapi::wire;
  return wire::Writer(wire::MessageType::Invoke).text(u"QVSettings.cpl").text(u"ioctl").bytes(packet).take();
}

// One request to the settings module: its HRESULT, or nullopt when no reply came.
inline std::optional<std::int32_t> invoke(const rapi::Socket& socket,
                                          const std::vector<std::uint8_t>& packet) {
  if (!rapi::sendFrame(socket.fd(), invokeFrame(packet))) return std::nullopt;
  auto reply = rapi::receiveFrame(socket.fd());
  if (!reply) return std::nullopt;
  rapi::wire::Reader reader(*reply);
  if (reader.type() != rapi::wire::MessageType::InvokeReply) return std::nullopt;
  return reader.i32();
}

}  // namespace qvhandheld::testing
