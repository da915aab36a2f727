/*
 * Checks the byte-level codec and the profile reader: numbers written in seven-bit groups, request
 * packets taken apart before use, marked texts turned into UTF-8, and JSON profiles read into
 * fields with an exact message for each fault. Each case runs in both directions where it can,
 * comparing written bytes and then reading them back until nothing is left.
 */
#include <gtest/gtest.h>

#include <variant>

#include "Codec.h"
#include "Profile.h"
#include "RequestPacket.h"

namespace qvhandheld {
namespace {

TEST(HandheldCodec, NumbersRoundTripInSevenBitGroups) {
  struct Case {
    std::uint32_t value;
    Bytes bytes;
  };
  // Groups run most significant first, and every byte but the last has its high bit set; 300 is
  // 2×128+44, so it is written 0x82 0x2C, and the top group of 0xFFFFFFFF holds only four bits,
  // giving 0x8F.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {300, {0x82, 0x2C}},
      {16384, {0x81, 0x80, 0x00}},
      {0x10000000, {0x81, 0x80, 0x80, 0x80, 0x00}},
      {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    Bytes out;
    appendNumber(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    Reader reader(c.bytes);
    EXPECT_EQ(reader.number(), c.value);
    EXPECT_EQ(reader.left(), 0u);
  }
}

TEST(HandheldCodec, NumbersThatDoNotFitAreRefusedWithoutConsuming) {
  // A first byte of 0x90 carries a fifth bit in the top group, so five groups would need 35 bits;
  // five bytes is the most a number may take.
  const Bytes cases[] = {
      {0x90, 0x80, 0x80, 0x80, 0x00},        // over 32 bits
      {0x81, 0x81, 0x81, 0x81, 0x81, 0x01},  // sixth byte
      {0x81},                                // ends inside the number
      {},
  };
  for (const auto& bytes : cases) {
    Reader reader(bytes);
    EXPECT_FALSE(reader.number());
    // A refused number leaves the reader where it started, so a caller can report the fault
    // without losing its place.
    EXPECT_EQ(reader.left(), bytes.size());
  }
}

TEST(HandheldCodec, RequestPacketsAreCheckedBeforeUse) {
  struct Case {
    Bytes packet;
    const char* error;  // nullptr: valid
  };
  // A packet is a command byte, a length number, that many data bytes and a single zero end byte;
  // {0x05, 0x00, 0x00} is command 5 with no data.
  const Case cases[] = {
      {{0x05, 0x00, 0x00}, nullptr},
      {{0x03, 0x02, 0xAA, 0xBB, 0x00}, nullptr},
      {{}, "empty packet"},
      {{0x03, 0x81}, "bad length field"},
      {{0x03, 0x05, 0xAA, 0x00}, "data shorter than its length"},
      {{0x03, 0x01, 0xAA}, "missing end byte"},
      {{0x03, 0x01, 0xAA, 0x01}, "end byte is not zero"},
      {{0x03, 0x00, 0x00, 0x00}, "bytes after the end byte"},
  };
  for (const auto& c : cases) {
    auto parsed = parseRequestPacket(c.packet);
    if (!c.error) {
      ASSERT_TRUE(std::holds_alternative<RequestPacket>(parsed)) << toHex(c.packet);
      // Comparing the size with the second byte holds only because every valid length here is
      // under 128 and so fits one byte.
      EXPECT_EQ(std::get<RequestPacket>(parsed).data.size(), c.packet[1]);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << toHex(c.packet);
      EXPECT_EQ(std::get<std::string>(parsed), c.error);
    }
  }
}

TEST(HandheldCodec, MarkedTextsDecodeFromEachForm) {
  // Without a marker the bytes are Windows-1252, so 0xE9 becomes the two UTF-8 bytes of é; with a
  // marker, 0x00 means UTF-8 and 0x01 means UTF-16BE.
  EXPECT_EQ(decodeText({'c', 0xE9}, false), "c\xC3\xA9");       // Windows-1252
  EXPECT_EQ(decodeText({0x00, 0xD0, 0x96}, true), "\xD0\x96");  // UTF-8
  EXPECT_EQ(decodeText({0x01, 0x04, 0x16}, true), "\xD0\x96");  // UTF-16BE
  EXPECT_FALSE(decodeText({0x01, 0x04}, true));                 // odd UTF-16
  EXPECT_FALSE(decodeText({0x02, 'a'}, true));                  // unknown marker
}

TEST(HandheldProfile, ReadsEveryFormAndNamesWhatIsWrong) {
  std::string error;
  auto profile = parseProfile(
      R"({"pin": "0x2100ABCD", "password": "pw", "services": {"ALP": 1},
          "faults": {"failInvocations": 2, "failure": "error", "replyDelayMs": 5}})",
      error);
  ASSERT_TRUE(profile) << error;
  EXPECT_EQ(profile->pin, 0x2100ABCDu);
  EXPECT_EQ(profile->password, "pw");
  EXPECT_EQ(profile->alpStatus, 1u);
  EXPECT_EQ(profile->failInvocations, 2u);
  EXPECT_EQ(profile->failure, FailureKind::Error);

  // Each message names the key, the allowed range or the place in the text, and a duplicate key is
  // reported with its path inside the profile.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"pinn": 1})", "unknown key \"pinn\" in the profile"},
      {R"({"pin": -1})", "pin must be a number from 0 to 4294967295"},
      {R"({"encodings": {"desktop": [300]}})", "encodings.desktop must be at most 255"},
      {R"({"faults": {"failure": "crash"}})", "faults.failure must be \"reset\" or \"error\""},
      {R"({"version": "1.2.3"})", "version must be four numbers 0-255 joined by dots"},
      // Not JSON: where, so that a person can find it in a long profile.
      {"{\n  \"pin\": 1,\n  \"model\": \"x\"\n  \"sync\": true\n}",
       "the profile is not valid JSON at line 4, column 8: unexpected string literal; expected '}'"},
      {"{",
       "the profile is not valid JSON at line 1, column 2: unexpected end of input; expected string literal"},
      // The first of two would be dropped without a word.
      {R"({"pin": 1, "faults": {"failure": "reset", "failure": "error"}})",
       "duplicate key \"failure\" at /faults"},
  };
  for (auto [json, message] : bad) {
    EXPECT_FALSE(parseProfile(json, error)) << json;
    EXPECT_EQ(error, message);
  }
}

}  // namespace
}  // namespace qvhandheld
