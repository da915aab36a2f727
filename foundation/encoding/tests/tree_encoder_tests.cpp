/*
 * Checks the bytes the tree encoder produces: lengths at each size boundary, typed, sized and
 * untyped values, branches whose headers are written when they close, refused arguments, and who
 * owns the buffers handed out.
 */
#include <gtest/gtest.h>

#include <vector>

#include "encoded_bytes.h"
#include "kvn/tree_encoder.h"

namespace {

using kvn::TREE_ENCODER;
using kvn::test::Bytes;
using kvn::test::encoded;

// Each length is cut into 7-bit groups, most significant first, with 0x80 set on every byte but
// the last: 300 is 2 * 128 + 44, so 0x82 then 0x2C.
TEST(EncodeLength, Boundaries) {
  struct Case {
    std::uint32_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {300, {0x82, 0x2C}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      {1u << 28, {0x81, 0x80, 0x80, 0x80, 0x00}},
      {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    // Five bytes hold the longest length, a 32-bit value split as 4 + 7 + 7 + 7 + 7 bits.
    std::uint8_t out[5] = {};
    const unsigned n = kvn::encodeLength(c.value, out);
    EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.value;
    // With no output the call still returns the byte count, so a length can be measured before it
    // is written.
    EXPECT_EQ(kvn::encodeLength(c.value, nullptr), n);
  }
}

TEST(TreeEncoder, NestedBranch) {
  TREE_ENCODER e;
  ASSERT_TRUE(e.beginTypedBranch(0x30));
  ASSERT_TRUE(e.addTypedU8(0x01, 0xAA));
  ASSERT_TRUE(e.addTypedU8(0x02, 0xBB));
  int size = 0;
  EXPECT_EQ(e.getBuffer(size), nullptr);  // the branch is still open
  ASSERT_TRUE(e.endBranch());
  // With no branch left open, a second close fails.
  EXPECT_FALSE(e.endBranch());
  // The branch header is its type and a length of 6, the two three-byte typed values inside it.
  EXPECT_EQ(encoded(e), (Bytes{0x30, 0x06, 0x01, 0x01, 0xAA, 0x02, 0x01, 0xBB}));
}

TEST(TreeEncoder, ValueForms) {
  TREE_ENCODER e;
  // Untyped values are raw bytes, big-endian for integers; the sized value further down has a
  // length but no type byte.
  EXPECT_TRUE(e.addU8(0x01));
  EXPECT_TRUE(e.addU16(0x0203));
  EXPECT_TRUE(e.addU32(0x04050607));
  EXPECT_TRUE(e.addTypedU16(0x10, 0x0102));
  EXPECT_TRUE(e.addTypedU32(0x11, 0x01020304));
  EXPECT_TRUE(e.addSizedU32(0x0A0B0C0D));
  EXPECT_TRUE(e.addString(true, "hi", -1));
  // An explicit length of 2 cuts "abc" to "ab", and a null text with a NUL is just the 0x00 after
  // its header.
  EXPECT_TRUE(e.addTypedString(0x12, false, "abc", 2));
  EXPECT_TRUE(e.addTypedString(0x13, true, nullptr, -1));
  // A null node still gets its type and a zero length.
  EXPECT_TRUE(e.addTypedNode(0x14, nullptr));
  EXPECT_TRUE(e.beginSizedBranch());
  EXPECT_TRUE(e.addU8(0xFF));
  EXPECT_TRUE(e.endBranch());
  EXPECT_EQ(encoded(e), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,  //
                               0x10, 0x02, 0x01, 0x02,                    //
                               0x11, 0x04, 0x01, 0x02, 0x03, 0x04,        //
                               0x04, 0x0A, 0x0B, 0x0C, 0x0D,              //
                               'h',  'i',  0x00,                          //
                               0x12, 0x02, 'a',  'b',                     //
                               0x13, 0x01, 0x00,                          //
                               0x14, 0x00,                                //
                               0x01, 0xFF}));
}

TEST(TreeEncoder, LongValuesTakeLongerLengths) {
  TREE_ENCODER e;
  const Bytes big(16384, 0x5A);
  ASSERT_TRUE(e.addTypedBytes(0x20, big.data(), static_cast<int>(big.size())));
  const Bytes out = encoded(e);
  // 16384 is the first length past two 7-bit groups, so the header is the type and three length
  // bytes.
  ASSERT_EQ(out.size(), 1 + 3 + big.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x20, 0x81, 0x80, 0x00}));
}

TEST(TreeEncoder, BadArgumentsAppendNothing) {
  TREE_ENCODER e;
  const std::uint8_t b = 1;
  EXPECT_FALSE(e.addBytes(nullptr, 3));
  EXPECT_FALSE(e.addTypedBytes(0x01, &b, -1));
  EXPECT_FALSE(e.addNode(nullptr));
  // A null pointer with a zero count is an empty value and succeeds.
  EXPECT_TRUE(e.addBytes(nullptr, 0));
  // An encoder holding nothing still hands back a buffer, so the result is empty rather than the
  // helper's no-buffer marker.
  EXPECT_EQ(encoded(e), Bytes{});
  TREE_ENCODER::LEAF leaf;
  EXPECT_FALSE(leaf.setBytes(nullptr, 1));
  // A wide NUL is two zero bytes after the single byte given.
  EXPECT_TRUE(leaf.setWideBytes(&b, 1, true));
  EXPECT_EQ(leaf.bytes(), (Bytes{1, 0, 0}));
}

TEST(TreeEncoder, BuffersStayValidAndDetachedOnesBelongToTheCaller) {
  TREE_ENCODER e;
  ASSERT_TRUE(e.addTypedU8(0x01, 0x02));
  int size = 0;
  const std::uint8_t* first = e.getBuffer(size);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(e.addU8(0x03));
  // This call replaces the buffer behind first, so first is not read after it.
  EXPECT_EQ(encoded(e), (Bytes{0x01, 0x01, 0x02, 0x03}));
  std::uint8_t* detached = e.detachBuffer(size);
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(detached[3], 0x03);
  TREE_ENCODER::freeBuffer(detached);
  // The encoding of a single node is the same through NODE::encode.
  auto node = TREE_ENCODER::makeU16Leaf(0x0102);
  std::uint8_t out[2];
  // A null output only measures the node.
  EXPECT_EQ(node->encode(nullptr), 2u);
  EXPECT_EQ(node->encode(out), 2u);
  EXPECT_EQ(out[0], 0x01);
  // Wide leaves keep the little-endian memory order.
  EXPECT_EQ(TREE_ENCODER::makeWideLeaf(u"A", -1, true)->bytes(), (Bytes{'A', 0, 0, 0}));
}

// Branches inside branches, each long enough for a two-byte length, a
// sized branch (no type byte), an empty one and a node handed in.
TEST(TreeEncoder, NestedBranchesWithLongLengths) {
  TREE_ENCODER e;
  const Bytes big(200, 0x5A);
  ASSERT_TRUE(e.beginTypedBranch(0x30));
  ASSERT_TRUE(e.beginSizedBranch());
  ASSERT_TRUE(e.addTypedBytes(0x20, big.data(), static_cast<int>(big.size())));
  ASSERT_TRUE(e.endBranch());
  ASSERT_TRUE(e.addTypedU8(0x01, 0x02));
  ASSERT_TRUE(e.beginTypedBranch(0x31));
  ASSERT_TRUE(e.endBranch());
  ASSERT_TRUE(e.addTypedNode(0x15, TREE_ENCODER::makeStringLeaf("ab", -1, false)));
  ASSERT_TRUE(e.endBranch());
  ASSERT_TRUE(e.addU8(0x7F));
  const Bytes out = encoded(e);
  ASSERT_EQ(out.size(), 8 + big.size() + 10);
  // Inside out: the 200-byte value takes 0x20 0x81 0x48 (200 = 128 + 72), the sized branch holds
  // 203 bytes so its header is 0x81 0x4B, and the outer branch holds 2 + 203 + 3 + 2 + 4 = 214
  // bytes, giving 0x30 0x81 0x56.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0x30, 0x81, 0x56, 0x81, 0x4B, 0x20, 0x81, 0x48}));
  EXPECT_EQ(Bytes(out.begin() + 8, out.end() - 10), big);
  EXPECT_EQ(Bytes(out.end() - 10, out.end()),
            (Bytes{0x01, 0x01, 0x02, 0x31, 0x00, 0x15, 0x02, 'a', 'b', 0x7F}));
}

}  // namespace
