/*
 * Tests KeyManager and the key-text helpers against a server call table whose entries are the
 * static functions of FakeServer. FakeServer holds six key slots and records every set call. A
 * test can also make any set call fail with a chosen code. Each fixture test starts from reset
 * FakeServer state, a fresh ServerSettings and a cleared log, and runs under a manual clock so key
 * dates can be set and advanced. The tests call KeyManager in this order: construct it with the
 * table, loadKeys, chooseKeyAlgorithm with the handheld's capabilities, then setNewKey,
 * commitKeys, promotePendingKey and commitKeys again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CapturedLog.h"
#include "kvn/server_settings.h"
#include "qvconfig/key_store.h"
#include "win/clock.h"
#include "win/testing/wipe_recorder.h"

namespace qvconfig {
namespace {

// Every one of the 32 bytes is 0x5A, and setKey takes only the first length of them. A length of 0
// gives a key with no bytes, which the Validity table counts as invalid.
kvn::EncryptKey makeKey(std::uint32_t type, std::uint32_t length, const char* text) {
  kvn::EncryptKey key;
  key.setType(type);
  std::uint8_t bytes[32];
  std::memset(bytes, 0x5A, sizeof bytes);
  key.setKey(length, bytes);
  key.setText(text);
  return key;
}

TEST(KeyText, Validity) {
  struct Case {
    std::uint32_t type, length;
    const char* text;
    bool valid;
    int number;
  };
  // The number is the text after the last '+', read as base 36, and the prefix need not be "0+G".
  // For example, "123456" is 60466176 + 3359232 + 139968 + 5184 + 180 + 6 = 63970746. "1234567" is
  // 63970746 × 36 + 7 = 2302946863, which is past INT_MAX.
  const Case cases[] = {
      {1, 16, "0+G+z", true, 35},
      {2, 32, "0+G+10", true, 36},
      {1, 16, "abc+def+Z", true, 35},
      {1, 32, "0+G+1", false, 0},              // type and length disagree
      {0, 0, "0+G+1", false, 0},               // no key
      {1, 16, "0+G+123456789abcd", false, 0},  // 17 characters
      {2, 32, "0+G+123456", true, 63970746},   // a longer number
      {1, 16, "0G+1", false, 0},
      {1, 16, "0+G+", false, 0},
      {1, 16, "0+G+1-", false, 0},
      {2, 32, "0+G+1234567", false, 0},  // above INT_MAX
  };
  for (const auto& c : cases) {
    const kvn::EncryptKey key = makeKey(c.type, c.length, c.text);
    // The -1 start value means a valid parse must overwrite it. For invalid cases the number is
    // not checked.
    int number = -1;
    const bool valid = parseKeyTextNumber(&key, &number);
    EXPECT_EQ(valid, c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(number, c.number) << c.text;
    }
  }
  // A null key with a null output must return false.
  EXPECT_FALSE(parseKeyTextNumber(nullptr, nullptr));
  EXPECT_EQ(toBase36(35), "z");
  EXPECT_EQ(toBase36(36), "10");
  EXPECT_EQ(toBase36(0), "0");
}

TEST(KeyText, Descriptions) {
  // Type 1 is described as 3DES and type 2 as AES. A default key prints only NOT SET, with no id.
  EXPECT_EQ(describeKey(makeKey(1, 16, "0+G+1")), "EncryptKey:  type=3DES  id=0+G+1");
  EXPECT_EQ(describeKey(makeKey(2, 32, "0+G+2")), "EncryptKey:  type=AES  id=0+G+2");
  EXPECT_EQ(describeKey(kvn::EncryptKey()), "EncryptKey:  type=NOT SET");
}

TEST(CryptoEngine, NeverDigests) {
  std::uint8_t out[64];
  const std::uint8_t data[] = {1, 2, 3};
  // Both a 4-byte and a 64-byte output give 0 when no engine data is passed.
  EXPECT_EQ(digestWithCryptoEngine(data, 3, out, 4, nullptr, 0), 0u);
  EXPECT_EQ(digestWithCryptoEngine(data, 3, out, sizeof out, nullptr, 0), 0u);
}

// The key slots of a server plug-in, with what they were given.
struct FakeServer {
  static inline kvn::EncryptKey keys[6];  // previous, current, pending DES; the same AES
  static inline std::int64_t date = 0;
  // When either result is nonzero, the matching set call returns that code without touching the
  // slots, but it is still counted.
  static inline int setKeysResult = 0;
  static inline int setPendingResult = 0;
  static inline int setKeysCalls = 0;
  static inline int setPendingCalls = 0;
  static inline kvn::EncryptKey lastPending;
  static inline std::int64_t lastDate = 0;
  // reset leaves this pointer alone; SetUp points it at the fixture's settings before each test.
  static inline kvn::ServerSettings* settings = nullptr;

  // The fields are statics shared by every test, so SetUp must call this before each one.
  static void reset() {
    for (auto& k : keys) k.clear();
    date = 0;
    setKeysResult = setPendingResult = setKeysCalls = setPendingCalls = 0;
    lastPending.clear();
    lastDate = 0;
  }
  static int getKeys(kvn::EncryptKey* a, kvn::EncryptKey* b, kvn::EncryptKey* c, kvn::EncryptKey* d,
                     kvn::EncryptKey* e, kvn::EncryptKey* f, std::int64_t* when) {
    // The six outputs follow the slot order of keys[].
    kvn::EncryptKey* outs[] = {a, b, c, d, e, f};
    for (int i = 0; i < 6; ++i) *outs[i] = keys[i];
    *when = date;
    return 0;
  }
  static int setKeys(const kvn::EncryptKey* a, const kvn::EncryptKey* b, const kvn::EncryptKey* c,
                     const kvn::EncryptKey* d, const kvn::EncryptKey* e, const kvn::EncryptKey* f,
                     const std::int64_t* when) {
    ++setKeysCalls;
    if (setKeysResult != 0) return setKeysResult;
    const kvn::EncryptKey* ins[] = {a, b, c, d, e, f};
    for (int i = 0; i < 6; ++i) keys[i] = *ins[i];
    lastDate = *when;
    return 0;
  }
  // This only records the key; it never writes keys[2], so a later reload still sees the server's
  // own pending slot.
  static int setPendingKey(const kvn::EncryptKey* key) {
    ++setPendingCalls;
    if (setPendingResult != 0) return setPendingResult;
    lastPending = *key;
    return 0;
  }
  static int getServerSettings(kvn::ServerSettings** out) {
    *out = settings;
    return 0;
  }
  static int getRoutingInfo(kvn::TextCallback cb, void* ctx) { return cb(ctx, "routing"); }
  static kvn::ServerCallTable table() {
    // Table entries other than these five stay zero.
    kvn::ServerCallTable t{};
    t.getKeys = &getKeys;
    t.setKeys = &setKeys;
    t.setPendingKey = &setPendingKey;
    t.getServerSettings = &getServerSettings;
    t.getRoutingInfo = &getRoutingInfo;
    return t;
  }
};

class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServer::reset();
    _settings = std::make_unique<kvn::ServerSettings>();
    FakeServer::settings = _settings.get();
    qvlog::testing::clearLog();
  }
  // Appends at the current count and then bumps the count.
  void addAlgorithm(std::uint32_t id, std::int32_t preference) {
    auto& a = _settings->_cryptoAlgorithms[_settings->_cryptoAlgorithmCount++];
    a.id = id;
    a.preference = preference;
  }
  static kvn::DeviceCapabilitiesValues device(std::vector<std::uint8_t> raw) {
    kvn::DeviceCapabilitiesValues caps;
    // An empty vector passes a null pointer with size 0.
    caps.setRawData(raw.empty() ? nullptr : raw.data(), static_cast<std::uint32_t>(raw.size()));
    return caps;
  }

  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  // Installs the manual clock for the fixture's lifetime. win::time64 then reads it, so
  // _clock->advance moves the dates the manager stamps.
  win::ScopedClock _scopedClock{_clock};
  std::unique_ptr<kvn::ServerSettings> _settings;
  kvn::ServerCallTable _table = FakeServer::table();
};

// The algorithm with the higher preference value wins whatever its position in the list. A
// handheld that lacks AES falls back to 3DES (1), and that fallback is unsupported when the server
// does not list id 1 or lists only unknown ids.
TEST_F(KeyStore, ChoosesTheKindFromServerAndDevice) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::int32_t>> algorithms;  // id, preference
    std::vector<std::uint8_t> raw;
    int preference;
    bool supported;
  };
  const std::vector<std::uint8_t> aesOnly = {0x06, 0x01, 0x02};
  const std::vector<std::uint8_t> both = {0x06, 0x01, 0x03};
  const std::vector<std::uint8_t> noItem6 = {0x04, 0x01, 0x00};
  const Case cases[] = {
      {"no server algorithms", {}, both, 1, true},
      {"server prefers AES, device without item 6", {{1, 5}, {2, 10}}, noItem6, 1, true},
      {"AES only server, device without item 6", {{2, 10}}, noItem6, 1, false},
      {"device AES only", {{1, 5}, {2, 10}}, aesOnly, 2, true},
      {"both, server prefers AES", {{1, 5}, {2, 10}}, both, 2, true},
      {"both, server prefers DES listed last", {{2, 5}, {1, 10}}, both, 1, true},
      {"unknown algorithm id", {{3, 10}}, both, 1, false},
  };
  for (const auto& c : cases) {
    // The same settings object is reused, so the list is emptied before each case.
    _settings->_cryptoAlgorithmCount = 0;
    for (const auto& [id, preference] : c.algorithms) addAlgorithm(id, preference);
    KeyManager keys(_table);
    ASSERT_TRUE(keys.loadKeys());
    ASSERT_TRUE(keys.chooseKeyAlgorithm(device(c.raw))) << c.what;
    EXPECT_EQ(keys.preference(), c.preference) << c.what;
    EXPECT_EQ(keys.isAlgorithmSupported(), c.supported) << c.what;
  }
  // Only the last value logged is checked, which comes from the final case, preference 1.
  EXPECT_TRUE(qvlog::testing::logContains(
      "LM_5019\tThe encryption key preference has been set to (NONE=0,3DES=1,AES=2) 1"));

  // With no server settings, chooseKeyAlgorithm fails even without a prior loadKeys.
  FakeServer::settings = nullptr;
  KeyManager keys(_table);
  EXPECT_FALSE(keys.chooseKeyAlgorithm(device(both)));
}

TEST_F(KeyStore, StatusByAgeOfTheKeyDate) {
  const std::int64_t now = win::time64();
  struct Case {
    std::int64_t age;
    int status;
  };
  // Status is 2 for ages below 86400, 3 from 86400 through 2678399 (31 × 86400 − 1), and 4 from
  // 2678400 on.
  for (const auto& c : {Case{0, 2}, Case{86399, 2}, Case{86400, 3}, Case{2678399, 3}, Case{2678400, 4}}) {
    FakeServer::keys[1] = makeKey(1, 16, "0+G+5");
    FakeServer::date = now - c.age;
    KeyManager keys(_table);
    keys.loadKeys();
    ASSERT_TRUE(keys.chooseKeyAlgorithm(device({})));
    EXPECT_EQ(keys.getKeyStatus(), c.status) << c.age;
  }
  FakeServer::reset();
  KeyManager none(_table);
  none.loadKeys();
  ASSERT_TRUE(none.chooseKeyAlgorithm(device({})));
  EXPECT_EQ(none.getKeyStatus(), kKeyStatusNone);
  // With only the pending slot filled, the status is Pending; with no keys at all it is None.
  FakeServer::keys[2] = makeKey(1, 16, "0+G+6");
  KeyManager pending(_table);
  pending.loadKeys();
  ASSERT_TRUE(pending.chooseKeyAlgorithm(device({})));
  EXPECT_EQ(pending.getKeyStatus(), kKeyStatusPending);
}

TEST_F(KeyStore, NewKeyIsNumberedAfterTheCurrentOne) {
  // The current key ends in "z" (35), so the new key is numbered 36, written "10". A 3DES key
  // takes the first 16 of the 32 material bytes.
  FakeServer::keys[1] = makeKey(1, 16, "0+G+z");
  FakeServer::date = win::time64();
  KeyManager keys(_table);
  keys.loadKeys();
  ASSERT_TRUE(keys.chooseKeyAlgorithm(device({})));
  std::uint8_t material[32];
  for (int i = 0; i < 32; ++i) material[i] = static_cast<std::uint8_t>(0xA0 + i);
  keys.setNewKey(material, sizeof material);
  const kvn::EncryptKey& pending = keys.pendingKey(KeyManager::kPreferenceTripleDes);
  EXPECT_EQ(pending.text(), "0+G+10");
  EXPECT_EQ(pending.getType(), 1u);
  std::uint32_t length = 0;
  const std::uint8_t* bytes = nullptr;
  ASSERT_TRUE(pending.getKey(&length, &bytes));
  ASSERT_EQ(length, 16u);
  EXPECT_EQ(std::memcmp(bytes, material, 16), 0);
  EXPECT_EQ(keys.getKeyStatus(), kKeyStatusFresh);  // recomputed only by commit or promotion
  EXPECT_TRUE(qvlog::testing::logContains("LM_5026\tPending Key Set to EncryptKey:  type=3DES  id=0+G+10"));

  kvn::EncryptKey inject;
  // The key to inject is the pending one.
  keys.getKeyToInject(inject);
  EXPECT_EQ(inject.text(), "0+G+10");
}

TEST_F(KeyStore, FirstKeyOfAKindIsNumberOne) {
  // The server lists only AES and there is no AES current key, so numbering starts at 1 and the
  // key is 32 bytes long.
  addAlgorithm(2, 10);
  KeyManager keys(_table);
  keys.loadKeys();
  ASSERT_TRUE(keys.chooseKeyAlgorithm(device({0x06, 0x01, 0x02})));
  std::uint8_t material[32] = {1};
  keys.setNewKey(material, sizeof material);
  EXPECT_EQ(keys.pendingKey(KeyManager::kPreferenceAes).text(), "0+G+1");
  EXPECT_EQ(keys.pendingKey(KeyManager::kPreferenceAes).keyLength(), 32u);
}

TEST_F(KeyStore, CommitPendingThenPromoteAndCommitTheSet) {
  // The current 3DES key is numbered 3, so the pending key becomes 4.
  FakeServer::keys[1] = makeKey(1, 16, "0+G+3");
  FakeServer::keys[4] = makeKey(2, 32, "0+G+8");  // an AES key that promotion drops
  KeyManager keys(_table);
  keys.loadKeys();
  ASSERT_TRUE(keys.chooseKeyAlgorithm(device({})));
  std::uint8_t material[32] = {7, 7, 7};
  keys.setNewKey(material, sizeof material);

  // While a key is only pending, commit hands it over through setPendingKey and does not call
  // setKeys.
  ASSERT_TRUE(keys.commitKeys());
  EXPECT_EQ(FakeServer::setPendingCalls, 1);
  EXPECT_EQ(FakeServer::lastPending.text(), "0+G+4");
  EXPECT_EQ(keys.getKeyStatus(), kKeyStatusPending);

  // After the clock moves, lastDate still equals win::time64(), so the set is stamped with the
  // time of the commit.
  _clock->advance(5000);
  keys.promotePendingKey();
  ASSERT_TRUE(keys.commitKeys());
  EXPECT_EQ(FakeServer::setKeysCalls, 1);
  EXPECT_EQ(FakeServer::lastDate, win::time64());
  EXPECT_EQ(FakeServer::keys[0].text(), "0+G+3");  // previous
  EXPECT_EQ(FakeServer::keys[1].text(), "0+G+4");  // current
  EXPECT_EQ(FakeServer::keys[2].text(), "");       // pending
  EXPECT_EQ(FakeServer::keys[4].text(), "");       // the other kind is cleared
  EXPECT_EQ(keys.getKeyStatus(), kKeyStatusFresh);
  EXPECT_TRUE(qvlog::testing::logContains(
      "LM_5028\tCommiting keys type::>3DES ::previous::> EncryptKey:  type=3DES  id=0+G+3 ::current::> "
      "EncryptKey:  type=3DES  id=0+G+4 ::pending::> EncryptKey:  type=NOT SET"));

  // Nothing pending any more: a further commit writes nothing.
  ASSERT_TRUE(keys.commitKeys());
  EXPECT_EQ(FakeServer::setKeysCalls, 1);
  EXPECT_EQ(FakeServer::setPendingCalls, 1);
}

TEST_F(KeyStore, FailedSlotsAreReportedAndRetried) {
  KeyManager keys(_table);
  keys.loadKeys();
  ASSERT_TRUE(keys.chooseKeyAlgorithm(device({})));
  std::uint8_t material[32] = {9};
  keys.setNewKey(material, sizeof material);

  // A failing pending slot is logged with its code, commitKeys returns false and the key stays
  // pending, so the next commit calls setPendingKey again.
  FakeServer::setPendingResult = 17;
  EXPECT_FALSE(keys.commitKeys());
  EXPECT_TRUE(qvlog::testing::logContains("LM_5090\tQVServer key slot setPendingKey failed. Error code: 17"));
  FakeServer::setPendingResult = 0;
  EXPECT_TRUE(keys.commitKeys());
  EXPECT_EQ(FakeServer::setPendingCalls, 2);

  keys.promotePendingKey();
  FakeServer::setKeysResult = 4;
  // A failed setKeys leaves the manager's key date unchanged. The retry then stores the first 3DES
  // key, numbered 1, as current.
  const std::int64_t dateBefore = keys.keyDate();
  EXPECT_FALSE(keys.commitKeys());
  EXPECT_EQ(keys.keyDate(), dateBefore);
  FakeServer::setKeysResult = 0;
  EXPECT_TRUE(keys.commitKeys());
  EXPECT_EQ(FakeServer::setKeysCalls, 2);
  EXPECT_EQ(FakeServer::keys[1].text(), "0+G+1");
}

// A key handed to the server whose commit then failed is forgotten on a
// reload: the store holds what the server holds again, its pending key
// included, and keeps the kind chosen for the handheld.
TEST_F(KeyStore, AReloadForgetsAKeyTheServerDidNotStore) {
  // Both runs check the same rules with and without a pending key already on the server.
  for (const bool serverHoldsPending : {true, false}) {
    SCOPED_TRACE(serverHoldsPending ? "the server holds a pending key" : "no pending key on the server");
    FakeServer::reset();
    FakeServer::keys[1] = makeKey(1, 16, "0+G+3");
    if (serverHoldsPending) FakeServer::keys[2] = makeKey(1, 16, "0+G+4");
    KeyManager keys(_table);
    keys.loadKeys();
    ASSERT_TRUE(keys.chooseKeyAlgorithm(device({})));
    std::uint8_t material[32] = {5};
    keys.setNewKey(material, sizeof material);
    ASSERT_TRUE(keys.commitKeys());  // handed over; the server's own commit fails

    // Reloading reads the slots again. Because the fake server never stored the key handed over,
    // only the keys the test placed come back.
    ASSERT_TRUE(keys.reloadStoredKeys());
    EXPECT_TRUE(keys.isAlgorithmSupported());
    EXPECT_EQ(keys.preference(), KeyManager::kPreferenceTripleDes);
    EXPECT_EQ(keys.pendingPresent(), serverHoldsPending);
    EXPECT_EQ(keys.pendingKey(KeyManager::kPreferenceTripleDes).text(), serverHoldsPending ? "0+G+4" : "");
  }
}

TEST_F(KeyStore, ProcessWideInstance) {
  EXPECT_EQ(KeyManager::instance(), nullptr);
  FakeServer::keys[1] = makeKey(1, 16, "0+G+2");
  KeyManager* first = KeyManager::create(_table);
  ASSERT_NE(first, nullptr);
  // create loads the keys before returning.
  EXPECT_EQ(first->currentKey(KeyManager::kPreferenceTripleDes).text(), "0+G+2");
  kvn::ServerCallTable other{};
  // Once an instance exists, create returns it and ignores the new table.
  EXPECT_EQ(KeyManager::create(other), first);
  EXPECT_EQ(KeyManager::instance(), first);
  KeyManager::destroy();
  EXPECT_EQ(KeyManager::instance(), nullptr);
}

TEST_F(KeyStore, EveryCopyOfTheKeyMaterialIsWiped) {
  std::uint8_t material[32];
  for (int i = 0; i < 32; ++i) material[i] = static_cast<std::uint8_t>(0xC0 + i);
  // The checks use "at least" counts, so extra wipes do not fail the test.
  win::testing::WipeRecorder wipes;
  {
    KeyManager keys(_table);
    keys.loadKeys();
    ASSERT_TRUE(keys.chooseKeyAlgorithm(device({})));
    keys.setNewKey(material, sizeof material);
    // The staged copy and the one handed to the pending key's maker.
    EXPECT_GE(wipes.wipesOf(material, 16), 2u);
  }
  // The pending key itself, when the manager goes.
  EXPECT_GE(wipes.wipesOf(material, 16), 3u);
}

}  // namespace
}  // namespace qvconfig
