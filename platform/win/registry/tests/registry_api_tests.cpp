// The registry calls in one process: the Windows rules for sizes, names,
// enumeration, deletion and access.
#include <gtest/gtest.h>

#include <cstring>

#include "registry_test_support.h"
#include "win/codepage.h"

namespace {

using namespace win;
using regtest::bytesOf;
using regtest::RegistryTest;

// A named alias of the shared fixture, so these tests report under RegistryApi.
class RegistryApi : public RegistryTest {};

TEST_F(RegistryApi, CreateReportsDispositionAndOpenFindsTheKeyInAnyCase) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // The first create makes all three levels and reports REG_CREATED_NEW_KEY.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Korvane\\QVConfig", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            0);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The same path in other case opens the existing key and reports REG_OPENED_EXISTING_KEY.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\korvane\\qvconfig", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            0);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\KORVANE", 0, KEY_READ, &key), 0);
  WCHAR name[32];
  DWORD cch = 32;
  // cch is in and out: the buffer size in characters going in, the name length without its NUL
  // coming out.
  ASSERT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::u16string(name, cch), u"QVConfig");  // spelling of the creation kept
  RegCloseKey(key);

  // A failed open sets key back to nullptr; it still held the closed handle from before.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // The key exists under HKEY_CURRENT_USER only: each hive is separate.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Korvane", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // A path that starts with a backslash is refused as a parameter, not looked up.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &key), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"Software", 0, KEY_READ, &key),
            ERROR_INVALID_HANDLE);
}

TEST_F(RegistryApi, QueryFollowsTheBufferSizeRules) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Q");
  // Five characters plus the NUL make 6 UTF-16 units, which is 12 bytes.
  auto text = bytesOf(u"hello");  // 12 bytes
  ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), 0);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &size), 0);  // size only
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);

  BYTE small[4] = {};
  size = sizeof small;
  // A 4-byte buffer is too small, so the call answers ERROR_MORE_DATA and writes the needed 12
  // into size. The lookup ignores case.
  EXPECT_EQ(RegQueryValueExW(key, u"NAME", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);

  BYTE exact[12] = {};
  size = sizeof exact;
  EXPECT_EQ(RegQueryValueExW(key, u"name", nullptr, &type, exact, &size), 0);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::memcmp(exact, text.data(), 12), 0);

  // Data without a size pointer is refused.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, exact, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, u"Other", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // The default value is its own value, absent until set.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // An empty name sets the default value, which a nullptr name then reads.
  ASSERT_EQ(RegSetValueExW(key, u"", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\x07\0\0\0"), 4), 0);
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);

  // An empty value and a value set again keep their place and spelling.
  ASSERT_EQ(RegSetValueExW(key, u"NAME", 0, REG_BINARY, nullptr, 0), 0);
  // 99 shows that size is overwritten with 0, not left as it was.
  size = 99;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, exact, &size), 0);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 0u);
  WCHAR name[8];
  DWORD cch = 8;
  // Setting "NAME" kept the first spelling "Name" and its place at index 0.
  ASSERT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::u16string(name, cch), u"Name");
  RegCloseKey(key);
}

TEST_F(RegistryApi, EnumerationOrderAndItsEnd) {
  HKEY key = create(HKEY_LOCAL_MACHINE, u"Software\\E");
  // Each sub-key is closed at once; only its existence matters here.
  for (const char16_t* sub : {u"beta", u"Alpha", u"gamma", u"Delta"}) RegCloseKey(create(key, sub));
  for (const char16_t* value : {u"zeta", u"Eta", u"theta"}) {
    ASSERT_EQ(RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4), 0);
  }

  std::vector<std::u16string> keys;
  WCHAR name[64];
  DWORD cch;
  DWORD i = 0;
  // cch is reset before each call because every call overwrites it. The loop ends on
  // ERROR_NO_MORE_ITEMS.
  for (;; ++i) {
    cch = 64;
    LSTATUS rc = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, 0);
    keys.emplace_back(name, cch);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"Delta", u"gamma"}));  // by name, any case

  std::vector<std::u16string> values;
  for (i = 0;; ++i) {
    cch = 64;
    DWORD type = 0;
    LSTATUS rc = RegEnumValueW(key, i, name, &cch, nullptr, &type, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(type, REG_DWORD);
    values.emplace_back(name, cch);
  }
  EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"Eta", u"theta"}));  // in the order set

  cch = 5;  // "Alpha" needs 6 with its NUL
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 6;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
  // On success cch is the length without the NUL: 5 for "Alpha".
  EXPECT_EQ(cch, 5u);
  BYTE data[2];
  DWORD size = sizeof data;
  cch = 64;
  // A 2-byte data buffer cannot hold the 4-byte dword, so the call fails and size reports 4.
  EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);

  // Maximum lengths are counted without the NUL: 5 for the longest sub-key names and 5 for
  // "theta".
  DWORD subKeys = 0, maxSub = 0, valueCount = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &valueCount,
                             &maxName, &maxData, nullptr, nullptr),
            0);
  EXPECT_EQ(subKeys, 4u);
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(valueCount, 3u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, 4u);
  RegCloseKey(key);
}

TEST_F(RegistryApi, DeletionRules) {
  HKEY parent = create(HKEY_CURRENT_USER, u"Software\\D");
  HKEY child = create(parent, u"Child");
  RegCloseKey(create(child, u"Grandchild"));

  EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_ACCESS_DENIED);  // has a sub-key
  // A relative path deletes only its last part, and the path's case does not matter.
  EXPECT_EQ(RegDeleteKeyW(parent, u"child\\grandchild"), 0);
  EXPECT_EQ(RegDeleteKeyW(parent, u"Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(parent, u"CHILD"), 0);

  // A handle to a deleted key stays a handle, but its key is gone.
  DWORD size = 0;
  // The handle still resolves, but every use of it now answers ERROR_KEY_DELETED.
  EXPECT_EQ(RegQueryValueExW(child, u"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExW(child, u"x", 0, REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
  // Closing works once; a second close of the same handle is refused as invalid.
  EXPECT_EQ(RegCloseKey(child), 0);
  EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);

  ASSERT_EQ(RegSetValueExW(parent, u"v", 0, REG_BINARY, nullptr, 0), 0);
  // Value deletion ignores case, and deleting again finds nothing.
  EXPECT_EQ(RegDeleteValueW(parent, u"V"), 0);
  EXPECT_EQ(RegDeleteValueW(parent, u"v"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);  // a hive root stays
  RegCloseKey(parent);
}

TEST_F(RegistryApi, AccessRightsOfTheHandleAreChecked) {
  RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\R"));
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\R", 0, KEY_READ, &readOnly), 0);
  // A KEY_READ handle may neither set nor delete values.
  EXPECT_EQ(RegSetValueExW(readOnly, u"x", 0, REG_BINARY, nullptr, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(readOnly, u"x"), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);

  HKEY writeOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\R", 0, KEY_WRITE, &writeOnly), 0);
  EXPECT_EQ(RegSetValueExW(writeOnly, u"x", 0, REG_BINARY, nullptr, 0), 0);
  DWORD size = 0;
  // A KEY_WRITE handle may set a value but not read it back.
  EXPECT_EQ(RegQueryValueExW(writeOnly, u"x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(writeOnly);
}

TEST_F(RegistryApi, NamesThatCannotBeStoredAreRefused) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\N");
  HKEY sub = nullptr;
  // A line break in a key name is refused.
  EXPECT_EQ(RegCreateKeyExW(key, u"two\nlines", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_INVALID_PARAMETER);
  // A 256-character key name is refused.
  EXPECT_EQ(RegCreateKeyExW(key, std::u16string(256, u'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &sub, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key, u"a\r\nb", 0, REG_BINARY, nullptr, 0), ERROR_INVALID_PARAMETER);
  // A nullptr data pointer with a nonzero size is refused.
  EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(RegistryApi, NarrowCallsUseTheAnsiCodePage) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Caf\xE9", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            0);
  const char text[] = "\x80 5";  // euro sign in Windows-1252
  // sizeof text counts the NUL, so 4 narrow bytes go in.
  ASSERT_EQ(RegSetValueExA(key, "Pr\xEFx", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), 0);

  // Stored as UTF-16 ...
  BYTE wide[16];
  DWORD size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key, u"Pr\u00efx", nullptr, nullptr, wide, &size), 0);
  EXPECT_EQ(std::vector<BYTE>(wide, wide + size), bytesOf(u"\u20ac 5"));
  // ... and read back narrow with the narrow size.
  char narrow[8];
  size = 0;
  // The stored 8 bytes of UTF-16 are reported as the 4 narrow bytes they convert to. The
  // upper-case narrow spelling of the name still matches.
  ASSERT_EQ(RegQueryValueExA(key, "PR\xCFX", nullptr, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key, "pr\xEFx", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size), 0);
  EXPECT_STREQ(narrow, text);
  // Binary data passes untouched.
  ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x80\x81"), 2), 0);
  size = sizeof narrow;
  // REG_BINARY data is not converted: 2 bytes in, the same 2 bytes out.
  ASSERT_EQ(RegQueryValueExA(key, "Raw", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(std::memcmp(narrow, "\x80\x81", 2), 0);

  char name[16];
  DWORD cch = sizeof name;
  ASSERT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "Pr\xEFx");
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), 0);
  cch = sizeof name;
  // Key names come back in the code page too; cch is 4, without the NUL.
  ASSERT_EQ(RegEnumKeyExA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "Caf\xE9");
  EXPECT_EQ(cch, 4u);
  RegCloseKey(key);
  // Deletes the key through an upper-case narrow spelling of its path.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\CAF\xC9"), 0);
}

}  // namespace
