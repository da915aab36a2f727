/*
 * Table-driven tests for the byte cursor, the capability flag parser, the application data decoder
 * with its text encoding flags, and the capability values seen through their interface. Each case
 * feeds hand-built type-length-value bytes and checks both the result and the state left after
 * malformed input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kvn/application_data.h"
#include "kvn/byte_cursor.h"
#include "kvn/device_capabilities.h"
#include "kvn/device_capability_flag.h"

namespace {

using namespace kvn;
using Bytes = std::vector<std::uint8_t>;

TEST(ByteCursor, ReadLength) {
  struct Case {
    Bytes bytes;
    bool ok;
    std::uint32_t value;
  };
  // 0x8F 0xFF 0xFF 0xFF 0x7F builds 0xF and then 28 more bits, giving 0xFFFFFFFF. 0x90 0x80 0x80
  // 0x80 leaves 0x2000000 after four bytes, which is above 0x1FFFFFF, so the fifth byte is
  // refused.
  const Case cases[] = {
      {{0x7F}, true, 127},
      {{0x81, 0x00}, true, 128},
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF},
      {{0x90, 0x80, 0x80, 0x80, 0x00}, false, 0},  // would pass 32 bits
      {{0x80, 0x80, 0x80, 0x80, 0x81}, false, 0},  // fifth byte still continues
      {{0x81, 0x80}, false, 0},                    // ends inside the length
      {{}, false, 0},
  };
  for (const auto& c : cases) {
    ByteCursor cursor(c.bytes.data(), static_cast<int>(c.bytes.size()));
    // Starting from 7 shows that a failed read never writes the output.
    std::uint32_t value = 7;
    EXPECT_EQ(cursor.readLength(&value), c.ok) << c.bytes.size();
    EXPECT_EQ(value, c.ok ? c.value : 7u);
    if (!c.ok) {
      EXPECT_EQ(cursor.left(), static_cast<int>(c.bytes.size()));  // a failed read does not move
    }
  }
  const Bytes one = {0x05};
  ByteCursor cursor(one.data(), 1);
  EXPECT_FALSE(cursor.readLength(nullptr));
}

TEST(ByteCursor, TakeAndReadStayInside) {
  // After one byte two remain, so take(3) fails and take(2) returns the second byte's address;
  // take(0) on an empty cursor still returns the end pointer.
  const Bytes data = {1, 2, 3};
  ByteCursor cursor(data.data(), 3);
  EXPECT_EQ(cursor.readByte(), 1);
  EXPECT_EQ(cursor.take(3), nullptr);
  EXPECT_EQ(cursor.take(-1), nullptr);
  EXPECT_EQ(cursor.take(2), data.data() + 1);
  EXPECT_EQ(cursor.readByte(), -1);
  EXPECT_EQ(cursor.take(0), data.data() + 3);
  ByteCursor none(data.data(), -4);
  EXPECT_EQ(none.readByte(), -1);
  ByteCursor null(nullptr, 10);
  EXPECT_EQ(null.take(1), nullptr);
}

TEST(DeviceCapabilityFlag, Parse) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint8_t present, value;
  };
  // In "later record wins" the second group holds an item of type 4 and length 0, then item 1 with
  // value 0, then a lone type byte 5 with no length. That inner failure returns only after the
  // value was already set to 0.
  const Case cases[] = {
      {"flag on", {23, 3, 1, 1, 1}, 1, 1},
      {"flag off", {23, 3, 1, 1, 0}, 1, 0},
      {"inner length 2 stops the walk", {23, 4, 1, 2, 1, 0}, 0, 0},
      {"later record wins", {23, 3, 1, 1, 1, 9, 1, 0xFF, 23, 6, 4, 0, 1, 1, 0, 5}, 1, 0},
      {"other records skipped", {5, 2, 1, 1, 23, 5, 2, 0, 1, 1, 7}, 1, 1},
      {"group runs past the data", {23, 9, 1, 1, 1}, 0, 0},
      {"inner record runs past its group", {23, 3, 1, 2, 1, 1}, 0, 0},
      // The walk ends at a bad inner record: a later good group is not applied.
      {"bad inner length, then a good group", {23, 4, 1, 2, 1, 0, 23, 3, 1, 1, 1}, 0, 0},
      {"inner overrun, then a good group", {23, 3, 1, 2, 1, 23, 3, 1, 1, 1}, 0, 0},
      {"good group, bad one, good one", {23, 3, 1, 1, 0, 23, 4, 1, 2, 1, 0, 23, 3, 1, 1, 1}, 1, 0},
  };
  for (const auto& c : cases) {
    DeviceCapabilityFlag flag;
    EXPECT_EQ(flag.parse(c.bytes.data(), static_cast<int>(c.bytes.size())), 0) << c.what;
    EXPECT_EQ(flag.isPresent(), c.present) << c.what;
    EXPECT_EQ(flag.getValue(), c.value) << c.what;
  }
  DeviceCapabilityFlag flag;
  flag.set(1);
  // These bytes hold an item 1 of length 2, so parse returns before touching the flag set just
  // above.
  const Bytes stop = {23, 4, 1, 2, 1, 0};
  flag.parse(stop.data(), static_cast<int>(stop.size()));
  EXPECT_EQ(flag.getValue(), 1);  // left as it was
  EXPECT_EQ(flag.parse(nullptr, 0), 0);
  EXPECT_EQ(flag.parse(nullptr, 3), 1);
  EXPECT_EQ(flag.parse(stop.data(), -1), 1);
  std::uint8_t out = 0;
  EXPECT_EQ(flag.queryPresent(&out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(flag.queryValue(nullptr), 1);
  flag.reset();
  EXPECT_EQ(flag.isPresent(), 0);
}

TEST(ApplicationData, DecodeItemsAndEncodingFlags) {
  // Records are type 1 with four bytes, type 8 with ids 0 and 1, type 9 empty, and type 5 holding
  // 1. The checks expect value 1, item-8 encoding flags 7 and the item-5 flag true.
  const Bytes reply = {1, 4, 0x01, 0x00, 0x00, 0x00, 8, 2, 0, 1, 9, 0, 5, 1, 0x01};
  ApplicationData data;
  ASSERT_TRUE(data.parse(reply.data(), static_cast<int>(reply.size())));
  EXPECT_EQ(data.value(), 1u);
  Buffer item;
  ASSERT_TRUE(data.getItem(8, item));
  EXPECT_EQ(item.size(), 2);
  EXPECT_EQ(item.tell(), 0);
  EXPECT_EQ(getTextEncodingFlags(item), 7);
  EXPECT_EQ(data.item(9).size(), 0);
  EXPECT_TRUE(data.getItem5Flag());
  // For a missing item, getItem returns false and, as the next check shows, empties the buffer it
  // was given.
  EXPECT_FALSE(data.getItem(3, item));
  EXPECT_EQ(item.size(), 0);
  EXPECT_EQ(data.item(3).size(), 0);
}

TEST(ApplicationData, OddRecords) {
  ApplicationData data;
  const Bytes shortValue = {1, 2, 0x05, 0x00, 5, 1, 0x00};
  ASSERT_TRUE(data.parse(shortValue.data(), static_cast<int>(shortValue.size())));
  EXPECT_EQ(data.value(), 0u);  // a type-1 record of length 2 is dropped
  EXPECT_FALSE(data.getItem5Flag());
  Buffer item;
  EXPECT_FALSE(data.getItem(1, item));

  // Two type-8 records: the expected flags 5 match the second record's single id 1, just as the
  // ids {7, 1} below also give 5.
  const Bytes replaced = {8, 1, 0, 8, 1, 1};
  ASSERT_TRUE(data.parse(replaced.data(), static_cast<int>(replaced.size())));
  EXPECT_EQ(getTextEncodingFlags(data.item(8)), 5);

  const Bytes truncated = {8, 5, 0, 1};
  EXPECT_FALSE(data.parse(truncated.data(), static_cast<int>(truncated.size())));
  // This length decodes to 0xFFFFFFFF, far beyond the one byte that follows.
  const Bytes hugeLength = {8, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0};
  EXPECT_FALSE(data.parse(hugeLength.data(), static_cast<int>(hugeLength.size())));
  EXPECT_FALSE(data.parse(nullptr, 4));
  EXPECT_TRUE(data.parse(nullptr, 0));
  EXPECT_FALSE(data.decode(nullptr));
}

TEST(TextEncodingFlags, EachIdCountsOnce) {
  const Bytes ids = {0, 0, 1, 1, 7};
  EXPECT_EQ(getTextEncodingFlags(Buffer(ids.data(), 5)), 7);
  // An empty buffer still yields 1, and a repeated id 0 gives no more than 3.
  EXPECT_EQ(getTextEncodingFlags(Buffer()), 1);
  const Bytes utf8Twice = {0, 0};
  EXPECT_EQ(getTextEncodingFlags(Buffer(utf8Twice.data(), 2)), 3);
  // Unknown ids are passed over; every byte after them still counts.
  struct Case {
    Bytes ids;
    int flags;
  };
  for (const Case& c : {Case{{7, 1}, 5}, Case{{9, 0}, 3}, Case{{0xFF, 7, 1, 9, 0}, 7}, Case{{2, 3}, 1}}) {
    EXPECT_EQ(getTextEncodingFlags(Buffer(c.ids.data(), static_cast<int>(c.ids.size()))), c.flags)
        << testing::PrintToString(c.ids);
  }
}

TEST(DeviceCapabilities, ValuesBehindTheInterface) {
  DeviceCapabilitiesValues values;
  values.ipppStatus = 3;
  const Bytes raw(1025, 1);
  values.setRawData(raw.data(), 1025);
  const DeviceCapabilities& caps = values;
  const std::uint8_t* data = nullptr;
  std::uint32_t count = 9;
  EXPECT_EQ(caps.getRawData(&data, &count), 0);
  EXPECT_EQ(count, 0u);  // too long: nothing kept
  values.setRawData(raw.data(), 1024);
  caps.getRawData(&data, &count);
  EXPECT_EQ(count, 1024u);
  // The folder-management flag is expected to report the ipppStatus value set at the start.
  EXPECT_EQ(caps.getFolderManagementFlag(), 3u);
}

}  // namespace
