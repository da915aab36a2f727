// The Unix-domain socket between the desktop side and the handheld emulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/fd.h"

namespace rapi {

// QV_HANDHELD_SOCKET, else $XDG_RUNTIME_DIR/quorvel-handheld.sock, else
// handheld.sock in the user's runtime folder (win/runtime_folder.h:
// /tmp/quorvel-<uid> unless another user holds that name). Read again on
// every call; empty when no runtime folder can be had.
[[nodiscard]] std::string handheldSocketPath();
// The same for the side that listens: the runtime folder is made when
// missing. Empty, with `problem` saying why, when no such folder can be had.
[[nodiscard]] std::string listeningSocketPath(std::string& problem);

// A connected or listening socket: an owned descriptor with the socket's own
// operations.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : _fd(fd) {}

  [[nodiscard]] int fd() const { return _fd.get(); }
  [[nodiscard]] bool valid() const { return _fd.valid(); }
  void reset(int fd = -1) { _fd.reset(fd); }
  // Ends both directions so that a call blocked on it in another thread
  // returns; the descriptor stays open until reset.
  void shutdownBoth() const;

 private:
  win::UniqueFd _fd;
};

// Connects to a listening socket and checks that the peer runs as this user
// (a socket under /tmp could belong to anyone). nullopt on any failure.
[[nodiscard]] std::optional<Socket> connectUnix(const std::string& path);
// Binds and listens, replacing a stale socket of this user at the path and
// refusing anything else there. The socket is made accessible to this user only.
[[nodiscard]] std::optional<Socket> listenUnix(const std::string& path, std::string& error);
// True when the peer of a connected socket runs as this user.
[[nodiscard]] bool peerIsSameUser(int fd);

// Frames: a 32-bit little-endian body length, then the body.
inline constexpr std::uint32_t kMaxFrameBody = 64u << 20;
[[nodiscard]] bool sendFrame(int fd, const std::vector<std::uint8_t>& body);
// nullopt on end of stream, error or an oversized frame.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> receiveFrame(int fd);

}  // namespace rapi
