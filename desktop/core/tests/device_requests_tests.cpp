/*
 * Tests the byte forms of device requests: the connect request with its optional time stamp and
 * UTF-16 password, and the begin-bulk-load request with its routing text converted to
 * Windows-1252. It also tests the UID and calendar tree encoders, driven by a stub server table,
 * and the callback that copies desktop data into a ByteBlock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CapturedLog.h"
#include "kvn/device_books.h"
#include "qvconfig/device_requests.h"
#include "win/clock.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace qvconfig {
namespace {

using Bytes = std::vector<std::uint8_t>;

// With no password and no stamp, only the 0x10 byte is sent and stamp stays empty. A stamp goes
// big-endian under tag 0x10 with length 4, after a length byte. A password adds tag 0x20 with its
// UTF-16LE bytes, which raises that length from 6 to 12. A given stamp is not changed.
TEST(ConnectRequest, Encodings) {
  std::optional<std::uint32_t> stamp;
  EXPECT_EQ(buildConnectRequest(nullptr, stamp).bytes(), Bytes{0x10});
  EXPECT_FALSE(stamp.has_value());

  stamp = 0x01020304;
  EXPECT_EQ(buildConnectRequest(nullptr, stamp).bytes(), (Bytes{0x10, 0x06, 0x10, 0x04, 1, 2, 3, 4}));
  EXPECT_EQ(buildConnectRequest(u"ab", stamp).bytes(),
            (Bytes{0x10, 0x0C, 0x10, 0x04, 1, 2, 3, 4, 0x20, 0x04, 0x61, 0x00, 0x62, 0x00}));
  EXPECT_EQ(*stamp, 0x01020304u);
}

// A password with no stamp makes the builder take the clock's time and store it in stamp; U+20AC
// comes out as AC 20.
TEST(ConnectRequest, PasswordWithoutStampTakesTheCurrentTime) {
  auto clock = std::make_shared<win::ManualClock>();
  win::ScopedClock scoped(clock);
  std::optional<std::uint32_t> stamp;
  const auto request = buildConnectRequest(u"\u20AC", stamp);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(*stamp, static_cast<std::uint32_t>(win::time64()));
  const std::uint32_t s = *stamp;
  EXPECT_EQ(request.bytes(), (Bytes{0x10, 0x0A, 0x10, 0x04, static_cast<std::uint8_t>(s >> 24),
                                    static_cast<std::uint8_t>(s >> 16), static_cast<std::uint8_t>(s >> 8),
                                    static_cast<std::uint8_t>(s), 0x20, 0x02, 0xAC, 0x20}));
}

// The inner length counts the NUL, and the outer length adds the two inner header bytes: "ab"
// gives 3 and 5, and the empty text gives 1 and 3.
TEST(BeginBulkLoadRequest, WrapsTheRoutingTextWithItsNul) {
  EXPECT_EQ(buildBeginBulkLoadRequest("ab"), (Bytes{0x10, 0x01, 0x05, 0x10, 0x03, 'a', 'b', 0x00}));
  EXPECT_EQ(buildBeginBulkLoadRequest(""), (Bytes{0x10, 0x01, 0x03, 0x10, 0x01, 0x00}));
}

// The routing text, in the ANSI code page, goes in the handheld's plain form
// (Windows-1252), as the service records carry it.
TEST(BeginBulkLoadRequest, TheRoutingTextInThePlainForm) {
  // Under a UTF-8 ANSI page the multi-byte input becomes 0xFC and '?'. Under Windows-1252 those
  // same single bytes pass through, so both cases give one result.
  const Bytes expected{0x10, 0x01, 0x06, 0x10, 0x04, 'a', 0xFC, '?', 0x00};
  {
    const win::testing::AnsiCodePagePin pin(win::CP_UTF8);
    EXPECT_EQ(buildBeginBulkLoadRequest("a\xC3\xBC\xD0\x96"), expected);
  }
  const win::testing::AnsiCodePagePin pin(win::CP_WINDOWS_1252);
  EXPECT_EQ(buildBeginBulkLoadRequest("a\xFC?"), expected);
}

// A server table stub with the two slots the encoders call.
struct StubServer {
  // These static members are shared by every test, so each test sets the ones it relies on before
  // use.
  static inline std::string routing = "user@example";
  static inline int blockResult = 0;
  static inline Bytes block;
  static inline int calls = 0;

  static int getRoutingInfo(kvn::TextCallback cb, void* ctx) { return cb(ctx, routing.c_str()); }
  // An empty block is handed out as null data with length 0; calls counts the requests.
  static int getNextCicalBlock(std::uint8_t** data, int* length, const kvn::DeviceCapabilities*,
                               kvn::CalendarUploadListener*) {
    ++calls;
    *data = block.empty() ? nullptr : block.data();
    *length = static_cast<int>(block.size());
    return blockResult;
  }
  static kvn::ServerCallTable table() {
    kvn::ServerCallTable t{};
    t.getRoutingInfo = &getRoutingInfo;
    t.getNextCicalBlock = &getNextCicalBlock;
    return t;
  }
};

// Copies the encoder's buffer; a null buffer gives an empty vector.
Bytes encoded(kvn::TREE_ENCODER& encoder) {
  int size = 0;
  const std::uint8_t* bytes = encoder.getBuffer(size);
  return bytes ? Bytes(bytes, bytes + size) : Bytes{};
}

// prepare() must put the server's routing text into the begin-bulk-load form and log it. A table
// with no getRoutingInfo slot makes prepare() fail.
TEST(TreeEncoderUID, AsksTheServerForTheRoutingText) {
  const auto table = StubServer::table();
  StubServer::routing = "ab";
  qvlog::testing::clearLog();
  TreeEncoderUID encoder(table);
  ASSERT_TRUE(encoder.prepare());
  EXPECT_EQ(encoded(encoder), buildBeginBulkLoadRequest("ab"));
  EXPECT_TRUE(qvlog::testing::logContains(
      "LM_0219\tSending 'begin bulk load' to device through ioctl. UID <==> encoded=ab"));

  kvn::ServerCallTable empty{};
  TreeEncoderUID missing(empty);
  EXPECT_FALSE(missing.prepare());
}

// The control book's sixth byte follows the server result. A result of 0 gives 0x02 with the block
// and more to come, 1 gives 0x01 with the last block, and 2 gives 0x01 with no block and no
// entries.
TEST(TreeEncoderCICAL, ControlBookThenBlockByServerResult) {
  struct Case {
    int serverResult;
    Bytes expected;
    bool last;
    bool entries;
  };
  const Bytes block = {0xC1, 0xC2};
  const Case cases[] = {
      {0, {0x10, 0x01, 0x04, 0x10, 0x01, 0x02, 0x00, 0xC1, 0xC2}, false, true},
      {1, {0x10, 0x01, 0x04, 0x10, 0x01, 0x01, 0x00, 0xC1, 0xC2}, true, true},
      {2, {0x10, 0x01, 0x04, 0x10, 0x01, 0x01, 0x00}, true, false},
  };
  const auto table = StubServer::table();
  DeviceCapabilitiesDataBook caps;
  for (const auto& c : cases) {
    StubServer::block = block;
    StubServer::blockResult = c.serverResult;
    TreeEncoderCICAL encoder(table, &caps, nullptr);
    EXPECT_EQ(encoder.prepareCicalLoadData(), kCicalLoadOk);
    EXPECT_EQ(encoded(encoder), c.expected) << c.serverResult;
    EXPECT_EQ(encoder.lastBlockSent(), c.last);
    EXPECT_EQ(encoder.hasEntries(), c.entries);
  }
}

// Results other than 0, 1 and 2 (a plug-in's error codes, a negative
// answer, a missing slot) fail the block instead of passing as "more" or
// as "no entries".
TEST(TreeEncoderCICAL, OtherServerResultsAreErrors) {
  const auto table = StubServer::table();
  DeviceCapabilitiesDataBook caps;
  StubServer::block = {0xC1};
  for (const int result : {-1, 3, 16}) {
    StubServer::blockResult = result;
    qvlog::testing::clearLog();
    TreeEncoderCICAL encoder(table, &caps, nullptr);
    EXPECT_EQ(encoder.prepareCicalLoadData(), kCicalSlotFailed) << result;
    EXPECT_FALSE(encoder.lastBlockSent()) << result;
    EXPECT_TRUE(
        qvlog::testing::logContains("LM_2034\tgetNextCicalBlock failed with " + std::to_string(result)))
        << result;
  }
  kvn::ServerCallTable empty{};
  TreeEncoderCICAL missing(empty, &caps, nullptr);
  EXPECT_EQ(missing.prepareCicalLoadData(), kCicalSlotFailed);
}

}  // namespace
}  // namespace qvconfig

#include "kvn/byte_block.h"

namespace qvconfig {
namespace {

// The block receives its own copy of the bytes. A null block, null data with a non-zero length, or
// a negative length answers -1 and keeps the old content. New data replaces the old, and null data
// with length 0 empties the block to null and 0.
TEST(DesktopDataCallback, CopiesReplacesAndRefuses) {
  ByteBlock block;
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(desktopDataCallback(&block, bytes, 3), 0);
  ASSERT_EQ(block.length, 3);
  EXPECT_EQ(Bytes(block.data, block.data + 3), (Bytes{1, 2, 3}));
  EXPECT_NE(block.data, bytes);

  EXPECT_EQ(desktopDataCallback(nullptr, bytes, 3), -1);
  EXPECT_EQ(desktopDataCallback(&block, nullptr, 2), -1);
  EXPECT_EQ(desktopDataCallback(&block, bytes, -1), -1);
  EXPECT_EQ(block.length, 3);  // refusals keep what was there

  EXPECT_EQ(desktopDataCallback(&block, bytes + 1, 2), 0);
  EXPECT_EQ(Bytes(block.data, block.data + block.length), (Bytes{2, 3}));
  EXPECT_EQ(desktopDataCallback(&block, nullptr, 0), 0);
  EXPECT_EQ(block.data, nullptr);
  EXPECT_EQ(block.length, 0);
}

}  // namespace
}  // namespace qvconfig
