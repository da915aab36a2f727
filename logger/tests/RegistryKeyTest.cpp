/*
 * Tests RegistryKey against a registry kept in a fresh temporary folder for each test. The fixture
 * selects that folder through QV_REGISTRY_DIR and drops the registry cache both before and after
 * each test. Values are written through the typed writers, or through raw RegSetValueEx calls to
 * plant wrong types, wrong sizes and missing terminators. They are then read back and checked
 * against their defaults and the missing flag.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "qvlog/RegistryKey.h"
#include "win/registry.h"
#include "win/testing/ansi_code_page.h"
#include "win/testing/temp_folder.h"

namespace qvlog {
namespace {

// The same subkey path is opened under both hives; the first test shows that a value written under
// one is not seen under the other.
constexpr const char* kPath = "Software\\Korvane\\Test";

class RegistryKeyTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so _folder already exists when its path is exported.
  // The cache is dropped after setenv so that key state from an earlier test does not carry into
  // this one.
  RegistryKeyTest() {
    ::setenv("QV_REGISTRY_DIR", _folder.path().c_str(), 1);
    win::registryDropCache();
  }
  ~RegistryKeyTest() override { win::registryDropCache(); }

  // Bypasses the typed writers so a test can store any type and byte count. An ASSERT failure here
  // returns from this helper only, not from the test.
  void setRaw(const char* name, win::DWORD type, const void* data, win::DWORD bytes) {
    const auto handle = _key.openKey(true);
    ASSERT_TRUE(handle);
    ASSERT_EQ(win::RegSetValueExA(handle.get(), name, 0, type, static_cast<const win::BYTE*>(data), bytes),
              win::ERROR_SUCCESS);
  }
  void setWide(const char* name, win::DWORD type, const std::u16string& bytes, win::DWORD byteCount) {
    const auto handle = _key.openKey(true);
    ASSERT_TRUE(handle);
    const std::u16string wideName(name, name + std::char_traits<char>::length(name));
    // byteCount is passed separately from the string, so a case can leave out the terminator or
    // store zero bytes.
    ASSERT_EQ(win::RegSetValueExW(handle.get(), wideName.c_str(), 0, type,
                                  reinterpret_cast<const win::BYTE*>(bytes.data()), byteCount),
              win::ERROR_SUCCESS);
  }

  win::testing::TempFolder _folder;
  // Declared after _folder, so it is built only once the folder exists.
  RegistryKey _key{true, kPath};
};

TEST_F(RegistryKeyTest, ValuesRoundTripAndMissingIsReported) {
  bool missing = false;
  EXPECT_EQ(_key.readDword("Count", 7, &missing), 7u);
  EXPECT_TRUE(missing);
  EXPECT_STREQ(_key.readString("Name", nullptr, &missing), "");
  EXPECT_TRUE(missing);

  _key.writeDword("Count", 0xFFFFFFFDu);
  _key.writeStringW("Wide", u"caf\u00e9 \u20ac");
  _key.writeString("Narrow", "plain");
  _key.writeBool("Flag", true);

  EXPECT_EQ(_key.readDword("Count", 7, &missing), 0xFFFFFFFDu);
  EXPECT_FALSE(missing);
  EXPECT_EQ(std::u16string(_key.readStringW("Wide", u"dflt", &missing)), u"caf\u00e9 \u20ac");
  EXPECT_FALSE(missing);
  EXPECT_STREQ(_key.readString("Narrow", "dflt", &missing), "plain");
  EXPECT_FALSE(missing);
  EXPECT_EQ(_key.readDword("Flag", 9), 1u);  // true is stored as 1

  // The other hive is a different key.
  RegistryKey machine(false, kPath);
  EXPECT_EQ(machine.readDword("Count", 7, &missing), 7u);
  EXPECT_TRUE(missing);
}

TEST_F(RegistryKeyTest, EmptySubKeyReadsDefaultsAndWritesNothing) {
  // An empty subkey and a null subkey act alike: writes are dropped and openKey yields no handle.
  RegistryKey none(true, "");
  RegistryKey null(true, nullptr);
  for (RegistryKey* key : {&none, &null}) {
    key->writeDword("Count", 3);
    bool missing = false;
    EXPECT_EQ(key->readDword("Count", 5, &missing), 5u);
    EXPECT_TRUE(missing);
    EXPECT_STREQ(key->readString("Name", "d", &missing), "d");
    EXPECT_FALSE(key->openKey(true));
  }
}

TEST_F(RegistryKeyTest, DwordOfTheWrongTypeOrSizeGivesTheDefault) {
  const std::uint64_t eight = 3;
  // An eight-byte REG_DWORD and the two-byte REG_SZ "3" are both refused, even though each holds
  // 3.
  setRaw("Eight", win::REG_DWORD, &eight, sizeof eight);
  setRaw("Text", win::REG_SZ, "3", 2);
  const std::uint32_t two = 2;
  setRaw("Two", win::REG_DWORD, &two, sizeof two);

  bool missing = false;
  EXPECT_EQ(_key.readDword("Eight", 9, &missing), 9u);
  EXPECT_TRUE(missing);
  EXPECT_EQ(_key.readDword("Text", 9, &missing), 9u);
  EXPECT_TRUE(missing);
  EXPECT_EQ(_key.readDword("", 9, &missing), 9u);
  EXPECT_TRUE(missing);
  EXPECT_TRUE(_key.readBool("Two", false, &missing));  // any value but 0 is true
  EXPECT_FALSE(missing);
}

TEST_F(RegistryKeyTest, OnlyATerminatedStringThatFitsIsReturned) {
  struct Case {
    const char* name;
    win::DWORD type;
    std::u16string data;
    win::DWORD bytes;
    std::optional<std::u16string> expected;  // none: the default
  };
  // 1023 units plus the terminator take 2048 bytes and are accepted; 1024 units take 2050 bytes
  // and give the default.
  const std::u16string longest(1023, u'a');
  const std::u16string tooLong(1024, u'b');
  // Zero bytes, the unterminated 6-byte "abc", and terminated REG_EXPAND_SZ or REG_MULTI_SZ data
  // all give the default.
  const Case cases[] = {
      {"Longest", win::REG_SZ, longest + u'\0', 2048, longest},
      {"TooLong", win::REG_SZ, tooLong + u'\0', 2050, std::nullopt},
      {"Empty", win::REG_SZ, std::u16string(1, u'\0'), 2, u""},
      {"NoBytes", win::REG_SZ, u"", 0, std::nullopt},
      {"Unterminated", win::REG_SZ, u"abc", 6, std::nullopt},
      {"Expandable", win::REG_EXPAND_SZ, std::u16string(u"x\0", 2), 4, std::nullopt},
      {"Multi", win::REG_MULTI_SZ, std::u16string(u"x\0\0", 3), 6, std::nullopt},
  };
  for (const Case& c : cases) {
    setWide(c.name, c.type, c.data, c.bytes);
  }
  for (const Case& c : cases) {
    bool missing = false;
    const std::u16string got = _key.readStringW(c.name, u"default", &missing);
    if (c.expected) {
      EXPECT_EQ(got, *c.expected) << c.name;
      EXPECT_FALSE(missing) << c.name;
    } else {
      EXPECT_EQ(got, u"default") << c.name;
      EXPECT_TRUE(missing) << c.name;
    }
  }
}

// The narrow limit is 1023 characters too: in a UTF-8 code page a text of
// accented letters takes twice as many bytes and is still read.
TEST_F(RegistryKeyTest, NarrowTextsOfUpTo1023CharactersAreReadInAUtf8CodePage) {
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  std::string longest;
  // Each é is two bytes in UTF-8 and € is three, so 1022 × 2 + 3 = 2047 bytes. Adding "a" makes
  // 1024 characters, one too many.
  for (int i = 0; i < 1022; ++i) longest += "é";
  longest += "€";  // 1023 characters, 2047 bytes
  _key.writeString("Longest", longest.c_str());
  _key.writeString("TooLong", (longest + "a").c_str());
  bool missing = true;
  EXPECT_EQ(std::string(_key.readString("Longest", "default", &missing)), longest);
  EXPECT_FALSE(missing);
  EXPECT_STREQ(_key.readString("TooLong", "default", &missing), "default");
  EXPECT_TRUE(missing);

  // In Windows-1252 the same limit is 1023 bytes.
  win::testing::AnsiCodePage cp1252(win::CP_WINDOWS_1252);
  // In this code page each \xE9 byte is one character.
  const std::string bytes(1023, '\xE9');
  _key.writeString("Bytes", bytes.c_str());
  _key.writeString("MoreBytes", (bytes + "a").c_str());
  EXPECT_EQ(std::string(_key.readString("Bytes", "default")), bytes);
  EXPECT_STREQ(_key.readString("MoreBytes", "default"), "default");
}

// V0 fills the first string buffer and V1 to V15 fill the next fifteen, so V16 wraps back to V0's
// buffer. Since 'A' + 16 is 'Q', the first pointer now reads valueQ. A returned pointer therefore
// stays valid only until sixteen more reads.
TEST_F(RegistryKeyTest, SeventeenthStringReadReusesTheFirstBuffer) {
  for (int n = 0; n < 17; ++n) {
    _key.writeStringW(("V" + std::to_string(n)).c_str(),
                      (u"value" + std::u16string(1, char16_t(u'A' + n))).c_str());
  }
  const char16_t* first = _key.readStringW("V0", nullptr);
  EXPECT_EQ(std::u16string(first), u"valueA");
  for (int n = 1; n < 16; ++n) {
    (void)_key.readStringW(("V" + std::to_string(n)).c_str(), nullptr);
  }
  const char16_t* seventeenth = _key.readStringW("V16", nullptr);
  EXPECT_EQ(seventeenth, first);
  EXPECT_EQ(std::u16string(first), u"valueQ");
}

}  // namespace
}  // namespace qvlog
