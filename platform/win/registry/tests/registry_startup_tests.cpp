// The registry used while a program's static objects are constructed, as the
// logger library does when it loads: a bad hive must be reported then too.
// This file's static objects are constructed before the registry library's
// own (it is linked first), which is the order that once broke.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace {

struct EarlyRead {
  win::testing::TempFolder folder{"qv-registry-early"};
  win::LONG result = 0;
  std::string diagnostic;

  EarlyRead() {
    folder.write("HKCU.reg",
                 "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Q]\n\"Cut\"=dw");
    ::setenv("QV_REGISTRY_DIR", folder.str().c_str(), 1);
    win::HKEY key = nullptr;
    result = win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"Software\\Q", 0, win::KEY_READ, &key);
    diagnostic = win::registryDiagnostic();
  }
};

EarlyRead& early() {
  static EarlyRead read;
  return read;
}
[[maybe_unused]] const bool kReadAtLoad = (early(), true);

TEST(RegistryAtStartUp, ABadHiveReadBeforeMainIsReported) {
  EXPECT_EQ(early().result, win::ERROR_BADDB);
  EXPECT_NE(early().diagnostic.find("HKCU.reg"), std::string::npos) << early().diagnostic;
  EXPECT_EQ(win::registryDiagnostic(), early().diagnostic);  // still there once main runs
}

}  // namespace
