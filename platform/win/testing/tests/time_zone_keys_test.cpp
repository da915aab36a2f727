/*
 * Checks the time-zone fixtures: that a zone's TZI bytes hash to the value the calendar's tables
 * use, and that seeding writes keys the registry API reads back. The fixture points
 * QV_REGISTRY_DIR at a fresh folder and drops the registry's cache whenever that folder changes.
 */
#include "win/testing/time_zone_keys.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace {

using namespace win;
using namespace win::testing;

// The 24-bit rule hash the calendar's zone tables are keyed by: the XOR of
// the SHA-1 digest's seven 24-bit big-endian groups (the last padded with 0).
std::uint32_t ruleHash(const BYTE* data, std::size_t size) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(data, size, d);
  std::uint32_t hash = 0;
  // Seven groups from i = 0 to 18; at i = 18 the third byte would be d[20], past the 20-byte
  // digest, so it is taken as 0.
  for (int i = 0; i < 21; i += 3) {
    const std::uint32_t c = i + 2 < 20 ? d[i + 2] : 0;
    hash ^= (static_cast<std::uint32_t>(d[i]) << 16) | (static_cast<std::uint32_t>(d[i + 1]) << 8) | c;
  }
  return hash;
}

class TimeZoneKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    _folder.emplace("qv-tzkeys");
    _dir = _folder->path();
    // An unset variable is saved as "" and comes back set to empty in TearDown.
    _previous = std::getenv("QV_REGISTRY_DIR") ? std::getenv("QV_REGISTRY_DIR") : "";
    setenv("QV_REGISTRY_DIR", _dir.c_str(), 1);
    // Dropping the cache makes the registry read the hives of the new folder rather than what it
    // held before.
    registryDropCache();
  }
  void TearDown() override {
    setenv("QV_REGISTRY_DIR", _previous.c_str(), 1);
    registryDropCache();
    _folder.reset();
  }
  std::optional<win::testing::TempFolder> _folder;
  std::filesystem::path _dir;
  std::string _previous;
};

TEST(TimeZoneRules, ThePacificRuleHashesToItsZoneTableValue) {
  const WindowsTimeZone* pacific = findTimeZone("Pacific Standard Time");
  ASSERT_NE(pacific, nullptr);
  const auto tzi = pacific->tzi();
  EXPECT_EQ(ruleHash(tzi.data(), tzi.size()), 12454156u);
  // Bias 480 little-endian, then the standard date's month (October) at byte 14.
  EXPECT_EQ(tzi[0], 0xE0);
  // 480 is 0x01E0, so 0xE0 comes first.
  EXPECT_EQ(tzi[1], 0x01);
  // Three 4-byte biases fill bytes 0 to 11; the standard date's wYear is at 12 and its wMonth at
  // 14.
  EXPECT_EQ(tzi[14], 10);
  EXPECT_EQ(tzi[18], 5);  // week 5: the last
}

TEST_F(TimeZoneKeys, ZoneKeysAndTheCurrentZoneReadBack) {
  std::string error;
  // true seeds the 9x key as well, which the Tokyo reads below need.
  ASSERT_TRUE(seedTimeZoneKeys(standardTimeZones(), true, &error)) << error;
  ASSERT_TRUE(seedCurrentTimeZone(*findTimeZone("W. Europe Standard Time"), &error)) << error;
  // Dropped again so that the reads below come from the files as seeded.
  registryDropCache();

  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTimeZonesKey) + "\\AUS Eastern Standard Time").c_str(),
                    0, KEY_READ, &key),
      ERROR_SUCCESS);
  DWORD index = 0;
  DWORD size = sizeof index;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "Index", nullptr, &type, reinterpret_cast<BYTE*>(&index), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(index, 255u);
  // Larger than 44 bytes, so `size` comes back as the value's real length.
  BYTE tzi[64];
  size = sizeof tzi;
  ASSERT_EQ(RegQueryValueExA(key, "TZI", nullptr, &type, tzi, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 44u);
  RegCloseKey(key);

  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTimeZonesKey9x) + "\\Tokyo Standard Time").c_str(), 0,
                    KEY_READ, &key),
      ERROR_SUCCESS);
  size = sizeof index;
  // The test expects the 9x copy of a zone to carry no "Index" value.
  EXPECT_EQ(RegQueryValueExA(key, "Index", nullptr, &type, reinterpret_cast<BYTE*>(&index), &size),
            ERROR_FILE_NOT_FOUND);
  char mapId[16];
  size = sizeof mapId;
  ASSERT_EQ(RegQueryValueExA(key, "MapID", nullptr, &type, reinterpret_cast<BYTE*>(mapId), &size),
            ERROR_SUCCESS);
  // `mapId` is compared as a C string, so the value read must end with its own terminator.
  EXPECT_STREQ(mapId, "9,0");
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTimeZoneInformationKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  char name[64];
  size = sizeof name;
  ASSERT_EQ(RegQueryValueExA(key, "StandardName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "W. Europe Standard Time");
  RegCloseKey(key);
}

}  // namespace
