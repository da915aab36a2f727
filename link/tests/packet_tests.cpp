/*
 * Unit tests for the request packet builder and the state-name lookup: a packet is the command
 * byte, a length head, the data and a 0x00 end byte, and commands 1 and 2 must leave only lengths
 * in the log.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "IoctlPacket.h"
#include "LinkServer.h"

namespace qvlink {
namespace {

using Bytes = std::vector<unsigned char>;

TEST(LinkPacket, LengthsTakeOneToFiveBytes) {
  // The head holds the length in 7-bit groups, most significant first, with the top bit set on
  // every byte but the last: 16384 is 1*128*128, so 0x81 0x80 0x00.
  const std::pair<int, Bytes> cases[] = {
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
  };
  for (const auto& [length, head] : cases) {
    Bytes data(static_cast<std::size_t>(length), 0x11);
    Bytes packet = createIoctlSendPacket(3, data.data(), length);
    // Command byte, head, data and end byte; nothing else.
    ASSERT_EQ(packet.size(), 1 + head.size() + data.size() + 1) << length;
    EXPECT_EQ(Bytes(packet.begin() + 1, packet.begin() + 1 + static_cast<long>(head.size())), head) << length;
    EXPECT_EQ(packet.back(), 0x00);
  }
}

TEST(LinkPacket, CommandLengthDataAndEndByte) {
  EXPECT_EQ(createIoctlSendPacket(5, nullptr, 0), (Bytes{0x05, 0x00, 0x00}));
  const unsigned char data[] = {0xAA, 0xBB};
  EXPECT_EQ(createIoctlSendPacket(3, data, 2), (Bytes{0x03, 0x02, 0xAA, 0xBB, 0x00}));
}

TEST(LinkPacket, PasswordAndKeyRequestsAreLoggedByLengthOnly) {
  const unsigned char secret[] = {0xDE, 0xAD, 0xBE, 0xEF};
  // For commands 1 and 2 the data bytes never appear in the log, though lengths do: 4 data bytes
  // give 1 + 1 + 4 + 1 = 7.
  for (unsigned char command : {1, 2}) {
    qvlog::testing::clearLog();
    (void)createIoctlSendPacket(command, secret, 4);
    EXPECT_FALSE(qvlog::testing::logContains("deadbeef")) << int(command);
    EXPECT_TRUE(qvlog::testing::logContains("desktopDataLength: 4"));
    EXPECT_TRUE(qvlog::testing::logContains("sendPacketLength: 7"));
  }
  qvlog::testing::clearLog();
  (void)createIoctlSendPacket(3, secret, 4);
  EXPECT_TRUE(qvlog::testing::logContains(
      "4 LM_0421\tStart of LINK_SERVER::createIoctlSendPacket.\tdesktopData: deadbeef"));
  EXPECT_TRUE(qvlog::testing::logContains("sendPacket: 0304deadbeef00\tsendPacketLength: 7"));
}

TEST(LinkStateNames, ByGroupAndValue) {
  EXPECT_STREQ(stateName("OS", OS_STOPPING), "OS_STOPPING");
  EXPECT_STREQ(stateName("PS", PS_IOCTL), "PS_IOCTL");
  EXPECT_STREQ(stateName("PS", PS_RECEIVING), "PS_RECEIVING");
  // Out-of-range values, unknown groups and a null group all give an empty name rather than
  // failing.
  EXPECT_STREQ(stateName("OS", 4), "");
  EXPECT_STREQ(stateName("PS", -1), "");
  EXPECT_STREQ(stateName("XX", 0), "");
  EXPECT_STREQ(stateName(nullptr, 0), "");
}

}  // namespace
}  // namespace qvlink
