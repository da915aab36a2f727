/*
 * Checks how DesktopPolicy walks a tagged byte stream and which fields it sets, and how
 * ITPolicyInfo keeps its policy blobs. The parse helper runs parseDesktopPolicy over a byte vector
 * and returns the policy even when the walk stops early. Tests can therefore assert both the
 * completion flag and the fields set before a fault. Table-driven cases cover flags, groups,
 * skipped tags, texts, multi-byte lengths and malformed input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qvnotes/desktop_policy.h"

namespace qvnotes {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns the policy whatever the result; complete is written only when a pointer is given, so
// callers that only read fields may leave it out.
DesktopPolicy parse(const Bytes& bytes, bool* complete = nullptr) {
  DesktopPolicy policy;
  bool ok = policy.parseDesktopPolicy(bytes.data(), bytes.size());
  if (complete != nullptr) *complete = ok;
  return policy;
}

TEST(DesktopPolicyTest, FlagsAndTexts) {
  struct Case {
    const char* what;
    Bytes bytes;
    int hasSave, save, calendar, pin;
  } cases[] = {
      {"save-sent flag set", {0x60, 0x01, 0x01}, 1, 0, 1, 0},
      {"save-sent flag clear", {0x60, 0x01, 0x00}, 1, 1, 1, 0},
      {"calendar flag clear", {0x55, 0x01, 0x00}, 0, 1, 1, 0},
      {"calendar flag set", {0x55, 0x01, 0x01}, 0, 1, 0, 0},
      {"empty flag value", {0x55, 0x00, 0x60, 0x00}, 1, 1, 1, 0},
      {"group: PIN item cleared", {0x64, 0x03, 0x06, 0x01, 0x00}, 0, 1, 1, 1},
      {"group: PIN item set", {0x64, 0x03, 0x06, 0x01, 0x01}, 0, 1, 1, 0},
      {"group: other items skipped", {0x64, 0x06, 0x05, 0x01, 0x00, 0x07, 0x01, 0x00}, 0, 1, 1, 0},
      {"pair tag skips two values", {0xFF, 0x01, 0x60, 0x01, 0x55, 0x60, 0x01, 0x01}, 1, 0, 1, 0},
      {"unknown tag skipped", {0x42, 0x02, 0x60, 0x01, 0x55, 0x01, 0x01}, 0, 1, 0, 0},
  };
  // A field no item touches keeps its default, which the calendar-flag cases show as
  // hasSaveSentItems 0, saveSentItems 1, calendarSyncAllowed 1 and pinFlag 0; a set save-sent flag
  // turns saveSentItems to 0.
  for (const auto& c : cases) {
    bool complete = false;
    DesktopPolicy p = parse(c.bytes, &complete);
    EXPECT_TRUE(complete) << c.what;
    EXPECT_EQ(p.hasSaveSentItems, c.hasSave) << c.what;
    EXPECT_EQ(p.saveSentItems, c.save) << c.what;
    EXPECT_EQ(p.calendarSyncAllowed, c.calendar) << c.what;
    EXPECT_EQ(p.pinFlag, c.pin) << c.what;
  }
}

TEST(DesktopPolicyTest, TextsEndAtTheirFirstNul) {
  // The message has length 5 but a NUL after "Hi", so the two bytes after the NUL are dropped; the
  // signature of length 3 needs no NUL.
  Bytes bytes = {0x50, 0x05, 'H', 'i', 0x00, 'x', 'y', 0x5E, 0x03, 'S', 'i', 'g'};
  DesktopPolicy p = parse(bytes);
  EXPECT_EQ(p.message, "Hi");
  EXPECT_EQ(p.signature, "Sig");
  EXPECT_EQ(p.hasSignature, 1);

  // A signature that is only a NUL leaves hasSignature at 0.
  DesktopPolicy empty = parse({0x5E, 0x01, 0x00});
  EXPECT_EQ(empty.hasSignature, 0);
}

TEST(DesktopPolicyTest, MultiByteLengths) {
  // 0x81 0x00 is 128: a message of 128 bytes followed by a flag.
  Bytes bytes = {0x50, 0x81, 0x00};
  bytes.insert(bytes.end(), 128, 'm');
  bytes.insert(bytes.end(), {0x60, 0x01, 0x01});
  DesktopPolicy p = parse(bytes);
  EXPECT_EQ(p.message.size(), 128u);
  // The flag is read right after the 128 bytes, so both length bytes were consumed.
  EXPECT_EQ(p.saveSentItems, 0);
}

TEST(DesktopPolicyTest, MalformedDataEndsTheWalkAndKeepsWhatCameBefore) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"value past the end", {0x60, 0x01, 0x01, 0x55, 0x05, 0x01}},
      {"group longer than the data", {0x60, 0x01, 0x01, 0x64, 0x09, 0x06, 0x01, 0x00}},
      {"group item past the group", {0x60, 0x01, 0x01, 0x64, 0x02, 0x06, 0x05, 0x00, 0x00}},
      {"length of six bytes", {0x60, 0x01, 0x01, 0x50, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}},
      {"length cut off", {0x60, 0x01, 0x01, 0x50, 0x81}},
      {"pair without its second value", {0x60, 0x01, 0x01, 0xFF, 0x00}},
      {"huge length", {0x60, 0x01, 0x01, 0x50, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  // Every case sets the save-sent flag first, so saveSentItems 0 shows the walk kept what came
  // before the fault, while calendarSyncAllowed and pinFlag stay at their defaults.
  for (const auto& c : cases) {
    bool complete = true;
    DesktopPolicy p = parse(c.bytes, &complete);
    EXPECT_FALSE(complete) << c.what;
    EXPECT_EQ(p.saveSentItems, 0) << c.what;
    EXPECT_EQ(p.calendarSyncAllowed, 1) << c.what;
    EXPECT_EQ(p.pinFlag, 0) << c.what;
  }
}

TEST(ITPolicyInfoTest, ResetKeepsTheDecodedDesktopValues) {
  ITPolicyInfo info;
  const std::uint8_t device[] = {1, 2, 3};
  ASSERT_TRUE(info.setDevicePolicy(device, 3));
  // A zero-length desktop value is refused.
  EXPECT_FALSE(info.setDesktopPolicy(device, 0));
  info.present = 1;
  info.displayName = "Sales";
  info.desktop.saveSentItems = 0;
  // reset drops the device blob, present and displayName but leaves the decoded desktop fields, so
  // saveSentItems stays 0.
  info.reset();
  const std::uint8_t* data = nullptr;
  // Starting at 9 shows that getDevicePolicy writes 0 when it holds no blob.
  std::uint32_t length = 9;
  EXPECT_FALSE(info.getDevicePolicy(&data, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(info.present, 0);
  EXPECT_TRUE(info.displayName.empty());
  EXPECT_EQ(info.desktop.saveSentItems, 0);
}

}  // namespace
}  // namespace qvnotes
