/*
 * Provides Winsock calls on top of POSIX sockets. A start-up count guarded by a mutex gates every
 * call except inet_addr, and the last error is kept per thread. Each socket call checks the start
 * state, turns the SOCKET into its descriptor, calls the POSIX function (retrying on EINTR for
 * connect and send), and on failure maps errno to a WSA code that WSAGetLastError reads back.
 */
#include "win/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace win {
namespace {

// Per thread, so one thread's failure does not overwrite another thread's WSAGetLastError.
thread_local int t_lastError = 0;

std::mutex g_startLock;
int g_startCount = 0;

bool started() {
  std::lock_guard<std::mutex> guard(g_startLock);
  return g_startCount > 0;
}

// Any errno not listed here falls back to WSAEINVAL. EPIPE is reported as WSAECONNRESET, and EBADF
// as WSAENOTSOCK.
int wsaErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAENOTSOCK;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS:  // a pending non-blocking connect, as Windows reports it
      return WSAEWOULDBLOCK;
    case EALREADY:
      return WSAEALREADY;
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EDESTADDRREQ:
      return WSAEDESTADDRREQ;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EPROTONOSUPPORT:
      return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
      return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
      return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EISCONN:
      return WSAEISCONN;
    case ENOTCONN:
      return WSAENOTCONN;
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      return WSAEINVAL;
  }
}

// Reads errno as it stands, so it must be called straight after the failing POSIX call, before
// anything else can change errno.
int failFromErrno() {
  t_lastError = wsaErrorFromErrno(errno);
  return SOCKET_ERROR;
}

// Socket values are the descriptors; anything outside int range is no socket.
bool toDescriptor(SOCKET s, int* fd) {
  // INVALID_SOCKET, and any value above INT_MAX, cannot be a descriptor.
  if (s == INVALID_SOCKET || s > static_cast<SOCKET>(0x7FFFFFFF)) {
    t_lastError = WSAENOTSOCK;
    return false;
  }
  *fd = static_cast<int>(s);
  return true;
}

bool requireStarted() {
  if (started()) return true;
  t_lastError = WSANOTINITIALISED;
  return false;
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
  // MAKEWORD puts the major version in the low byte; for example MAKEWORD(1, 0) gives major 1,
  // minor 0, which is rejected. A rejected or faulted start-up is not counted and does not set the
  // last error.
  const int major = versionRequested & 0xFF;
  const int minor = (versionRequested >> 8) & 0xFF;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (data == nullptr) return WSAEFAULT;
  const WORD highest = MAKEWORD(2, 2);
  *data = WSADATA{};
  // A request above 2.2 is capped at 2.2; for example MAKEWORD(3, 0) gives a wVersion of 2.2.
  data->wVersion = major > 2 || (major == 2 && minor > 2) ? highest : versionRequested;
  data->wHighVersion = highest;
  std::strcpy(data->szDescription, "BSD sockets");
  std::strcpy(data->szSystemStatus, "Running");
  std::lock_guard<std::mutex> guard(g_startLock);
  ++g_startCount;
  return 0;
}

// Each success undoes one successful WSAStartup; calls start failing with WSANOTINITIALISED once
// the count reaches 0.
int WSACleanup() {
  std::lock_guard<std::mutex> guard(g_startLock);
  if (g_startCount == 0) {
    t_lastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  --g_startCount;
  return 0;
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int error) { t_lastError = error; }

SOCKET socket(int family, int type, int protocol) {
  if (!requireStarted()) return INVALID_SOCKET;
  // SOCK_CLOEXEC is added so that the descriptor is not inherited by programs started with exec.
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    failFromErrno();
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  int fd = -1;
  if (!requireStarted() || !toDescriptor(s, &fd)) return SOCKET_ERROR;
  return ::close(fd) == 0 ? 0 : failFromErrno();
}

int connect(SOCKET s, const SOCKADDR* address, int length) {
  int fd = -1;
  if (!requireStarted() || !toDescriptor(s, &fd)) return SOCKET_ERROR;
  if (address == nullptr || length < 0) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  int rc;
  do {
    rc = ::connect(fd, address, static_cast<socklen_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : failFromErrno();
}

int send(SOCKET s, const char* data, int length, int flags) {
  int fd = -1;
  if (!requireStarted() || !toDescriptor(s, &fd)) return SOCKET_ERROR;
  // A zero-length send with null data is allowed.
  if (length < 0 || (data == nullptr && length > 0)) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE failure, reported as
    // WSAECONNRESET, instead of raising SIGPIPE.
    sent = ::send(fd, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? failFromErrno() : static_cast<int>(sent);
}

int ioctlsocket(SOCKET s, long command, unsigned long* argument) {
  int fd = -1;
  if (!requireStarted() || !toDescriptor(s, &fd)) return SOCKET_ERROR;
  if (command != static_cast<long>(FIONBIO) || argument == nullptr) {
    t_lastError = WSAEINVAL;
    return SOCKET_ERROR;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return failFromErrno();
  // A nonzero argument sets O_NONBLOCK and zero clears it; all other file status flags are kept.
  const int wanted = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, wanted) == 0 ? 0 : failFromErrno();
}

// Does not require WSAStartup. The result is in network byte order, and anything that is not a
// dotted quad gives INADDR_NONE_VALUE.
unsigned long inet_addr(const char* text) {
  ::in_addr address{};
  if (text == nullptr || ::inet_pton(AF_INET, text, &address) != 1) return INADDR_NONE_VALUE;
  return address.s_addr;
}

HOSTENT* gethostbyname(const char* name) {
  if (!requireStarted()) return nullptr;
  struct Storage {
    HOSTENT entry{};
    char name[256] = {};
    ::in_addr address{};
    char* addressList[2] = {};
    char* aliases[1] = {};
  };
  // The storage is per thread, so each call overwrites the entry returned by the previous call on
  // the same thread.
  thread_local Storage storage;
  if (name == nullptr || *name == '\0') {
    t_lastError = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  ::addrinfo hints{};
  hints.ai_family = AF_INET;
  ::addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name, nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    t_lastError = rc == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
    return nullptr;
  }
  // Only the first IPv4 address found is kept, so h_addr_list always has one entry.
  storage.address = reinterpret_cast<const ::sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  // At most 255 characters are copied, and the last byte, zeroed when the storage was created, is
  // never written, so the name stays terminated.
  std::strncpy(storage.name, name, sizeof storage.name - 1);
  storage.addressList[0] = reinterpret_cast<char*>(&storage.address);
  storage.addressList[1] = nullptr;
  storage.aliases[0] = nullptr;
  storage.entry.h_name = storage.name;
  storage.entry.h_aliases = storage.aliases;
  storage.entry.h_addrtype = AF_INET;
  storage.entry.h_length = sizeof(::in_addr);
  storage.entry.h_addr_list = storage.addressList;
  return &storage.entry;
}

int gethostname(char* name, int length) {
  if (!requireStarted()) return SOCKET_ERROR;
  if (name == nullptr || length <= 0) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (::gethostname(name, static_cast<size_t>(length)) != 0) return failFromErrno();
  // Terminates the name even when the host name was cut short to fit the buffer.
  name[length - 1] = '\0';
  return 0;
}

}  // namespace win
