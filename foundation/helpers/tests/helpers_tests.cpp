/*
 * Unit tests for the hex, CRC, EncryptKey and FolderNode helpers. Each test checks the results of
 * the calls and also what stays unchanged when a call is refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvn/crc.h"
#include "kvn/encrypt_key.h"
#include "kvn/folder_node.h"
#include "kvn/hex.h"
#include "kvn/trace.h"

namespace {

using namespace kvn;

TEST(Hex, BothWays) {
  std::uint8_t out[3] = {0x11, 0x22, 0x33};
  EXPECT_TRUE(hexToBytes(out, "0aFf", 2));
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_FALSE(hexToBytes(out, "0g", 1));
  // The end of the text stops the conversion; bytes before it stay written.
  out[1] = 0x22;
  // The first pair gives 0x12; the second pair's low digit is the text's NUL, so the call fails
  // and out[1] keeps 0x22.
  EXPECT_FALSE(hexToBytes(out, "12a", 2));
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x22);
  EXPECT_TRUE(hexToBytes(nullptr, nullptr, 0));

  std::string text = "key=";
  const std::uint8_t bytes[] = {0x0A, 0xFF};
  EXPECT_TRUE(bytesToHex(text, bytes, 2));
  EXPECT_EQ(text, "key=0aff");
  EXPECT_TRUE(bytesToHex(text, bytes, 0));
  EXPECT_EQ(text, "key=0aff");
}

TEST(Crc, VectorsAndChaining) {
  EXPECT_EQ(crc32Update(0, "abc", 3), 0xCA6598D0u);
  EXPECT_EQ(crc16Update(0, "abc", 3), 0x58E9);
  EXPECT_EQ(crc16Update(0, "123456789", 9), 0x2189);  // CRC-16/KERMIT check value
  // A zero length returns the given value unchanged, even with a null pointer.
  EXPECT_EQ(crc32Update(0x1234, "", 0), 0x1234u);
  EXPECT_EQ(crc16Update(0x1234, nullptr, 0), 0x1234);
  // Feeding "ab" and then "c" matches a single call over "abc", which is how callers chain.
  EXPECT_EQ(crc32Update(crc32Update(0, "ab", 2), "c", 1), 0xCA6598D0u);
  // With the usual inversions around it this is the catalogue CRC-32.
  EXPECT_EQ(crc32Update(0xFFFFFFFFu, "123456789", 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST(EncryptKey, SetKeyRules) {
  EncryptKey key;
  std::uint8_t bytes[33];
  std::memset(bytes, 0xAB, sizeof bytes);
  key.setKey(16, bytes);
  key.setType(EncryptKey::kTripleDes);
  key.setText("K1");
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  ASSERT_TRUE(key.getKey(&length, &data));
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(data[15], 0xAB);
  // Bytes past the key's length read as zero.
  EXPECT_EQ(data[16], 0x00);

  key.setKey(33, bytes);  // too long: nothing changes
  // A null byte pointer is refused as well, so the length stays 16.
  key.setKey(4, nullptr);
  key.getKey(&length, &data);
  EXPECT_EQ(length, 16u);

  key.setKey(2, bytes);  // shorter key: the rest is zeroed
  key.getKey(&length, &data);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(data[2], 0x00);

  key.clear();
  EXPECT_FALSE(key.getKey(&length, &data));
  // After clear the key storage can still be read, and it has been wiped to zero.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(key.getType(), 0u);
  EXPECT_TRUE(key.text().empty());
}

TEST(FolderNode, AppendChildAndSetName) {
  FolderNode root, a, b, grandchild;
  // appendChild returns 0 on success and 1 when it refuses, and children keep their order through
  // firstChild, lastChild and nextSibling.
  EXPECT_EQ(root.appendChild(&a), 0);
  EXPECT_EQ(root.appendChild(&b), 0);
  EXPECT_EQ(root.firstChild(), &a);
  EXPECT_EQ(root.lastChild(), &b);
  EXPECT_EQ(a.nextSibling(), &b);

  EXPECT_EQ(root.appendChild(&a), 1);  // already has a next sibling
  EXPECT_EQ(a.appendChild(&grandchild), 0);
  FolderNode other;
  // a now has a child of its own, so another parent refuses to take it.
  EXPECT_EQ(other.appendChild(&a), 1);  // already has children
  EXPECT_EQ(other.appendChild(nullptr), 1);
  // A node cannot become its own child, and the refused calls leave both parents as they were.
  EXPECT_EQ(other.appendChild(&other), 1);
  EXPECT_EQ(other.firstChild(), nullptr);
  EXPECT_EQ(root.lastChild(), &b);

  EXPECT_EQ(a.setName(u"Inbox"), 0);
  // Empty and null names are refused, and the earlier name stays.
  EXPECT_EQ(a.setName(u""), 1);
  EXPECT_EQ(a.setName(static_cast<const char16_t*>(nullptr)), 1);
  EXPECT_EQ(a.name(), u"Inbox");
  // This only runs a formatted trace call; nothing about its output is checked.
  trace("label %d\n", 1);
}

}  // namespace
