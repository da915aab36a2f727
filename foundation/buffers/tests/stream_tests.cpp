/*
 * Unit tests for the byte-order helpers, the growable and appendable byte buffers, and
 * FormattedStream's capability flags, length prefixes, buffer copying and big-endian writers. Each
 * test builds its own buffer or stream, writes or reads a few values, and compares the bytes or
 * return values with literal expectations. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kvn/buffer.h"
#include "kvn/byte_order.h"
#include "kvn/data_buffer.h"
#include "kvn/formatted_stream.h"

namespace {

using namespace kvn;

// Copies a span into a vector so EXPECT_EQ can compare, and print on failure, whole byte
// sequences.
std::vector<std::uint8_t> bytesOf(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// A fresh buffer starts with 128 bytes of room and writes values low byte first; kBigEndianValues
// switches later writes to high byte first.
TEST(CBufferDynamic, ByteOrderAndGrowth) {
  CBufferDynamic little;
  EXPECT_EQ(little.capacity(), 128u);
  little.writeU32(0x01020304);
  little.writeU16(0x0506);
  EXPECT_EQ(bytesOf(little.bytes()), (std::vector<std::uint8_t>{4, 3, 2, 1, 6, 5}));

  CBufferDynamic big;
  big.setFlags(kBigEndianValues);
  big.writeU32(0x01020304);
  big.writeU16(0x0506);
  EXPECT_EQ(bytesOf(big.bytes()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

  std::vector<std::uint8_t> block(200, 7);
  ASSERT_TRUE(big.write(block.data(), 200));
  EXPECT_EQ(big.size(), 206u);
  // The 200-byte write needs 206 bytes of room, more than 128. The expected capacity is the old
  // capacity plus the write's size plus 1024: 128 + 200 + 1024 = 1352.
  EXPECT_EQ(big.capacity(), 128u + 200 + 1024);
  big.reset();
  EXPECT_EQ(big.size(), 0u);
}

// Each width is written in one order and read back both ways, so the other order shows the bytes
// reversed: 0x01020304 written big-endian reads 0x04030201 little-endian.
TEST(ByteOrder, EachWidthAndOrderReadsBackWhatItWrote) {
  std::uint8_t b[4] = {};
  writeBigEndian32(b, 0x01020304);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(readBigEndian32(b), 0x01020304u);
  EXPECT_EQ(readLittleEndian32(b), 0x04030201u);
  writeLittleEndian32(b, 0xF1F2F3F4);  // top bits set: no sign spreads into the value
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{0xF4, 0xF3, 0xF2, 0xF1}));
  EXPECT_EQ(readLittleEndian32(b), 0xF1F2F3F4u);
  EXPECT_EQ(readBigEndian32(b), 0xF4F3F2F1u);

  writeBigEndian16(b, 0x8081);
  EXPECT_EQ(b[0], 0x80);
  EXPECT_EQ(b[1], 0x81);
  EXPECT_EQ(readBigEndian16(b), 0x8081);
  EXPECT_EQ(readLittleEndian16(b), 0x8180);
  writeLittleEndian16(b, 0x0506);
  EXPECT_EQ(b[0], 0x06);
  EXPECT_EQ(readLittleEndian16(b), 0x0506);

  // Any length, big-endian: the last four bytes count.
  const std::uint8_t five[] = {0xAA, 1, 2, 3, 4};
  EXPECT_EQ(readBigEndian(five, 0), 0u);
  EXPECT_EQ(readBigEndian(five + 1, 2), 0x0102u);
  EXPECT_EQ(readBigEndian(five, 5), 0x01020304u);
}

// Values go low byte first until kBigEndianValues is set, so 0x0A0B0C0D appears once reversed and
// once in order; writeBytes copies its bytes unchanged under either order.
TEST(ByteStream, AppendsWithOptionalSwap) {
  ByteStream s;
  s << std::uint8_t{9} << std::uint32_t{0x0A0B0C0D};
  s.setFlags(kBigEndianValues);
  s.writeU32(0x0A0B0C0D);
  const std::uint8_t tail[] = {1, 2};
  s.writeBytes(tail, 2);
  EXPECT_EQ(bytesOf(s.bytes()),
            (std::vector<std::uint8_t>{9, 0x0D, 0x0C, 0x0B, 0x0A, 0x0A, 0x0B, 0x0C, 0x0D, 1, 2}));
  static_assert(ByteStream::byteSwap32(0x01020304) == 0x04030201);
}

// The ids 0x21 and 0x05 have low nibbles 1 and 5, so the stream reports encoding id 1 but not id
// 0; passing null drops the id 1 flag and the ids buffer.
TEST(EncodingCaps, LowNibblesSetTheFlags) {
  FormattedStream stream(nullptr);
  const std::uint8_t ids[] = {0x21, 0x05};
  Buffer b(ids, 2);
  stream.setCapabilities(&b);
  EXPECT_FALSE(stream.hasEncodingId0());
  EXPECT_TRUE(stream.hasEncodingId1());
  ASSERT_NE(stream.ids(), nullptr);
  EXPECT_EQ(stream.ids()->size(), 2);
  stream.setCapabilities(nullptr);
  EXPECT_FALSE(stream.hasEncodingId1());
  EXPECT_EQ(stream.ids(), nullptr);
}

// A length starts with the low seven bits of its first byte, and while the high bit is set the
// next byte adds seven more bits: 0x82 0x2C gives 2 * 128 + 44 = 300. The value must also not
// exceed the bytes that follow, so 128 with only 127 bytes after it fails.
TEST(FormattedStream, ReadLength) {
  struct Case {
    std::vector<std::uint8_t> prefix;
    int following;  // bytes after the length
    bool ok;
    std::uint32_t value;
  };
  const Case cases[] = {
      {{0x00}, 0, true, 0},
      {{0x7F}, 127, true, 127},
      {{0x81, 0x00}, 128, true, 128},
      {{0x81, 0x00}, 127, false, 0},  // runs past the data
      {{0x82, 0x2C}, 300, true, 300},
      {{0x81, 0x80, 0x00}, 16384, true, 16384},
      {{0x81}, 0, false, 0},                          // ends inside the length
      {{0x87, 0xFF, 0xFF, 0xFF, 0x7F}, 0, false, 0},  // 2^31 - 1: fits 31 bits but not the data
      {{0x88, 0x80, 0x80, 0x80, 0x00}, 0, false, 0},  // 2^31: negative as a signed value
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0, false, 0},  // 0xFFFFFFFF
      {{0x90, 0x80, 0x80, 0x80, 0x00}, 0, false, 0},  // would pass 32 bits
      // Without a limit on the number of bytes this value wraps to 5 and
      // passes the bounds check.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05}, 5, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data = c.prefix;
    // Pads the prefix with 0xAA filler so exactly `following` bytes remain after the length.
    data.resize(data.size() + static_cast<std::size_t>(c.following), 0xAA);
    Buffer b(data.data(), static_cast<int>(data.size()));
    FormattedStream s(&b);
    std::uint32_t value = 0;
    SCOPED_TRACE(testing::Message() << "prefix size " << c.prefix.size() << " following " << c.following);
    EXPECT_EQ(s.readLength(value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// readBuffer copies the 3 bytes after the length into out and leaves out positioned at its start.
// The source moves on to the final 9, and a read past that byte fails.
TEST(FormattedStream, ReadBufferRewindsTheCopy) {
  const std::uint8_t data[] = {3, 'a', 'b', 'c', 9};
  Buffer b(data, 5);
  FormattedStream s(&b);
  std::uint32_t n = 0;
  ASSERT_TRUE(s.readLength(n));
  Buffer out;
  ASSERT_TRUE(s.readBuffer(out, static_cast<int>(n)));
  EXPECT_EQ(out.size(), 3);
  EXPECT_EQ(out.tell(), 0);
  std::uint8_t last = 0;
  ASSERT_TRUE(s.readByte(last));
  EXPECT_EQ(last, 9);
  EXPECT_FALSE(s.readByte(last));
}

// Writes 16- and 32-bit values high byte first. A null source with a nonzero count fails and adds
// nothing, and a stream with no buffer fails the write.
TEST(FormattedStream, BigEndianWriters) {
  Buffer b;
  FormattedStream s(&b);
  const std::uint8_t tail[] = {0xEE};
  EXPECT_TRUE(s.writeByte(0x01));
  EXPECT_TRUE(s.writeU16(0x0203));
  EXPECT_TRUE(s.writeU32(0x04050607));
  EXPECT_TRUE(s.writeBytes(tail, 1));
  EXPECT_FALSE(s.writeBytes(nullptr, 3));
  EXPECT_EQ(bytesOf(b.bytes()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 0xEE}));
  FormattedStream none(nullptr);
  EXPECT_FALSE(none.writeU32(1));
}

}  // namespace
