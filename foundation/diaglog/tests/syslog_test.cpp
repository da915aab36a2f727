/*
 * Tests the logger's syslog output against local UDP and TCP listeners. It covers host list
 * parsing, message format, sequence numbers, cutting, connection loss and reconnection, and
 * failure reports that appear only once. Listener binds a loopback socket on a system-chosen port
 * and reads what arrives. SyslogTest turns syslog on in the logger's settings and opens it, then
 * calls ConnectSyslog and SendSyslog directly and reads connection events back through
 * queuedTexts.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "diag_fixture.h"

namespace {

using diagtest::DiagTest;

// A syslog server of our own on 127.0.0.1.
class Listener {
 public:
  // Port 0 lets the system choose; the chosen port is read back so the logger can be pointed at
  // it.
  explicit Listener(int type) : _type(type) {
    _fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    if (type == SOCK_STREAM) ::listen(_fd, 4);
  }
  ~Listener() {
    dropPeer();
    ::close(_fd);
  }
  [[nodiscard]] int port() const { return _port; }
  [[nodiscard]] std::string host(const char* suffix = "") const {
    return "127.0.0.1:" + std::to_string(_port) + suffix;
  }
  void accept() { _peer = ::accept(_fd, nullptr, nullptr); }
  // Closes the accepted connection with a reset.
  void dropPeer() {
    if (_peer < 0) return;
    // Linger on with a zero timeout makes close reset the connection instead of ending it in
    // order.
    linger abort{1, 0};
    ::setsockopt(_peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(_peer);
    _peer = -1;
  }
  // One datagram, or what a stream has up to its next '\n' (included).
  std::string receive() {
    const int fd = _type == SOCK_DGRAM ? _fd : _peer;
    pollfd ready{fd, POLLIN, 0};
    // Waits up to 10 seconds and returns the marker "<nothing>" if nothing arrives.
    if (::poll(&ready, 1, 10000) != 1) return "<nothing>";
    char buffer[2048];
    if (_type == SOCK_DGRAM) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    std::string text;
    char c = 0;
    while (c != '\n' && ::recv(fd, &c, 1, 0) == 1) text += c;
    return text;
  }
  [[nodiscard]] bool pending() {
    pollfd ready{_type == SOCK_DGRAM ? _fd : _peer, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }

 private:
  int _type;
  int _fd = -1;
  int _peer = -1;
  int _port = 0;
};

class SyslogTest : public DiagTest {
 protected:
  void open(const std::string& hosts) {
    auto& s = logger->settings();
    s.sysLogEnabled = true;
    s.sysLogHost = hosts;
    s.debugLogIdent = "Diag";
    logger->OpenSyslog();
    ASSERT_TRUE(logger->syslogStarted());
  }
  // Sends with a fixed broken-down time and, unless another is given, thread 0x1A4, so the
  // expected texts never vary.
  void send(int level, const std::string& text, unsigned code = 0, win::DWORD thread = 0x1A4) {
    std::tm time{};
    time.tm_year = 124;
    time.tm_mon = 2;
    time.tm_mday = 1;
    time.tm_hour = 9;
    time.tm_min = 8;
    time.tm_sec = 7;
    logger->SendSyslog(time, thread, level, text, code);
  }
};

TEST(SyslogHostsTest, ParsesDestinations) {
  struct Case {
    const char* value;
    std::vector<std::tuple<std::string, int, bool>> expected;  // host, port, tcp
  };
  // An entry without a port gets 514 and UDP, and the protocol suffix matches in either case. A
  // port above 65535 keeps only its low 16 bits (70000 becomes 4464). Empty entries inside the
  // list stay, while a trailing one is dropped.
  const Case cases[] = {
      {"loghost", {{"loghost", 514, false}}},
      {"10.0.0.1:1514/TCP", {{"10.0.0.1", 1514, true}}},
      {"10.0.0.1:1514/udp", {{"10.0.0.1", 1514, false}}},
      {"a:70000/tcp,b", {{"a", 70000 & 0xFFFF, true}, {"b", 514, false}}},
      {"a,,b,", {{"a", 514, false}, {"", 514, false}, {"b", 514, false}}},
  };
  for (const Case& c : cases) {
    const auto list = kvn::parseSyslogHosts(c.value);
    ASSERT_EQ(list.size(), c.expected.size()) << c.value;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& [host, port, tcp] = c.expected[i];
      EXPECT_EQ(list[i].host, host) << c.value;
      EXPECT_EQ(ntohs(list[i].address.sin_port), port) << c.value;
      EXPECT_EQ(list[i].socketType, tcp ? SOCK_STREAM : SOCK_DGRAM) << c.value;
      EXPECT_EQ(list[i].protocol, tcp ? IPPROTO_TCP : 0) << c.value;
      // Every parsed destination starts in state -1.
      EXPECT_EQ(list[i].state, -1);
    }
  }
}

TEST_F(SyslogTest, UdpMessagesPriorityHeaderSequenceAndLength) {
  Listener server(SOCK_DGRAM);  // UDP "connects" with nobody listening too
  open(server.host());
  logger->settings().addSyslogHeader = false;
  logger->ConnectSyslog();
  EXPECT_EQ(queuedTexts(),
            std::vector<std::string>{"[DIAG] EVENT=Syslog_connected, EVENTMSG=\"Connected to 127.0.0.1\""});

  logger->setSyslogSequence(7);
  send(1, "disk full");
  // Priority is facility plus level plus 2 (0 + 1 + 2 = 3), and the bracketed number is the level
  // times 10000 when no code is given.
  EXPECT_EQ(server.receive(), "<3> Diag {0x1A4} 0007: (#10000) disk full");
  logger->settings().sysLogFacility = 8;  // user
  send(3, "coded", 65539, 0x2B);
  // Facility 8 and level 3 give 13, code 65539 shows as 00003 (its low 16 bits), and the sequence
  // has moved on to 8.
  EXPECT_EQ(server.receive(), "<13> Diag {0x2B} 0008: (#00003) coded");

  logger->settings().addSyslogHeader = true;
  logger->setSyslogSequence(9999);
  send(5, "always");
  char host[256] = {};
  ::gethostname(host, sizeof host);
  // With the header on, the priority is followed directly by the time and host name, with no space
  // between them.
  EXPECT_EQ(server.receive(),
            std::string("<15>Mar 01 09:08:07 ") + host + " Diag {0x1A4} 9999: (#50000) always");
  // After 9999 the sequence wraps to 0.
  EXPECT_EQ(logger->syslogSequence(), 0u);

  send(4, "filtered out");  // SysLogLevel 3
  // A filtered message is not sent and uses no sequence number, while level 5 above passed under
  // the same setting.
  EXPECT_FALSE(server.pending());
  EXPECT_EQ(logger->syslogSequence(), 0u);

  logger->settings().addSyslogHeader = false;
  send(3, std::string(600, 'y'));
  // 600 characters of text come out as 509 bytes in all.
  EXPECT_EQ(server.receive().size(), 509u);
}

TEST_F(SyslogTest, TcpConnectsSendsLinesAndReconnectsAfterALostConnection) {
  Listener server(SOCK_STREAM);
  open(server.host("/tcp"));
  logger->settings().addSyslogHeader = false;
  logger->ConnectSyslog();
  server.accept();
  queuedTexts();
  send(3, "over tcp");
  EXPECT_EQ(server.receive(), "<5> Diag {0x1A4} 0000: (#30000) over tcp\n");
  send(3, std::string(600, 'z'));
  EXPECT_EQ(server.receive().size(), 510u);  // cut to 509, then the line end

  server.dropPeer();
  // After the reset, sends keep failing until the logger notices the loss; up to 100 tries are
  // allowed before the state is checked.
  for (int i = 0; i < 100 && logger->syslogDestinations()[0].state == 1; ++i) send(3, "into the void");
  ASSERT_EQ(logger->syslogDestinations()[0].state, 0);
  EXPECT_EQ(logger->syslogDestinations()[0].socket, win::INVALID_SOCKET);
  const auto lost = queuedTexts();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0],
            "[DIAG] EVENT=Syslog_disconnected, ERROR=10054, EVENTMSG=\"Connection lost to 127.0.0.1\"");

  logger->ConnectSyslog();  // the next pass reconnects
  server.accept();
  EXPECT_EQ(logger->syslogDestinations()[0].state, 1);
  send(3, "back again");
  EXPECT_NE(server.receive().find("back again\n"), std::string::npos);
  logger->CloseSyslog();
  EXPECT_FALSE(logger->syslogStarted());
}

TEST_F(SyslogTest, FailuresAreReportedOnce) {
  int closedPort = 0;
  {
    Listener gone(SOCK_STREAM);
    closedPort = gone.port();
  }
  // The trailing comma is dropped and the empty entry kept, which leaves two destinations: a
  // closed TCP port and an empty host.
  open("127.0.0.1:" + std::to_string(closedPort) + "/tcp,,");
  logger->ConnectSyslog();
  logger->ConnectSyslog();
  logger->ConnectSyslog();
  // Three connection passes yield one report per destination, not three.
  EXPECT_EQ(queuedTexts(),
            (std::vector<std::string>{
                "[DIAG] EVENT=Syslog_disconnected, ERROR=10061, EVENTMSG=\"Connect failed to 127.0.0.1\"",
                "[DIAG] EVENT=Error_connecting_to_Syslog, ERROR=11001, EVENTMSG=\"Error connecting to \""}));
  EXPECT_EQ(logger->syslogDestinations()[0].lastError, 10061);
  send(3, "nowhere to go");  // counted all the same
  EXPECT_EQ(logger->syslogSequence(), 1u);
}

}  // namespace
