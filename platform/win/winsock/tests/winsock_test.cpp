/*
 * Tests the Winsock layer in win:: against real loopback sockets. The tests cover start-up
 * counting, address parsing and name lookup, UDP sending, and the Windows error codes for refused
 * connections, reset connections and full non-blocking sends. Apart from the lifecycle test, each
 * test runs between a WSAStartup(1.1) and a WSACleanup done by the fixture.
 */
#include "win/winsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using namespace win;

class Winsock : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  }
  void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }
};

// A loopback listener of our own, bound to an ephemeral port.
struct Listener {
  // A POSIX descriptor, so it is closed with ::close rather than closesocket.
  int fd = -1;
  sockaddr_in address{};
  explicit Listener(int type) {
    fd = ::socket(AF_INET, type, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed apart from family and host, so port 0 lets bind pick a free port;
    // getsockname then reads back the port that was chosen.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (type == SOCK_STREAM) ::listen(fd, 4);
  }
  ~Listener() { ::close(fd); }
};

// Two successful startups followed by one cleanup leave the library started, and the second
// cleanup stops it. Version 1.0 is rejected without being counted.
TEST(WinsockLifecycle, CallsFailUntilStartedAndCleanupIsCounted) {
  EXPECT_EQ(win::socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
  const SOCKET s = win::socket(AF_INET, SOCK_DGRAM, 0);  // still started once
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(win::socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
}

TEST_F(Winsock, AddressesAndNames) {
  EXPECT_EQ(win::inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
  // Only numeric dotted quads are accepted; "localhost" is not resolved and "1.2.3" is rejected
  // for having three parts.
  EXPECT_EQ(win::inet_addr("localhost"), INADDR_NONE_VALUE);
  EXPECT_EQ(win::inet_addr("1.2.3"), INADDR_NONE_VALUE);
  HOSTENT* entry = win::gethostbyname("127.0.0.1");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->h_addrtype, AF_INET);
  EXPECT_EQ(reinterpret_cast<in_addr*>(entry->h_addr_list[0])->s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(win::gethostbyname(""), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  char name[256];
  EXPECT_EQ(win::gethostname(name, sizeof name), 0);
  EXPECT_GT(std::string(name).size(), 0u);
}

TEST_F(Winsock, UdpDatagramReachesLoopbackListener) {
  Listener listener(SOCK_DGRAM);
  const SOCKET s = win::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(win::connect(s, reinterpret_cast<SOCKADDR*>(&listener.address), sizeof listener.address), 0);
  EXPECT_EQ(win::send(s, "hello", 5, 0), 5);
  char buffer[16] = {};
  EXPECT_EQ(::recv(listener.fd, buffer, sizeof buffer, 0), 5);
  EXPECT_STREQ(buffer, "hello");
  closesocket(s);
}

// Destroying the listener closes its port before the connect, so the connect is refused.
TEST_F(Winsock, TcpRefusedAndResetGiveWindowsCodes) {
  sockaddr_in closedPort{};
  {
    Listener gone(SOCK_STREAM);
    closedPort = gone.address;
  }
  SOCKET s = win::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(win::connect(s, reinterpret_cast<SOCKADDR*>(&closedPort), sizeof closedPort), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(s);

  Listener listener(SOCK_STREAM);
  s = win::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(win::connect(s, reinterpret_cast<SOCKADDR*>(&listener.address), sizeof listener.address), 0);
  const int peer = ::accept(listener.fd, nullptr, nullptr);
  // SO_LINGER with a zero timeout makes close send a reset instead of a normal shutdown.
  linger abort{1, 0};  // close with a reset
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(peer);
  int result = 0;
  // The first sends may succeed before the reset arrives, so send is repeated until it fails; the
  // cap of 100 keeps the loop finite.
  for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) result = win::send(s, "x", 1, 0);
  EXPECT_EQ(result, SOCKET_ERROR);  // and no SIGPIPE
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(s);
}

TEST_F(Winsock, NonBlockingSendOnFullSocketWouldBlock) {
  Listener listener(SOCK_STREAM);
  const SOCKET s = win::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(win::connect(s, reinterpret_cast<SOCKADDR*>(&listener.address), sizeof listener.address), 0);
  const int peer = ::accept(listener.fd, nullptr, nullptr);  // never reads
  unsigned long on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  // The peer never reads, so the 64 KiB blocks fill both socket buffers until a non-blocking send
  // fails.
  std::string block(65536, 'x');
  int result = 0;
  for (int i = 0; i < 10000 && result != SOCKET_ERROR; ++i)
    result = win::send(s, block.data(), static_cast<int>(block.size()), 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // 42 is simply a command other than FIONBIO, and every such command fails with WSAEINVAL.
  EXPECT_EQ(ioctlsocket(s, 42, &on), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  ::close(peer);
  closesocket(s);
}

}  // namespace
