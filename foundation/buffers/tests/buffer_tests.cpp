/*
 * Tests Buffer against its size rules. It covers 1024 bytes of headroom on write, refusal of sizes
 * that would overflow an int, and seeks bounded by the written size. It also checks reads, resizes
 * and detached copies, that headroom is never readable, that copies own their bytes, and copying
 * in blocks.
 */
#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <vector>

#include "kvn/buffer.h"

namespace {

using kvn::Buffer;

std::vector<std::uint8_t> sequence(int n) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

TEST(Buffer, WriteReservesWithHeadroomAndTracksSize) {
  Buffer b;
  EXPECT_FALSE(b.modified());
  const auto bytes = sequence(10);
  EXPECT_EQ(b.write(bytes.data(), 10), 10);
  // 10 bytes written plus 1024 of headroom.
  EXPECT_EQ(b.capacity(), 1034);
  EXPECT_EQ(b.size(), 10);
  EXPECT_EQ(b.tell(), 10);
  EXPECT_TRUE(b.modified());
  // Overwriting inside keeps the size; passing the end raises it.
  ASSERT_TRUE(b.seek(0, 8));
  // Writing 4 bytes from position 8 ends at 12, past the old size of 10.
  EXPECT_EQ(b.write(bytes.data(), 4), 4);
  EXPECT_EQ(b.size(), 12);
  EXPECT_EQ(b.write(nullptr, 4), 0);
  EXPECT_EQ(b.write(bytes.data(), -1), 0);
}

TEST(Buffer, SizesThatWouldWrapAreRefused) {
  Buffer b;
  const auto bytes = sequence(4);
  ASSERT_EQ(b.write(bytes.data(), 4), 4);
  EXPECT_FALSE(b.reserve(INT_MAX));  // INT_MAX + 1024 does not fit
  // Position 4 plus INT_MAX would overflow, so nothing is written.
  EXPECT_EQ(b.write(bytes.data(), INT_MAX), 0);
  EXPECT_EQ(b.size(), 4);
  // Both targets are out of range, so the position stays at 4.
  EXPECT_FALSE(b.seek(1, INT_MAX));
  EXPECT_FALSE(b.seek(0, INT_MIN));
  EXPECT_EQ(b.tell(), 4);
}

TEST(Buffer, Seek) {
  const auto bytes = sequence(10);
  Buffer b(bytes.data(), 10);
  struct Case {
    int origin, offset;
    bool ok;
    int position;
  };
  // Each case starts where the last one left the position; a failed seek keeps it. For example,
  // {1, -6} from 5 would reach -1.
  const Case cases[] = {
      {2, 0, true, 10},  {2, 1, false, 10}, {0, 3, true, 3},  {1, 2, true, 5},
      {1, -6, false, 5}, {2, -10, true, 0}, {3, 0, false, 0}, {0, 11, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.origin << "," << c.offset);
    EXPECT_EQ(b.seek(c.origin, c.offset), c.ok);
    EXPECT_EQ(b.tell(), c.position);
  }
}

TEST(Buffer, ReadResizeAndDetach) {
  const auto bytes = sequence(10);
  Buffer b(bytes.data(), 10);
  std::uint8_t out[16] = {};
  ASSERT_TRUE(b.seek(0, 8));
  // From position 8 of 10 only 2 bytes remain, and the second is 9.
  EXPECT_EQ(b.read(out, 16), 2);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(b.read(out, 16), 0);

  // Shrinking to 4 clamps the position from 10 to 4.
  ASSERT_TRUE(b.resize(4));
  EXPECT_EQ(b.size(), 4);
  EXPECT_EQ(b.tell(), 4);

  std::uint8_t* copy = nullptr;
  int n = 0;
  ASSERT_TRUE(b.detachCopy(&copy, n));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(copy[3], 3);
  Buffer::freeBytes(copy);
  // A count within the size is kept as given.
  n = 2;
  ASSERT_TRUE(b.detachCopy(&copy, n));
  EXPECT_EQ(n, 2);
  Buffer::freeBytes(copy);

  ASSERT_TRUE(b.resize(0));
  EXPECT_EQ(b.size(), 0);
  EXPECT_EQ(b.capacity(), 0);
  EXPECT_EQ(b.data(), nullptr);
}

// With headroom behind the data (capacity above size) nothing reads, seeks
// or copies past what was written: the headroom is stale heap.
TEST(Buffer, HeadroomIsNeverReadOrReached) {
  Buffer b;
  const auto bytes = sequence(10);
  ASSERT_EQ(b.write(bytes.data(), 10), 10);
  ASSERT_GT(b.capacity(), b.size());

  struct Case {
    int origin, offset;
    bool ok;
  };
  // The position starts at 10 for every case: failed seeks keep it, and {0, 10} lands there.
  for (const Case& c : {Case{0, 11, false}, Case{2, 1, false}, Case{0, 10, true}, Case{1, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.origin << "," << c.offset);
    EXPECT_EQ(b.seek(c.origin, c.offset), c.ok);
    EXPECT_EQ(b.tell(), 10);
  }
  std::uint8_t out[64] = {};
  EXPECT_EQ(b.read(out, 64), 0);
  ASSERT_TRUE(b.seek(0, 6));
  EXPECT_EQ(b.read(out, 64), 4);

  std::uint8_t* copy = nullptr;
  // 500 is above the size, so the whole 10 bytes are copied and n becomes 10.
  int n = 500;
  ASSERT_TRUE(b.detachCopy(&copy, n));
  EXPECT_EQ(n, 10);
  Buffer::freeBytes(copy);

  Buffer target;
  ASSERT_TRUE(b.seek(0, 0));
  // 1000 are asked for, but only the 10 written bytes arrive.
  ASSERT_TRUE(b.copyTo(target, 1000));
  EXPECT_EQ(target.size(), 10);
  EXPECT_EQ(std::vector<std::uint8_t>(target.bytes().begin(), target.bytes().end()), bytes);

  // Growing fills the new bytes with zeros, never with what the block held.
  ASSERT_TRUE(b.resize(4));
  ASSERT_TRUE(b.resize(16));
  ASSERT_TRUE(b.seek(0, 0));
  std::uint8_t grown[16];
  ASSERT_EQ(b.read(grown, 16), 16);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(grown[i], 0) << i;
}

TEST(Buffer, CopiesOwnTheirBytes) {
  const auto bytes = sequence(5);
  Buffer a;
  a.write(bytes.data(), 5);
  Buffer b(a);
  // The copy constructor allocates exactly the size, with no headroom, and starts at position 0.
  EXPECT_EQ(b.capacity(), 5);
  EXPECT_EQ(b.tell(), 0);
  EXPECT_TRUE(b.modified());
  b.data()[0] = 42;
  EXPECT_EQ(a.data()[0], 0);
  Buffer c;
  c = a;
  const Buffer& alias = c;
  c = alias;  // assigning a buffer to itself changes nothing
  EXPECT_EQ(c.size(), 5);
  EXPECT_EQ(c.data()[4], 4);
}

TEST(Buffer, CopyToMovesBlocksAndStopsAtTheEnd) {
  const auto bytes = sequence(800);
  Buffer src(bytes.data(), 800);
  ASSERT_TRUE(src.seek(0, 100));
  Buffer dst;
  EXPECT_TRUE(src.copyTo(dst, 1200));  // 700 left: one block of 500, one of 200
  EXPECT_EQ(dst.size(), 700);
  EXPECT_EQ(dst.data()[0], 100);
  // The source position ends at 800, after all the bytes it copied.
  EXPECT_EQ(src.tell(), 800);
  EXPECT_TRUE(src.modified());
  // Copying a buffer into itself is refused.
  EXPECT_FALSE(src.copyTo(src, 10));
}

}  // namespace
