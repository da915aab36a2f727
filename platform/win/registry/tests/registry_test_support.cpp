/*
 * Gives each registry test a fresh temporary folder named in QV_REGISTRY_DIR, which the registry
 * reads its hive files from, and drops it again afterwards. The helpers read and write whole files
 * in it, create keys and encode text for registry values.
 */
#include "registry_test_support.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace regtest {

void RegistryTest::SetUp() {
  _folder.emplace("qvreg");
  _dir = _folder->path();
  ::setenv("QV_REGISTRY_DIR", _dir.c_str(), 1);
}

// The variable is cleared before the folder is removed, so nothing that runs later is pointed at a
// folder that is gone.
void RegistryTest::TearDown() {
  ::unsetenv("QV_REGISTRY_DIR");
  _folder.reset();
}

std::string RegistryTest::readFile(const std::filesystem::path& p) const { return win::testing::readFile(p); }

void RegistryTest::writeFile(const std::filesystem::path& p, const std::string& text) const {
  win::testing::writeFile(p, text);
}

win::HKEY RegistryTest::create(win::HKEY root, const std::u16string& path) {
  win::HKEY key = nullptr;
  // EXPECT rather than ASSERT, so a failed create is recorded and the test goes on with whatever
  // `key` then holds.
  EXPECT_EQ(
      win::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
      0);
  return key;
}

// Little-endian UTF-16 bytes, low byte first: u"A" gives 0x41 0x00, then 0x00 0x00 when `withNul`
// is set.
std::vector<win::BYTE> bytesOf(const std::u16string& text, bool withNul) {
  std::vector<win::BYTE> out;
  for (char16_t c : text) {
    out.push_back(static_cast<win::BYTE>(c & 0xFF));
    out.push_back(static_cast<win::BYTE>(c >> 8));
  }
  if (withNul) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

}  // namespace regtest
