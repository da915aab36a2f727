/*
 * Tests the reply parsers of the data books, and the TagStore queries, using hand-built byte
 * replies. A reply starts with marker 0x10. Each record follows as a tag, a length and a body of
 * tag-length-value fields closed by a 0x00 byte. Each test creates fresh objects, except where it
 * checks that a second parse replaces or keeps what the first one set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kvn/device_books.h"
#include "kvn/tag_store.h"

namespace qvconfig {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Passes the vector's size as the count so each case needs only its bytes.
int parse(DataBook& book, const Bytes& reply) {
  return book.parse(reply.data(), static_cast<int>(reply.size()));
}

TEST(DataBook, ParseResultsForWellAndBadlyFormedReplies) {
  struct Case {
    const char* what;
    Bytes reply;
    int expected;
  };
  // In "PIN record", record 1 has length 4: the field 0x10 holds one byte, 0x05, and is followed
  // by the 0x00 end byte. The cases show that the end byte may sit last or second-to-last in a
  // record but no earlier. A record that overruns the reply, an empty record, or a cut-off length
  // all fail. Unknown records are skipped by length, and a skipped record must also fit.
  const Case cases[] = {
      {"PIN record", {0x10, 0x01, 0x04, 0x10, 0x01, 0x05, 0x00}, kBookOk},
      {"no book marker", {0x01, 0x04, 0x10, 0x01, 0x05, 0x00}, kBookNoMarker},
      {"marker alone", {0x10}, kBookOk},
      {"tag 0 second-to-last", {0x10, 0x01, 0x05, 0x10, 0x01, 0x05, 0x00, 0x99}, kBookOk},
      {"tag 0 third-to-last", {0x10, 0x01, 0x06, 0x10, 0x01, 0x05, 0x00, 0x99, 0x98}, kBookBadRecordEnd},
      {"field runs into end byte", {0x10, 0x01, 0x04, 0x10, 0x02, 0x05, 0x00}, kBookBadRecordEnd},
      {"field stops early", {0x10, 0x01, 0x05, 0x10, 0x01, 0x05, 0x07, 0x00}, kBookBadRecordEnd},
      {"record longer than reply", {0x10, 0x01, 0x7F, 0x10, 0x01, 0x05, 0x00}, kBookBadRecordEnd},
      {"record one byte past reply", {0x10, 0x01, 0x05, 0x10, 0x01, 0x05, 0x00}, kBookBadRecordEnd},
      {"skipped record one byte past reply", {0x10, 0x09, 0x03, 0xAA, 0xBB}, kBookBadRecordEnd},
      {"skipped record ending the reply", {0x10, 0x09, 0x02, 0xAA, 0xBB}, kBookOk},
      {"record length cut off", {0x10, 0x01, 0x81}, kBookBadRecordEnd},
      {"empty record", {0x10, 0x01, 0x00}, kBookBadRecordEnd},
      {"field length past record", {0x10, 0x06, 0x03, 0x10, 0xFF, 0x00}, kBookBadRecordEnd},
      {"dotted text of 3 bytes", {0x10, 0x01, 0x06, 0x20, 0x03, 1, 2, 3, 0x00}, kBookBadDottedField},
      {"unknown record skipped", {0x10, 0x09, 0x02, 0xAA, 0xBB, 0x01, 0x04, 0x10, 0x01, 0x05, 0x00}, kBookOk},
      {"record 2 skipped unread", {0x10, 0x02, 0x02, 0x20, 0x01}, kBookOk},
  };
  // A fresh book for each case keeps a failure from leaking state into the next case.
  for (const auto& c : cases) {
    DeviceCapabilitiesDataBook book;
    EXPECT_EQ(parse(book, c.reply), c.expected) << c.what;
    // The book tag reads 16, the 0x10 marker, only after a successful parse. It stays 0 after any
    // failure.
    EXPECT_EQ(book.bookTag(), c.expected == kBookOk ? 16 : 0) << c.what;
  }
  DeviceCapabilitiesDataBook book;
  // A null pointer or a zero count is reported as no data before the marker is checked.
  EXPECT_EQ(book.parse(nullptr, 5), kBookNoData);
  const std::uint8_t one = 0x10;
  EXPECT_EQ(book.parse(&one, 0), kBookNoData);
}

TEST(DeviceCapabilitiesDataBook, FieldsLandInTheirQueries) {
  DeviceCapabilitiesDataBook book;
  // record3Value starts at 7 before any reply is parsed.
  EXPECT_EQ(book.record3Value(), 7u);
  // Record lengths count the fields plus the end byte. Record 1 is 6 + 6 + 1 = 13 (0x0D), record 4
  // is five 3-byte fields + 1 = 16, record 6 is 3 × 3 + 1 = 10, and record 3 is 3 + 7 + 1 = 11.
  const Bytes reply = {
      0x10,
      // record 1: PIN 0x2A0B1C3D, dotted 10.0.0.255
      0x01,
      0x0D,
      0x10,
      0x04,
      0x2A,
      0x0B,
      0x1C,
      0x3D,
      0x20,
      0x04,
      10,
      0,
      0,
      255,
      0x00,
      // record 4: CMIME 1, ALP 1, calendar flag 1, IPPP 5, unknown tag skipped
      0x04,
      0x10,
      0x10,
      0x01,
      0x01,
      0x20,
      0x01,
      0x01,
      0x30,
      0x01,
      0x01,
      0x40,
      0x01,
      0x05,
      0x77,
      0x01,
      0x09,
      0x00,
      // record 6: flags 3, attempts 2, encoding 16
      0x06,
      0x0A,
      0x10,
      0x01,
      0x03,
      0x20,
      0x01,
      0x02,
      0x30,
      0x01,
      0x10,
      0x00,
      // record 3: calendar status 1; value of 5 bytes keeps its low 32 bits
      0x03,
      0x0B,
      0x20,
      0x01,
      0x01,
      0x10,
      0x05,
      0xFF,
      0x00,
      0x00,
      0x00,
      0x09,
      0x00,
  };
  ASSERT_EQ(parse(book, reply), kBookOk);
  // The four bytes 2A 0B 1C 3D are read most significant first.
  EXPECT_EQ(book.getPIN(), 0x2A0B1C3Du);
  ASSERT_TRUE(book.dottedText().has_value());
  EXPECT_EQ(*book.dottedText(), "10.0.0.255");
  EXPECT_EQ(book.getCMIMEStatus(), 1u);
  EXPECT_EQ(book.getALPStatus(), 1u);
  EXPECT_EQ(book.getCICALFlag(), 1u);
  EXPECT_EQ(book.getIPPPStatus(), 5u);
  EXPECT_TRUE(book.isDeviceFlagBit0Set());
  EXPECT_TRUE(book.isDevicePasswordSet());
  EXPECT_EQ(book.passwordAttemptCount(), 2u);
  EXPECT_TRUE(book.isPasswordEncodingUnsupported());
  EXPECT_EQ(book.getCICALStatus(), 1u);
  // The 5-byte field FF 00 00 00 09 is read most significant first and keeps only its low 32 bits,
  // 0x00000009, so the leading FF is lost.
  EXPECT_EQ(book.record3Value(), 9u);
}

TEST(DeviceCapabilitiesDataBook, EachRecord3ReplacesTheIgnoreList) {
  DeviceCapabilitiesDataBook book;
  // Field 0x30 of record 3 adds one entry to the ignore list.
  ASSERT_EQ(parse(book, {0x10, 0x03, 0x06, 0x30, 0x03, 'o', 'l', 'd', 0x00}), kBookOk);
  EXPECT_TRUE(book.doesBulkLoadIgnoreListContain("old"));
  // The second entry "xy\0" has length 3 but is stored as "xy", so the trailing zero byte is not
  // part of the text.
  ASSERT_EQ(parse(book, {0x10, 0x03, 0x0B, 0x30, 0x03, 'a', 'b', 'c', 0x30, 0x03, 'x', 'y', 0, 0x00}),
            kBookOk);
  EXPECT_EQ(book.bulkLoadIgnoreList(), (std::vector<std::string>{"abc", "xy"}));
  // The second record 3 replaces the whole list rather than adding to it.
  EXPECT_FALSE(book.doesBulkLoadIgnoreListContain("old"));
  EXPECT_TRUE(book.doesBulkLoadIgnoreListContain("abc"));
  // Lookups are case-sensitive, and a null name returns false.
  EXPECT_FALSE(book.doesBulkLoadIgnoreListContain("ABC"));
  EXPECT_FALSE(book.doesBulkLoadIgnoreListContain(nullptr));
}

TEST(DeviceCapabilitiesDataBook, RawCapabilitiesKeepOneTo1024Bytes) {
  DeviceCapabilitiesDataBook book;
  const Bytes raw = {0x06, 0x01, 0x02};
  book.setRawCapabilities(raw.data(), 3);
  const std::uint8_t* data = nullptr;
  std::uint32_t count = 0;
  book.getRawData(&data, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(Bytes(data, data + count), raw);

  // 1024 bytes is the largest count that is kept.
  const Bytes most(1024, 0xCD);
  book.setRawCapabilities(most.data(), 1024);
  book.getRawData(&data, &count);
  ASSERT_EQ(count, 1024u);
  EXPECT_EQ(Bytes(data, data + count), most);

  const Bytes tooLong(1025, 0xAB);
  // 1025 bytes is refused, and the earlier 1024 bytes are cleared rather than kept.
  book.setRawCapabilities(tooLong.data(), 1025);
  book.getRawData(&data, &count);
  EXPECT_EQ(count, 0u);

  // From the reply: record 5, field 16.
  ASSERT_EQ(parse(book, {0x10, 0x05, 0x06, 0x10, 0x03, 0x06, 0x01, 0x02, 0x00}), kBookOk);
  int rawCount = 0;
  book.getRawCapabilities(&data, &rawCount);
  // The parsed field holds the same 3 bytes that were set directly at the start of the test.
  EXPECT_EQ(Bytes(data, data + rawCount), raw);
}

TEST(BulkLoadControlDataBook, KeepsValuesBetweenReplies) {
  BulkLoadControlDataBook book;
  // Field 0x10 of record 1 sets the control state to 2, which alone does not let the load
  // continue.
  ASSERT_EQ(parse(book, {0x10, 0x01, 0x04, 0x10, 0x01, 0x02, 0x00}), kBookOk);
  EXPECT_EQ(book.controlState(), 2u);
  EXPECT_FALSE(book.letsLoadContinue());
  // The unknown record 3 (0x55, 0x00) is skipped. Field 0x20 of record 1 then sets the result to
  // 1, while the state from the first reply stays.
  ASSERT_EQ(parse(book, {0x10, 0x03, 0x02, 0x55, 0x00, 0x01, 0x04, 0x20, 0x01, 0x01, 0x00}), kBookOk);
  EXPECT_EQ(book.controlResult(), 1u);
  EXPECT_TRUE(book.letsLoadContinue());
}

TEST(TagStore, ItemsAndTheirQueries) {
  TagStore store;
  // Item 1 of 8 bytes (two little-endian values), item 4, item 12, item 6
  // given twice (the later one wins).
  const Bytes raw = {0x01, 0x08, 1,    0,    0,    0,    2,    1,    0,    0,    0x04, 0x02,
                     0xFF, 0x04, 0x0C, 0x01, 0x01, 0x06, 0x01, 0x01, 0x06, 0x01, 0x02};
  ASSERT_TRUE(store.load(raw.data(), static_cast<int>(raw.size())));
  EXPECT_EQ(store.firstValue(), 1u);
  EXPECT_EQ(store.secondValue(), 0x102u);
  // Item 1 is split into the two values and is never stored as an item.
  EXPECT_FALSE(store.hasItem(1));
  EXPECT_TRUE(store.isAlpBitSet());
  EXPECT_TRUE(store.isSentItemsRedirectionSupported());
  EXPECT_FALSE(store.isAlgorithmSupported(kAlgorithmTripleDes));
  EXPECT_TRUE(store.isAlgorithmSupported(kAlgorithmAes));
  // Algorithm 9 needs byte 1 of a one-byte item.
  EXPECT_FALSE(store.isAlgorithmSupported(9));  // outside the item
  // 0 is below the accepted range of 1 to 255.
  EXPECT_FALSE(store.isAlgorithmSupported(0));

  kvn::Buffer copy;
  ASSERT_TRUE(store.getItem(4, copy));
  EXPECT_EQ(copy.size(), 2);
  // The copy is rewound to position 0.
  EXPECT_EQ(copy.tell(), 0);
  EXPECT_FALSE(store.getItem(99, copy));
  // A missing tag also empties the output buffer.
  EXPECT_EQ(copy.size(), 0);
  EXPECT_EQ(store.item(99).size(), 0);
}

TEST(TagStore, WithoutItem6OnlyTripleDesCounts) {
  TagStore store;
  // Only item 4 is present, holding a zero byte, so the ALP bit is clear and the triple DES
  // default applies.
  const Bytes raw = {0x04, 0x01, 0x00};
  ASSERT_TRUE(store.load(raw.data(), 3));
  EXPECT_TRUE(store.isAlgorithmSupported(kAlgorithmTripleDes));
  EXPECT_FALSE(store.isAlgorithmSupported(kAlgorithmAes));
  EXPECT_FALSE(store.isAlpBitSet());
}

TEST(TagStore, MalformedItemKeepsWhatCameBefore) {
  TagStore store;
  const Bytes raw = {0x0C, 0x01, 0x01, 0x06, 0x05, 0x02};  // item 6 claims 5 bytes, has 1
  // Item 12 was stored before item 6 overran the data, and it stays.
  EXPECT_FALSE(store.load(raw.data(), static_cast<int>(raw.size())));
  EXPECT_TRUE(store.isSentItemsRedirectionSupported());
  EXPECT_FALSE(store.hasItem(6));
  const Bytes badOne = {0x01, 0x04, 1, 2, 3, 4};  // item 1 of 4 bytes: dropped
  // The new load clears the earlier items. A 4-byte item 1 is dropped, so firstValue stays at 0.
  EXPECT_TRUE(store.load(badOne.data(), static_cast<int>(badOne.size())));
  EXPECT_EQ(store.firstValue(), 0u);
  EXPECT_FALSE(store.hasItem(1));
}

}  // namespace
}  // namespace qvconfig
