// The value classes' own rules, the IT-policy check and rule walk, the
// filters check and the time conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kvn/encrypt_key.h"
#include "qvexch/data_block.h"
#include "qvexch/it_policy.h"
#include "qvexch/server_properties.h"
#include "qvexch/server_property.h"
#include "qvexch/time_convert.h"

namespace qvexch {
namespace {

void putLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A header of `size` bytes with both sections at (offset, length).
std::vector<std::uint8_t> policy(std::size_t size, std::uint32_t aOffset, std::uint32_t aLength,
                                 std::uint32_t bOffset, std::uint32_t bLength) {
  std::vector<std::uint8_t> b(size, 0);
  if (size >= 44) {
    putLe32(b, 28, aOffset);
    putLe32(b, 32, aLength);
    putLe32(b, 36, bOffset);
    putLe32(b, 40, bLength);
  }
  return b;
}

TEST(ExchangeItPolicy, CheckKeepsBothSectionsInsideTheBlob) {
  struct Case {
    std::vector<std::uint8_t> blob;
    bool valid;
  } cases[] = {
      {{}, true},
      {policy(1, 0, 0, 0, 0), false},
      {policy(43, 0, 0, 0, 0), false},
      {policy(44, 44, 0, 44, 0), true},
      {policy(50, 44, 6, 44, 6), true},
      {policy(50, 44, 7, 44, 0), false},
      {policy(50, 43, 0, 44, 0), false},
      {policy(50, 44, 0, 44, 0x80000000u), false},
      // Offset plus length wraps around 32 bits: still outside.
      {policy(50, 0x7FFFFFFFu, 0x7FFFFFFFu, 44, 0), false},
      {policy(50, 46, 0xFFFFFFFEu, 44, 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidITPolicy(c.blob.data(), static_cast<int>(c.blob.size())), c.valid) << c.blob.size();
  }
  EXPECT_FALSE(isValidITPolicy(nullptr, -1));
}

TEST(ExchangeItPolicy, RuleWalkStopsAtAMalformedItem) {
  // Calendar rule of length 2 ends the walk: the text after it is not seen.
  const std::uint8_t stops[] = {94, 1, 'S', 85, 2, 0, 0, 80, 1, 'T'};
  ITPolicyRules rules = parseITPolicyRules(stops, sizeof stops);
  EXPECT_EQ(rules.signature, "S");
  EXPECT_FALSE(rules.policyText.has_value());
  EXPECT_TRUE(rules.calendarFlag.getValue());

  // A length beyond the data ends it too; unknown types are skipped.
  const std::uint8_t skips[] = {7, 2, 1, 2, 96, 1, 5, 100, 3, 6, 1, 0, 80, 9, 'x'};
  rules = parseITPolicyRules(skips, sizeof skips);
  EXPECT_TRUE(rules.saveInSentFlag.isPresent());
  EXPECT_FALSE(rules.saveInSentFlag.getValue()) << "kept in the sent items only for 0";
  EXPECT_TRUE(rules.pinFlag.getValue());
  EXPECT_FALSE(rules.policyText.has_value());

  // A nested list that ends early stops the whole walk.
  const std::uint8_t nested[] = {100, 2, 6, 5, 80, 1, 'T'};
  rules = parseITPolicyRules(nested, sizeof nested);
  EXPECT_FALSE(rules.pinFlag.isPresent());
  EXPECT_FALSE(rules.policyText.has_value());
}

TEST(ExchangeItPolicy, StampNeedsAWholeHeader) {
  ServerPropertyITPolicy p(0x60300102);
  EXPECT_EQ(p.stamp(946684800 + 100), 0);
  EXPECT_TRUE(p.bytes().empty());
  const auto blob = policy(44, 44, 0, 44, 0);
  ASSERT_EQ(p.set(blob.data(), 44), 0);
  EXPECT_EQ(p.stamp(946684800 + 100), 0);
  EXPECT_EQ(p.bytes()[16], 4);
  EXPECT_EQ(p.bytes()[20], 100);
}

// A filters blob: the 14-byte header and one rule of the given fields.
std::vector<std::uint8_t> filters(const std::vector<std::uint8_t>& fields) {
  std::vector<std::uint8_t> b = {1, 0, 0, 1, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0};
  if (fields.empty()) return b;
  b.push_back(3);
  const auto n = static_cast<std::uint32_t>(fields.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  b.insert(b.end(), fields.begin(), fields.end());
  b.push_back(4);
  return b;
}

TEST(ExchangeFilters, RulesNeedTheirFieldsAndACondition) {
  const std::vector<std::uint8_t> base = {32, 1, 33, 1, 0, 0, 0, 0, 0, 0, 0, 34, 1, 0, 0, 0, 'n'};
  auto with = [&](std::vector<std::uint8_t> extra) {
    std::vector<std::uint8_t> f = base;
    f.insert(f.end(), extra.begin(), extra.end());
    return filters(f);
  };
  struct Case {
    std::vector<std::uint8_t> blob;
    bool valid;
  } cases[] = {
      {filters({}), true},
      {with({}), false},
      {with({36, 0}), false},
      {with({36, 1}), true},
      {with({39, 5, 0, 0, 0}), false},
      {with({39, 4, 0, 0, 0}), true},
      {with({35, 0, 0, 0, 0}), false},
      {with({35, 1, 0, 0, 0, 'a'}), true},
      {with({36, 1, 36, 1}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateFiltersBlob(c.blob.data(), static_cast<int>(c.blob.size())), c.valid) << c.blob.size();
  }
}

TEST(ExchangeTime, ConversionsAndTheirBounds) {
  win::FILETIME ft;
  timeToFileTime(0, &ft);
  std::int32_t t = 99;
  ASSERT_TRUE(fileTimeToTime(&ft, &t));
  EXPECT_EQ(t, 0);
  timeToFileTime(-1, &ft);
  const auto raw = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  EXPECT_EQ(raw, 116444736000000000ULL - 10000000ULL);
  timeToFileTime(INT32_MAX, &ft);
  ASSERT_TRUE(fileTimeToTime(&ft, &t));
  EXPECT_EQ(t, INT32_MAX);
  // One second after 2038-01-19 03:14:07, and the FILETIME of year 1601.
  const std::uint64_t after2038 = raw + 10000000ULL * (static_cast<std::uint64_t>(INT32_MAX) + 2);
  ft = {static_cast<win::DWORD>(after2038), static_cast<win::DWORD>(after2038 >> 32)};
  t = 7;
  EXPECT_FALSE(fileTimeToTime(&ft, &t));
  ft = {0, 0};
  EXPECT_FALSE(fileTimeToTime(&ft, &t));
  EXPECT_EQ(t, 7);
}

TEST(ExchangeValues, PinAndKeyRecordsReadBack) {
  ServerPropertyPin pin(0x60100102);
  std::uint32_t value = 1;
  EXPECT_EQ(pin.getPIN(&value), 0);
  EXPECT_EQ(value, 0u);
  std::vector<std::uint8_t> record(20, 0);
  record[0] = 9;
  record[4] = 0x44;
  ASSERT_EQ(pin.set(record.data(), 20), 0);
  EXPECT_EQ(pin.getPIN(&value), 0);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(pin.set(record.data(), 19), 5);
  EXPECT_EQ(pin.getPIN(nullptr), 1);

  // Type AES with 16 key bytes: handed out cleared.
  ServerPropertyKey key(0x60030102);
  std::vector<std::uint8_t> k(72, 0);
  k[0] = 2;
  const char text[] = "0+G+1";
  std::copy(text, text + sizeof text, k.begin() + 4);
  k[36] = 16;
  ASSERT_EQ(key.set(k.data(), 72), 0);
  kvn::EncryptKey out;
  out.setText("old");
  EXPECT_EQ(key.get(&out), 0);
  EXPECT_EQ(out.getType(), 0u);
  EXPECT_TRUE(out.text().empty());

  kvn::EncryptKey tooLong;
  tooLong.setType(kvn::EncryptKey::kAes);
  tooLong.setText(std::string(32, 'a').c_str());
  EXPECT_EQ(key.set(&tooLong), 5) << "the record holds 31 characters and the NUL";
}

TEST(ExchangeValues, SetRulesOfTextsAndBytes) {
  ServerPropertyString s(0x6016001E, "", false);
  EXPECT_FALSE(s.isDirty());
  EXPECT_EQ(s.set(""), 0);
  EXPECT_TRUE(s.isDirty()) << "leaving the default counts as a change";
  ServerPropertyBinary b(0x60370102, {}, false);
  EXPECT_EQ(b.set(nullptr, 0), 0);
  EXPECT_EQ(b.set(nullptr, 3), 1);
  const std::uint8_t one[] = {1};
  EXPECT_EQ(b.set(one, -1), 1);
}

}  // namespace
}  // namespace qvexch

namespace qvexch {
namespace {

TEST(ExchangeValues, DataBlockCopiesItsBytes) {
  const std::uint8_t id[] = {1, 2, 3};
  DataBlock a;
  a.set(id, 3, 7);
  DataBlock b;
  b = a;
  a.set(nullptr, 5, 0);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.data()[2], 3);
  EXPECT_EQ(b.value(), 7u);
  EXPECT_EQ(a.size(), 0u);
  b.assign(b);
  EXPECT_EQ(b.size(), 3u);
}

}  // namespace
}  // namespace qvexch
