/*
 * Exercises RegistryKeyHandle: creating or opening a key, typed reads and writes, and how
 * getString cuts, expands or refuses values. Values are seeded straight through the registry calls
 * into kKey under HKEY_CURRENT_USER, and handles then read them back. A handle built with true as
 * its second argument reads that key, and one built with false reads the key made by create.
 */
#include "kvn/registry_key_handle.h"

#include <cstring>
#include <string>

#include "diag_fixture.h"

namespace {

using diagtest::DiagTest;
using kvn::RegistryKeyHandle;

class RegistryKeyHandleTest : public DiagTest {
 protected:
  // Writes a value of any type and size, so tests can store types the handle itself does not
  // write.
  void setRaw(const char* name, win::DWORD type, const void* data, win::DWORD size) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr),
              0);
    win::RegSetValueExA(key, name, 0, type, static_cast<const win::BYTE*>(data), size);
    win::RegCloseKey(key);
  }
};

TEST_F(RegistryKeyHandleTest, CreateOpenAndTypedValues) {
  RegistryKeyHandle writer;
  EXPECT_FALSE(writer.setDword("A", 1));         // closed
  ASSERT_TRUE(writer.create("Software\\Test"));  // under HKEY_LOCAL_MACHINE
  // A handle that already holds a key refuses to create another.
  EXPECT_FALSE(writer.create("Software\\Other"));
  EXPECT_EQ(*writer.subKey(), "Software\\Test");
  EXPECT_TRUE(writer.setDword("Count", 7));
  EXPECT_TRUE(writer.setString("Text", "seven"));
  const win::BYTE four[4] = {1, 0, 0, 0};
  writer.close();

  RegistryKeyHandle reader("Software\\Test", false);
  ASSERT_TRUE(reader.open(false));
  EXPECT_TRUE(reader.open(false));  // already open
  win::DWORD value = 0;
  EXPECT_TRUE(reader.getDword("Count", &value));
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(reader.getDword("Text", &value));  // REG_SZ is no DWORD
  // A failed read leaves the target as it was.
  EXPECT_EQ(value, 7u);
  // The Or variant stores the default when the value cannot be read as a DWORD.
  reader.getDwordOr("Text", &value, 42);
  EXPECT_EQ(value, 42u);
  bool flag = false;
  // Any nonzero DWORD, here 7, reads as true.
  EXPECT_TRUE(reader.getBool("Count", &flag));
  EXPECT_TRUE(flag);
  reader.getBoolOr("Missing", &flag, false);
  EXPECT_FALSE(flag);
  EXPECT_FALSE(reader.setDword("Count", 8));  // opened for reading only
  reader.close();

  setRaw("Binary", win::REG_BINARY, four, sizeof four);
  RegistryKeyHandle user(kKey, true);
  ASSERT_TRUE(user.open(false));
  EXPECT_FALSE(user.getDword("Binary", &value));
  EXPECT_FALSE(RegistryKeyHandle("Software\\Missing", true).open(false));
}

TEST_F(RegistryKeyHandleTest, GetStringCutsAndRefuses) {
  const std::string forty(40, 'a');
  const std::string twoEighty(280, 'b');
  const std::string threeHundred(299, 'c');  // 300 bytes with its zero
  setString("Forty", forty);
  setString("TwoEighty", twoEighty);
  setString("ThreeHundred", threeHundred);
  ::setenv("DIAG_TEST_DIR", "/var/tmp", 1);
  const char expandable[] = "%DIAG_TEST_DIR%/diag.txt";
  setRaw("Expand", win::REG_EXPAND_SZ, expandable, sizeof expandable);
  setDword("Number", 5);

  RegistryKeyHandle key(kKey, true);
  char out[400];
  EXPECT_FALSE(key.getString("Forty", out, 16));  // closed
  ASSERT_TRUE(key.open(false));
  ASSERT_TRUE(key.getString("Forty", out, 16));
  // A 16-byte buffer takes 15 characters and the zero.
  EXPECT_EQ(std::string(out), forty.substr(0, 15));
  ASSERT_TRUE(key.getString("TwoEighty", out, 300));
  EXPECT_EQ(std::string(out), twoEighty);
  EXPECT_FALSE(key.getString("ThreeHundred", out, 256));  // does not fit the work buffer
  // An expandable string has its environment variables replaced before it is returned.
  ASSERT_TRUE(key.getString("Expand", out, sizeof out));
  EXPECT_STREQ(out, "/var/tmp/diag.txt");
  // The cut applies to the expanded text: 6 bytes hold "/var/" and the zero.
  ASSERT_TRUE(key.getString("Expand", out, 6));
  EXPECT_STREQ(out, "/var/");
  // A DWORD value is not a string, and a missing value fails as well.
  EXPECT_FALSE(key.getString("Number", out, sizeof out));
  EXPECT_FALSE(key.getString("Missing", out, sizeof out));
  ::unsetenv("DIAG_TEST_DIR");
}

}  // namespace
