/*
 * Finds the handheld's Unix socket path from the environment, connects to or listens on it, and
 * moves length-prefixed frames over the connected stream. The lookup tries an explicit variable
 * first, then the runtime directory, then a per-user folder from win::FindRuntimeFolder. Only the
 * listening side asks for that folder to be made. Clients call connectUnix and the server calls
 * listenUnix; both check that the other end or the existing file belongs to this user. After that,
 * both sides exchange frames with sendFrame and receiveFrame: a four-byte little-endian length,
 * then the body, both capped at kMaxFrameBody.
 */
#include "rapi/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "win/runtime_folder.h"

namespace rapi {

namespace {

// The default without a runtime folder: in the user's private folder, which
// no other user can take (a fixed name in /tmp could be anyone's).
std::string socketPath(bool makeFolder, std::string& problem) {
  // A non-empty QV_HANDHELD_SOCKET wins even over XDG_RUNTIME_DIR; an empty value counts as unset.
  if (const char* explicitPath = std::getenv("QV_HANDHELD_SOCKET"); explicitPath && *explicitPath)
    return explicitPath;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/quorvel-handheld.sock";
  // Only this branch uses makeFolder; on failure the folder's problem text is handed back, and the
  // empty path tells the caller there is no path.
  win::RuntimeFolder folder = win::FindRuntimeFolder(makeFolder);
  if (folder.path.empty()) {
    problem = std::move(folder.problem);
    return {};
  }
  return folder.path + "/handheld.sock";
}

}  // namespace

// Client side: passes false for makeFolder and drops the reason, so a missing folder gives an
// empty path that connectUnix then refuses in fillAddress.
std::string handheldSocketPath() {
  std::string ignored;
  return socketPath(false, ignored);
}

// Server side: the same lookup with makeFolder true; `problem` is written only when no path
// results.
std::string listeningSocketPath(std::string& problem) { return socketPath(true, problem); }

// Shutting down both directions makes any recv or send blocked on this socket return; a socket
// without a valid descriptor is left alone.
void Socket::shutdownBoth() const {
  if (_fd.valid()) ::shutdown(_fd.get(), SHUT_RDWR);
}

namespace {

// Zeroing first keeps sun_path NUL-terminated, and the size check keeps room for that zero byte,
// so a path of exactly sizeof sun_path bytes (108 on Linux) is refused along with an empty one.
bool fillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Loops over partial sends until every byte is out, retrying on EINTR; MSG_NOSIGNAL makes a closed
// peer return an error (false) instead of raising SIGPIPE. A zero-byte send also counts as
// failure, so the loop cannot spin.
bool writeAll(int fd, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// The same loop for receiving: recv returning 0 means the peer closed, so a frame cut short
// anywhere gives false rather than partial data.
bool readAll(int fd, std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::recv(fd, data, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// SO_PEERCRED gives the uid of the process at the other end of a connected Unix socket; if it
// cannot be read, the peer counts as another user.
bool peerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

std::optional<Socket> connectUnix(const std::string& path) {
  sockaddr_un address{};
  if (!fillAddress(path, address)) return std::nullopt;
  // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  int rc;
  do {
    rc = ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // A peer run by another user is treated exactly like no listener at all.
  if (rc != 0 || !peerIsSameUser(socket.fd())) return std::nullopt;
  return socket;
}

std::optional<Socket> listenUnix(const std::string& path, std::string& error) {
  sockaddr_un address{};
  if (!fillAddress(path, address)) {
    error = "socket path is empty or too long: " + path;
    return std::nullopt;
  }
  struct stat existing {};
  // An existing file is replaced only when it is a socket owned by this user (lstat, so a symlink
  // is not followed) and nothing answers on it. A socket left behind is unlinked; a live listener
  // or another user's file makes listening fail.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::getuid()) {
      error = "refusing to replace " + path + ": not a socket of this user";
      return std::nullopt;
    }
    if (connectUnix(path)) {
      error = "another handheld is already listening on " + path;
      return std::nullopt;
    }
    ::unlink(path.c_str());
  }
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    error = std::string("socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Created with owner-only permissions from the start, not changed after.
  mode_t previous = ::umask(0077);
  // bind creates the socket file, which is why the umask is narrowed around it; errno is read
  // right after bind, before any other call, for the message.
  int rc = ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  int bindErrno = errno;
  ::umask(previous);
  if (rc != 0) {
    error = "bind " + path + ": " + std::strerror(bindErrno);
    return std::nullopt;
  }
  // Backlog of 16 pending connections; if listen fails, the file bind just created is removed so
  // the next attempt does not find it in the way.
  if (::listen(socket.fd(), 16) != 0) {
    error = std::string("listen: ") + std::strerror(errno);
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return socket;
}

// Oversized bodies are refused before anything is written, so the peer never sees a header without
// its body. The length goes out little-endian: a 300-byte body gives header bytes 2C 01 00 00.
bool sendFrame(int fd, const std::vector<std::uint8_t>& body) {
  if (body.size() > kMaxFrameBody) return false;
  std::uint8_t header[4];
  auto size = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(size >> (8 * i));
  return writeAll(fd, header, 4) && writeAll(fd, body.data(), body.size());
}

std::optional<std::vector<std::uint8_t>> receiveFrame(int fd) {
  std::uint8_t header[4];
  if (!readAll(fd, header, 4)) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(header[i]) << (8 * i);
  // An announced size above kMaxFrameBody is rejected before any body bytes are read.
  if (size > kMaxFrameBody) return std::nullopt;
  // The body grows as it arrives: a length the peer announces but does not
  // send takes no memory.
  constexpr std::size_t kChunk = 64u << 10;
  std::vector<std::uint8_t> body;
  while (body.size() < size) {
    const std::size_t have = body.size();
    // Example: a 150 KiB body is read in chunks of 64, 64 and 22 KiB, the vector growing by each
    // chunk just before its bytes are read.
    const std::size_t chunk = std::min<std::size_t>(kChunk, size - have);
    body.resize(have + chunk);
    if (!readAll(fd, body.data() + have, chunk)) return std::nullopt;
  }
  return body;
}

}  // namespace rapi
