// Rules of the slot bodies that need no session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_text.h"
#include "plugin_slots.h"

namespace qvnotes::plugin {
namespace {

TEST(PolicyTime, CountsFrom2000AndNeverWraps) {
  EXPECT_EQ(policyTimeSince2000(946684800u), 0u);
  EXPECT_EQ(policyTimeSince2000(946684801u), 1u);
  EXPECT_EQ(policyTimeSince2000(946684799u), 0u);
  EXPECT_EQ(policyTimeSince2000(0u), 0u);
  EXPECT_EQ(policyTimeSince2000(0xFFFFFFFFu), 0xFFFFFFFFu - 946684800u);
}

TEST(KeyText, HexRoundTripAndDecodingStopsAtTheFirstNonDigit) {
  const std::uint8_t bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
  EXPECT_EQ(toLowerHex(bytes, sizeof bytes), "009fa0ff");
  struct Case {
    const char* text;
    std::size_t capacity;
    std::vector<std::uint8_t> decoded;
  };
  const Case cases[] = {
      {"009FA0ff", 8, {0x00, 0x9F, 0xA0, 0xFF}},
      {"0a0", 8, {0x0A}},    // a lone last digit is not a byte
      {"12 34", 8, {0x12}},  // a space ends the digits
      {"1234", 1, {0x12}},   // never past the capacity
      {"", 8, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.capacity, 0xEE);
    std::size_t n = decodeHex(c.text, out.data(), out.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), c.decoded)
        << c.text;
  }
}

}  // namespace
}  // namespace qvnotes::plugin
