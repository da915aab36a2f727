// A fresh registry folder per test (QV_REGISTRY_DIR) and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace regtest {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path hkcuFile() const { return _dir / "HKCU.reg"; }
  std::filesystem::path hklmFile() const { return _dir / "HKLM.reg"; }
  std::string readFile(const std::filesystem::path& p) const;
  void writeFile(const std::filesystem::path& p, const std::string& text) const;

  // Creates (or opens) a key with full access; fails the test on error.
  win::HKEY create(win::HKEY root, const std::u16string& path);

  std::optional<win::testing::TempFolder> _folder;
  std::filesystem::path _dir;
};

std::vector<win::BYTE> bytesOf(const std::u16string& text, bool withNul = true);

}  // namespace regtest
