// The syslog output: destinations from SysLogHost, connected on the writer's
// passes, one message per event with an RFC 3164 priority.
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kvn/debug_logger.h"

namespace kvn {
namespace {

// This is the longest message in bytes before a stream's '\n'. snprintf gets 510 bytes, so
// anything past 509 is cut.
constexpr std::size_t kLongestMessage = 509;

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

struct Octets {
  int a, b, c, d;
};

Octets octetsOf(const win::SOCKADDR_IN& address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
  // s_addr is in network order, so its first byte is the first dotted octet.
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

}  // namespace

// Parses comma-separated "host[:port][/tcp]" entries. Example: "a:601/tcp,b" gives a on port 601
// over TCP and b on port 514. The port digits stop at the first non-digit, and any suffix other
// than "/tcp" (in any case) is ignored. Port 70000 is cut to 16 bits, which gives 4464.
std::vector<SyslogDestination> parseSyslogHosts(std::string_view value) {
  std::vector<SyslogDestination> list;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view entry = value.substr(0, comma);
    // Without a comma this is the last entry.
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);

    SyslogDestination destination;
    const std::size_t colon = entry.find(':');
    destination.host = std::string(entry.substr(0, colon));
    unsigned long port = 514;
    if (colon != std::string_view::npos) {
      const std::string_view rest = entry.substr(colon + 1);
      // "host:" with no digits gives port 0.
      port = 0;
      std::size_t i = 0;
      for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
        port = port * 10 + static_cast<unsigned long>(rest[i] - '0');
      if (equalsNoCase(rest.substr(i), "/tcp")) {
        destination.socketType = SOCK_STREAM;
        destination.protocol = IPPROTO_TCP;
      }
    }
    destination.address.sin_family = AF_INET;
    destination.address.sin_port = htons(static_cast<std::uint16_t>(port));
    list.push_back(std::move(destination));
  }
  return list;
}

void DebugLogger::OpenSyslog() {
  // Runs once until CloseSyslog resets _winsockStarted, and asks for Winsock 1.1.
  if (!_settings.sysLogEnabled || _winsockStarted || _settings.sysLogHost.empty()) return;
  win::WSADATA data;
  if (win::WSAStartup(win::MAKEWORD(1, 1), &data) != 0) return;
  _localHost = "LocalHost";
  char name[257] = {};
  // gethostname is limited to 256 bytes, so the zeroed 257th byte keeps the name terminated.
  if (win::gethostname(name, 256) == 0 && name[0] != '\0') _localHost = name;
  _destinations = parseSyslogHosts(_settings.sysLogHost);
  _winsockStarted = true;
}

void DebugLogger::ConnectSyslog() {
  if (!_winsockStarted) return;
  // On each pass, a destination without a socket is resolved and gets one, then any destination
  // not connected tries to connect.
  for (SyslogDestination& d : _destinations) {
    if (d.socket == win::INVALID_SOCKET) {
      // A dotted address is tried first and a host-name lookup only after that.
      unsigned long address = win::inet_addr(d.host.c_str());
      bool ok = true;
      if (address == win::INADDR_NONE_VALUE) {
        const win::HOSTENT* entry = win::gethostbyname(d.host.c_str());
        if (entry != nullptr && entry->h_addr_list[0] != nullptr)
          std::memcpy(&address, entry->h_addr_list[0], sizeof(::in_addr));
        else
          ok = false;
      }
      win::SOCKET s = win::INVALID_SOCKET;
      if (ok) s = win::socket(AF_INET, d.socketType, d.protocol);
      if (s == win::INVALID_SOCKET) {
        const int error = win::WSAGetLastError();
        // An error is reported only when it differs from the last one, so a failure repeated on
        // every pass is logged once.
        if (error != d.lastError) {
          d.lastError = error;
          report(4, "[DIAG] EVENT=Error_connecting_to_Syslog, ERROR=%d, EVENTMSG=\"Error connecting to %s\"",
                 error, d.host.c_str());
        }
        continue;
      }
      d.address.sin_addr.s_addr = static_cast<in_addr_t>(address);
      d.socket = s;
    }
    if (d.state != 1) {
      const Octets o = octetsOf(d.address);
      // A successful connect moves the destination to state 1, which SendSyslog requires.
      if (win::connect(d.socket, reinterpret_cast<const win::SOCKADDR*>(&d.address), sizeof d.address) == 0) {
        report(4, "[DIAG] EVENT=Syslog_connected, EVENTMSG=\"Connected to %d.%d.%d.%d\"", o.a, o.b, o.c, o.d);
        d.lastError = 0;
        d.state = 1;
        if (!_settings.blockingSyslog) {
          // Non-blocking unless blockingSyslog is set, so a send can fail with WSAEWOULDBLOCK.
          unsigned long on = 1;
          win::ioctlsocket(d.socket, FIONBIO, &on);
        }
      } else {
        const int error = win::WSAGetLastError();
        if (d.state == -1)
          report(4, "[DIAG] EVENT=Syslog_disconnected, ERROR=%d, EVENTMSG=\"Connect failed to %d.%d.%d.%d\"",
                 error, o.a, o.b, o.c, o.d);
        d.lastError = error;
        // A failed connect closes the socket, so the next pass creates a new one.
        win::closesocket(d.socket);
        d.socket = win::INVALID_SOCKET;
        d.state = 0;
      }
    }
  }
}

void DebugLogger::SendSyslog(const std::tm& time, win::DWORD threadId, std::int32_t level,
                             std::string_view text, std::uint32_t code) {
  if (!_settings.sysLogEnabled || (level > _settings.sysLogLevel && level != 5)) return;
  // Example: level 3 with facility 16 gives priority 21, shown as "<21>".
  const int pri = static_cast<int>(static_cast<win::DWORD>(level + 2) | _settings.sysLogFacility);
  const std::uint32_t sequence = _sequence;
  // The sequence wraps from 9999 back to 0.
  _sequence = _sequence + 1 > 9999 ? 0 : _sequence + 1;
  const std::string tag = syslogTag();
  const int textLength = static_cast<int>(text.size());
  char message[kLongestMessage + 2];  // the cut message, its '\n' and the zero
  int n;
  if (_settings.addSyslogHeader) {
    char stamp[32];
    (void)std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &time);
    // The snprintf limit leaves room for the '\n' and a zero after a cut message.
    n = std::snprintf(message, kLongestMessage + 1, "<%d>%s %s %s {0x%X} %04d: (#%05lu) %.*s", pri, stamp,
                      _localHost.c_str(), tag.c_str(), static_cast<unsigned>(threadId),
                      static_cast<int>(sequence), static_cast<unsigned long>(shownCode(level, code)),
                      textLength, text.data());
  } else {
    n = std::snprintf(message, kLongestMessage + 1, "<%d> %s {0x%X} %04d: (#%05lu) %.*s", pri, tag.c_str(),
                      static_cast<unsigned>(threadId), static_cast<int>(sequence),
                      static_cast<unsigned long>(shownCode(level, code)), textLength, text.data());
  }
  if (n < 0) return;
  // n is the untruncated length, so it is clamped to what the buffer holds.
  const std::size_t length =
      static_cast<std::size_t>(n) > kLongestMessage ? kLongestMessage : static_cast<std::size_t>(n);

  for (SyslogDestination& d : _destinations) {
    if (d.socket == win::INVALID_SOCKET || d.state != 1) continue;
    std::size_t size = length;
    // TCP destinations get a '\n' after each message to mark where it ends. The next line restores
    // the zero so later destinations send the message without it.
    if (d.socketType == SOCK_STREAM) message[size++] = '\n';
    const int sent = win::send(d.socket, message, static_cast<int>(size), 0);
    message[length] = '\0';
    // Any positive count counts as sent, even a partial send.
    if (sent >= 1) continue;
    const int error = win::WSAGetLastError();
    d.lastError = error;
    if (error == win::WSAEWOULDBLOCK) continue;  // lost for this destination only
    const Octets o = octetsOf(d.address);
    report(4, "[DIAG] EVENT=Syslog_disconnected, ERROR=%d, EVENTMSG=\"Connection lost to %d.%d.%d.%d\"",
           error, o.a, o.b, o.c, o.d);
    win::closesocket(d.socket);
    d.socket = win::INVALID_SOCKET;
    d.state = 0;
  }
}

// Closes every socket and stops Winsock, so OpenSyslog can run again. _destinations stays as it is
// until OpenSyslog parses the host list again.
void DebugLogger::CloseSyslog() {
  if (!_winsockStarted) return;
  for (SyslogDestination& d : _destinations) {
    if (d.socket != win::INVALID_SOCKET) win::closesocket(d.socket);
    d.lastError = 0;
    d.socket = win::INVALID_SOCKET;
    d.state = 0;
  }
  win::WSACleanup();
  _winsockStarted = false;
}

}  // namespace kvn
