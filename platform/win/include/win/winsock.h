// The Winsock 1.1 calls the diagnostic log channel's syslog output makes,
// over BSD sockets.
//
// Address families, socket types and protocol numbers have the same values on
// Windows and Linux, so the POSIX constants (AF_INET, SOCK_DGRAM, SOCK_STREAM,
// IPPROTO_TCP, ...) serve as they are. What differs is wrapped here: socket
// values, the error codes (WSAGetLastError reports Windows codes), the need
// for WSAStartup, closesocket/ioctlsocket, and send never raising SIGPIPE.
// htons/ntohs and friends are the POSIX ones.
#pragma once

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>

#include "win/types.h"

namespace win {

static_assert(AF_INET == 2 && SOCK_STREAM == 1 && SOCK_DGRAM == 2 && IPPROTO_TCP == 6 && IPPROTO_UDP == 17);

using SOCKET = std::uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;
inline constexpr unsigned long INADDR_NONE_VALUE = 0xFFFFFFFFu;

// Windows Sockets error codes.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

struct WSADATA {
  WORD wVersion = 0;
  WORD wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
  unsigned short iMaxSockets = 0;
  unsigned short iMaxUdpDg = 0;
  char* lpVendorInfo = nullptr;
};

// Same layout as the BSD structure: family, port and address in network
// byte order.
using SOCKADDR = ::sockaddr;
using SOCKADDR_IN = ::sockaddr_in;

struct HOSTENT {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

// Versions 1.1 to 2.2 are accepted; each successful call needs a WSACleanup.
// Returns 0 or WSAVERNOTSUPPORTED.
int WSAStartup(WORD versionRequested, WSADATA* data);
// Returns 0, or SOCKET_ERROR with WSANOTINITIALISED when not started.
int WSACleanup();
// The calling thread's last Windows Sockets error.
int WSAGetLastError();
void WSASetLastError(int error);

// Each call below fails with WSANOTINITIALISED before WSAStartup.
SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET s);
// Waits for the connection on blocking sockets.
int connect(SOCKET s, const SOCKADDR* address, int length);
// Returns the bytes sent, or SOCKET_ERROR (WSAEWOULDBLOCK on a full
// non-blocking socket, WSAECONNRESET when the peer went away).
int send(SOCKET s, const char* data, int length, int flags);
// Only FIONBIO: *argument non-zero makes the socket non-blocking.
int ioctlsocket(SOCKET s, long command, unsigned long* argument);
// Dotted IPv4 address to network byte order; INADDR_NONE_VALUE when the text
// is not one.
unsigned long inet_addr(const char* text);
// IPv4 name resolution. The result lives in per-thread storage until the
// thread's next call; nullptr with WSAHOST_NOT_FOUND (or WSATRY_AGAIN).
HOSTENT* gethostbyname(const char* name);
int gethostname(char* name, int length);

}  // namespace win
