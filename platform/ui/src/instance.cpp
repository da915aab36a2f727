/*
 * Lets a second launch ask an already running instance to bring its window forward. listen binds
 * an abstract Unix socket, named from the user id, a hash of the runtime folder and the message
 * name, and serves it on a background thread. activateRunning connects, sends a fixed request line
 * and reads a one-character reply. The listener thread never touches the window itself; it
 * forwards each valid request to a hidden message window made in the constructor, so activation
 * runs on that window's thread. The destructor stops the listener before destroying that window.
 */
#include "ui/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "text.h"
#include "ui/services.h"

namespace ui {
namespace {

constexpr win::UINT kActivate = win::WM_APP + 0x7A03;
constexpr char kRequest[] = "activate\n";

// An abstract socket address: nothing in the file system to clean up after a
// crash. It is scoped like the named mutex that finds the running instance
// (the user's runtime folder), so that two sessions apart never answer each other.
socklen_t addressFor(const std::u16string& name, sockaddr_un& address) {
  // Zeroing keeps sun_path[0] as the NUL that marks an abstract address. The returned length
  // covers only the bytes used, with no trailing NUL, and an overlong id is cut to fit.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Sixteen hex digits plus the terminating NUL.
  char scope[17];
  (void)std::snprintf(scope, sizeof scope, "%016zx",
                      std::hash<std::string>{}(runtime != nullptr ? runtime : ""));
  std::string id =
      "quorvel-instance-" + std::to_string(::getuid()) + "-" + scope + "-" + detail::toUtf8(name);
  std::size_t length = std::min(id.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, id.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Each EINTR retry waits the full timeout again. Returns false on timeout or error.
bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

InstanceBeacon::InstanceBeacon() {
  _hwnd = win::CreateMessageWindow(
      [this](win::HWND, win::UINT message, win::WPARAM, win::LPARAM) -> win::LRESULT {
        return message == kActivate ? activateOnOwnThread() : 0;
      });
}

InstanceBeacon::~InstanceBeacon() {
  stop();
  win::DestroyWindow(_hwnd);
}

bool InstanceBeacon::listen(const std::u16string& messageName, win::HWND window) {
  // A beacon already listening, an empty name or a dead window all refuse.
  if (_listenFd >= 0 || messageName.empty() || !win::IsWindow(window)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  socklen_t length = addressFor(messageName, address);
  // The stop pipe is made only after the socket is bound and listening; on any failure the socket
  // is closed and nothing is kept.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
      ::pipe2(_stopPipe, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  _listenFd = fd;
  _name = messageName;
  _window = window;
  _listener = std::thread([this] { serve(); });
  return true;
}

void InstanceBeacon::stop() {
  if (_listenFd < 0) return;
  char stop = 1;
  // One byte wakes serve's poll. The thread is joined before the descriptors close, so it never
  // polls a closed one.
  [[maybe_unused]] auto written = ::write(_stopPipe[1], &stop, 1);
  _listener.join();
  ::close(_listenFd);
  ::close(_stopPipe[0]);
  ::close(_stopPipe[1]);
  _listenFd = -1;
  _stopPipe[0] = _stopPipe[1] = -1;
}

void InstanceBeacon::serve() {
  for (;;) {
    pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_stopPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over any waiting connection.
    if (fds[1].revents != 0) return;
    int client = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    char request[sizeof kRequest] = {};
    // A client gets one second to send exactly the request bytes in a single read; anything else
    // is answered "0".
    bool valid =
        waitReadable(client, 1000) &&
        ::recv(client, request, sizeof kRequest - 1, 0) == static_cast<ssize_t>(sizeof kRequest - 1) &&
        std::memcmp(request, kRequest, sizeof kRequest - 1) == 0;
    win::DWORD_PTR answer = 0;
    // The window is answered on its own thread; a hung thread means no.
    if (valid && !win::SendMessageTimeoutW(_hwnd, kActivate, 0, 0, win::SMTO_ABORTIFHUNG, 1000, &answer))
      answer = 0;
    const char* reply = answer != 0 ? "1\n" : "0\n";
    [[maybe_unused]] auto sent = ::send(client, reply, 2, MSG_NOSIGNAL);
    ::close(client);
  }
}

win::LRESULT InstanceBeacon::activateOnOwnThread() {
  win::UINT id = win::RegisterWindowMessageW(_name.c_str());
  if (id == 0 || !win::IsWindow(_window)) return 0;
  // The window must answer the registered message with that message's own id before it is brought
  // to front.
  if (static_cast<win::UINT>(win::SendMessageW(_window, id, 0, 0)) != id) return 0;
  return bringToFront(_window) ? 1 : 0;
}

bool InstanceBeacon::activateRunning(const std::u16string& messageName, win::DWORD timeoutMs) {
  if (messageName.empty()) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  socklen_t length = addressFor(messageName, address);
  bool activated = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1) &&
      waitReadable(fd, static_cast<int>(timeoutMs))) {
    char reply[2] = {};
    // Only a leading '1' counts as activated; no instance, a closed connection or a timeout all
    // give false.
    activated = ::recv(fd, reply, 2, 0) >= 1 && reply[0] == '1';
  }
  ::close(fd);
  return activated;
}

}  // namespace ui
