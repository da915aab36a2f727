// QVServerExchange.dll as the desktop program sees it: loaded with dlopen
// and driven through its call table against a seeded MAPI data folder.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "kvn/device_capabilities.h"
#include "kvn/encrypt_key.h"
#include "loaded_plugin_fixture.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/server_properties.h"
#include "qvlog/RegistryKey.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace qvexch::test {
namespace {

using qvlog::testing::loggedText;

win::HMODULE failingLoader(win::HMODULE) { return nullptr; }

TEST_F(ExchangePluginTest, TableIsCompleteAndNamesItsTexts) {
  EXPECT_EQ(_entry(nullptr), -1);
  const auto slots = kvn::slotsOf(_t);
  EXPECT_TRUE(std::all_of(slots.begin(), slots.end(), [](kvn::AnySlot s) { return s != nullptr; }));
  EXPECT_TRUE(kvn::isServerCallTableAcceptable(_t));
  auto table = reinterpret_cast<const char* (*)()>(dlsym(_handle, "QVILocaleTable"));
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table(), "exchange");
}

TEST_F(ExchangePluginTest, SlotsAnswerNotAvailableBeforeASession) {
  std::vector<std::uint8_t> blob;
  EXPECT_EQ(_t.refreshSettings(), 2);
  EXPECT_EQ(_t.getFilters(&collectBlob, &blob), 2);
  EXPECT_EQ(_t.setPIN(1234), 2);
  EXPECT_EQ(_t.getServerStatusRedirectFromSentItems(), 2);
  EXPECT_EQ(_t.checkMailServerReady(), 2);
  EXPECT_FALSE(_t.getSyncSentItemsCapable());
  // The host reads this answer as a count of appointments.
  EXPECT_EQ(_t.initializeCalendar(30), 0);
  kvn::ServerSettings* settings = nullptr;
  EXPECT_EQ(_t.getServerSettings(&settings), 0);
  EXPECT_NE(settings, nullptr);
}

TEST_F(ExchangePluginTest, SessionBeginChecksItsArgumentsAndKeepsTheFirstSession) {
  seed(std::nullopt);
  EXPECT_EQ(_t.sessionBegin(nullptr, &localeLoader, ""), -102);
  EXPECT_EQ(_t.sessionBegin(kParent, nullptr, ""), -102);
  EXPECT_EQ(_t.sessionBegin(kParent, &failingLoader, ""), -104);
  ASSERT_EQ(_t.sessionBegin(kParent, &localeLoader, ""), 0);
  EXPECT_NE(loggedText().find("LM_0414\tAttempting to logon to MAPI.\tProfile: Jane"), std::string::npos);
  EXPECT_EQ(_t.sessionBegin(kParent, &localeLoader, ""), -103);
  EXPECT_EQ(_t.checkMailServerReady(), 0);
}

TEST_F(ExchangePluginTest, RemembersTheProfileInUse) {
  setProfileName("Jane");
  qvlog::RegistryKey(true, "Software\\Korvane\\QVConfig\\Servers\\Exchange")
      .writeString("ProfileName", "jane");
  begin(std::nullopt);
  // The status table's subsystem row names the profile as MAPI has it.
  EXPECT_EQ(profileName(), "Jane");
}

TEST_F(ExchangePluginTest, FirstRefreshCreatesTheConfigurationMessageAndLatches100) {
  begin(std::nullopt);
  EXPECT_EQ(_t.refreshSettings(), 100);
  EXPECT_EQ(messagesOfClass("KVN.Quorvel.Handheld.Config"), 1);
  EXPECT_EQ(messagesOfClass("KVN.Quorvel.Handheld.Stats"), 1);
  // Latched until the session ends.
  std::vector<std::uint8_t> blob;
  EXPECT_EQ(_t.getFilters(&collectBlob, &blob), 2);
  EXPECT_EQ(_t.commitSettings(false), 2);
  EXPECT_EQ(_t.refreshSettings(), 2);
}

TEST_F(ExchangePluginTest, PendingServiceUidAloneIsAnActivatedUser) {
  begin(R"("0x601B001E": "P77")");
  EXPECT_EQ(_t.refreshSettings(), 0);
  std::vector<std::string> texts;
  EXPECT_EQ(_t.getRoutingInfo(&collectText, &texts), 0);
  EXPECT_EQ(texts, std::vector<std::string>{"P77"});
}

TEST_F(ExchangePluginTest, SettingsTakeTheirDefaultsAndInversions) {
  beginActivated(R"("0x60220003": 5, "0x601C001E": "quorvel")");
  bool value = false;
  bool forced = true;
  EXPECT_EQ(_t.getRedirectInboxOnly(&value), 0);
  EXPECT_FALSE(value) << "any non-zero stored value is true before the inversion";
  EXPECT_EQ(_t.getSaveInSentItems(&value, &forced), 0);
  EXPECT_TRUE(value);
  EXPECT_FALSE(forced);
  int calendar = 0;
  EXPECT_EQ(_t.getEnableCalendarSync(&calendar), 0);
  EXPECT_EQ(calendar, 3);
  std::uint8_t caps[1024];
  int length = -1;
  EXPECT_EQ(_t.getStoredDeviceCapabilities(caps, &length), 0);
  ASSERT_EQ(length, 1);
  EXPECT_EQ(caps[0], 0);
  std::vector<std::string> names;
  EXPECT_EQ(_t.getServiceName(&collectText, &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"Quorvel"});
  EXPECT_NE(loggedText().find("LM_4001\tThe name of the QV Service will change from quorvel to Quorvel"),
            std::string::npos);
  std::vector<std::uint8_t> filters;
  EXPECT_EQ(_t.getFilters(&collectBlob, &filters), 0);
  EXPECT_EQ(hexOf(filters), "0100000100020100000000000000");

  ASSERT_EQ(_t.commitSettings(false), 0);
  EXPECT_EQ(storedText(0x601C001E), "Quorvel");
  EXPECT_EQ(storedLong(0x60210003), 0) << "save-in-sent true is stored inverted";
  EXPECT_EQ(storedLong(0x60220003), 5) << "unchanged, so not written";
  EXPECT_EQ(storedLong(0x60230003), 3);
  EXPECT_EQ(storedLong(0x60060003), 1);
  EXPECT_EQ(hexOf(*storedBytes(0x60050102)), "0100000100020100000000000000");
  EXPECT_EQ(storedText(0x601D001E), "Sent from my handheld");
  EXPECT_EQ(storedText(0x6085001E), std::nullopt) << "settings the server alone writes stay unwritten";
}

// SQLite's busy wait sleeps through the process's default file layer (the
// stand-in's own layer passes its sleeps on to it). While in scope, this
// layer is that default and tells the test when a connection first sleeps
// in a busy wait: it is waiting for a lock another connection holds.
class BusyWaitWatch {
 public:
  BusyWaitWatch() : _system(sqlite3_vfs_find(nullptr)), _layer(*_system) {
    _layer.zName = "qv-busy-wait-watch";
    _layer.pNext = nullptr;
    _layer.xSleep = &reportingSleep;
    watched = this;
    EXPECT_EQ(sqlite3_vfs_register(&_layer, 1), SQLITE_OK);
  }
  ~BusyWaitWatch() {
    sqlite3_vfs_unregister(&_layer);
    // The layer this one replaced is the default again.
    sqlite3_vfs_register(_system, 1);
    watched = nullptr;
  }
  BusyWaitWatch(const BusyWaitWatch&) = delete;
  BusyWaitWatch& operator=(const BusyWaitWatch&) = delete;

  // Blocks until a connection sleeps in a busy wait or until over(); true
  // for the first.
  bool waitForAWaiter() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _waiting || _over; });
    return _waiting;
  }
  void over() {
    const std::lock_guard<std::mutex> lock(_mutex);
    _over = true;
    _changed.notify_all();
  }
  [[nodiscard]] bool someoneWaited() {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _waiting;
  }

 private:
  static int reportingSleep(sqlite3_vfs*, int microseconds) {
    BusyWaitWatch* watch = watched.load();
    {
      const std::lock_guard<std::mutex> lock(watch->_mutex);
      watch->_waiting = true;
      watch->_changed.notify_all();
    }
    return watch->_system->xSleep(watch->_system, microseconds);
  }

  static inline std::atomic<BusyWaitWatch*> watched{nullptr};
  sqlite3_vfs* _system;
  sqlite3_vfs _layer;
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _waiting = false;
  bool _over = false;
};

// Another program writing the mailbox holds its lock for a moment: the
// first Apply (which also names the selection's properties) waits for it
// rather than failing at once. The lock goes only once the Apply is seen
// waiting for it.
TEST_F(ExchangePluginTest, AnApplyWaitsOutAShortLockOfTheMailbox) {
  beginActivated();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((_root / "mapi" / "mailboxes" / "jdoe.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(_t.setAutoSignature("Sent while locked"), 0);
  int result = -1;
  bool waited = false;
  {
    BusyWaitWatch watch;
    std::thread release([other, &watch] {
      (void)watch.waitForAWaiter();
      (void)sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    result = _t.commitSettings(false);
    watch.over();
    release.join();
    waited = watch.someoneWaited();
  }
  sqlite3_close(other);
  EXPECT_TRUE(waited) << "the Apply did not wait for the lock";
  EXPECT_EQ(result, 0) << loggedText();
  EXPECT_EQ(storedText(0x601D001E), "Sent while locked");
}

TEST_F(ExchangePluginTest, PinAndKeyRecordsAndNoKeyBytesInTheLog) {
  beginActivated();
  ASSERT_EQ(_t.setPIN(0x2A3B4C5D), 0);
  kvn::EncryptKey des;
  des.setType(kvn::EncryptKey::kTripleDes);
  des.setText("0+G+1");
  std::vector<std::uint8_t> desBytes(16, 0xA7);
  des.setKey(16, desBytes.data());
  kvn::EncryptKey aes;
  aes.setType(kvn::EncryptKey::kAes);
  aes.setText("0+G+2");
  std::vector<std::uint8_t> aesBytes(32, 0xC3);
  aes.setKey(32, aesBytes.data());
  kvn::EncryptKey none;
  const std::int64_t date = 0x1'2345'6789LL;
  ASSERT_EQ(_t.setKeys(&none, &des, &none, &none, &aes, &none, &date), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);

  auto pin = storedBytes(0x60100102);
  ASSERT_TRUE(pin);
  EXPECT_EQ(hexOf(*pin), "030000005d4c3b2a000000000000000000000000");
  auto key = storedBytes(0x60030102);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 72u);
  EXPECT_EQ(le32(*key, 0), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->data() + 4)), "0+G+1");
  EXPECT_EQ(le32(*key, 36), 16u);
  EXPECT_EQ(std::vector<std::uint8_t>(key->begin() + 40, key->begin() + 56), desBytes);
  EXPECT_EQ(std::count(key->begin() + 56, key->end(), 0), 16);
  EXPECT_EQ(storedBytes(0x60910102)->size(), 72u);
  EXPECT_EQ(storedLong(0x600B0003), 0x23456789) << "the low 32 bits of the key date";
  EXPECT_EQ(storedBytes(0x60020102)->size(), 0u) << "no pending key";

  kvn::EncryptKey out[6];
  std::int64_t outDate = 0;
  ASSERT_EQ(_t.getKeys(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &outDate), 0);
  EXPECT_EQ(out[1].text(), "0+G+1");
  EXPECT_EQ(out[4].text(), "0+G+2");
  EXPECT_EQ(out[4].keyLength(), 32u);
  EXPECT_EQ(outDate, 0x23456789);

  const std::string log = loggedText();
  EXPECT_EQ(log.find(hexOf(desBytes)), std::string::npos);
  EXPECT_EQ(log.find(hexOf(aesBytes)), std::string::npos);
  EXPECT_EQ(log.find("5d4c3b2a"), std::string::npos);

  EXPECT_EQ(_t.setPIN(0xFFFFFFFFu), 1);
  std::uint32_t value = 0;
  std::uint8_t flag = 9;
  EXPECT_EQ(_t.getPIN(&value, &flag), 0);
  EXPECT_EQ(value, 0x2A3B4C5Du);
  EXPECT_EQ(flag, 0);
}

// Each of the six keys goes to its own property and comes back from it.
TEST_F(ExchangePluginTest, EveryKeyIsCommittedAndReadBack) {
  beginActivated();
  auto key = [](std::uint32_t type, const char* text, std::uint8_t fill) {
    kvn::EncryptKey k;
    k.setType(type);
    k.setText(text);
    const int length = type == kvn::EncryptKey::kAes ? 32 : 16;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length), fill);
    k.setKey(length, bytes.data());
    return k;
  };
  kvn::EncryptKey in[6] = {
      key(kvn::EncryptKey::kTripleDes, "0+G+1", 0x11), key(kvn::EncryptKey::kTripleDes, "0+G+2", 0x22),
      key(kvn::EncryptKey::kTripleDes, "0+G+3", 0x33), key(kvn::EncryptKey::kAes, "0+G+4", 0x44),
      key(kvn::EncryptKey::kAes, "0+G+5", 0x55),       key(kvn::EncryptKey::kAes, "0+G+6", 0x66)};
  const std::int64_t date = 1234;
  ASSERT_EQ(_t.setKeys(&in[0], &in[1], &in[2], &in[3], &in[4], &in[5], &date), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);

  // previous, current, pending; then the same three of the second kind.
  const mapi::ULONG tags[6] = {0x60040102, 0x60030102, 0x60020102, 0x60920102, 0x60910102, 0x60900102};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    auto stored = storedBytes(tags[i]);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 72u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored->data() + 4)), in[i].text());
  }

  // Read again from the message.
  ASSERT_EQ(_t.refreshSettings(), 0);
  kvn::EncryptKey out[6];
  std::int64_t outDate = 0;
  ASSERT_EQ(_t.getKeys(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &outDate), 0);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].text(), in[i].text());
    EXPECT_EQ(out[i].getType(), in[i].getType());
  }
  EXPECT_EQ(outDate, 1234);
}

TEST_F(ExchangePluginTest, ItPolicyRulesAndStamp) {
  // Section A: the redirection flag off. Section B: text, signature,
  // save-in-sent kept, calendar forbidden, PIN flag set.
  const std::vector<std::uint8_t> a = {23, 3, 1, 1, 0};
  const std::vector<std::uint8_t> b = {80, 4, 'R', 'u', 'l', 'e', 94,  3, 'S', 'i', 'g',
                                       96, 1, 0,   85,  1,   1,   100, 3, 6,   1,   0};
  const auto blob = policyBlob(777, a, b);
  beginActivated(R"("0x60300102": ")" + hexOf(blob) + R"(")");

  std::vector<std::string> texts;
  EXPECT_EQ(_t.getITPolicy(&collectText, &texts), 0);
  EXPECT_EQ(texts, std::vector<std::string>{"Rule"});
  bool forced = false;
  texts.clear();
  EXPECT_EQ(_t.getAutoSignature(&collectText, &texts, &forced), 0);
  EXPECT_EQ(texts, std::vector<std::string>{"Sig"});
  EXPECT_TRUE(forced);
  bool value = false;
  EXPECT_EQ(_t.getSaveInSentItems(&value, &forced), 0);
  EXPECT_TRUE(value);
  EXPECT_TRUE(forced);
  bool allowed = true;
  EXPECT_EQ(_t.getAllowOTACalendarSync(&allowed), 0);
  EXPECT_FALSE(allowed);
  std::uint32_t pin = 0;
  std::uint8_t flag = 0;
  EXPECT_EQ(_t.getPIN(&pin, &flag), 0);
  EXPECT_EQ(flag, 1);
  bool enabled = true;
  EXPECT_EQ(_t.getRedirectionEnabled(&enabled, &forced), 0);
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(forced);

  ASSERT_EQ(_t.setEnableCalendarSync(1), 0);
  const std::int64_t before = secondsSince2000Now();
  ASSERT_EQ(_t.endDeviceTransaction(true), 0);
  const std::int64_t after = secondsSince2000Now();
  ASSERT_EQ(_t.commitSettings(false), 0);
  EXPECT_EQ(storedLong(0x60230003), 0) << "the policy forbids over-the-air calendar";
  EXPECT_EQ(storedLong(0x60060003), 0) << "the policy's redirection value is written";
  auto stamped = storedBytes(0x60300102);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(le32(*stamped, 16), 4u);
  // Delivered at the end of the transaction.
  EXPECT_GE(le32(*stamped, 20), before);
  EXPECT_LE(le32(*stamped, 20), after);
  EXPECT_EQ(std::vector<std::uint8_t>(stamped->begin() + 44, stamped->end()),
            std::vector<std::uint8_t>(blob.begin() + 44, blob.end()));
}

TEST_F(ExchangePluginTest, ShortPolicyIsRefusedAndReadsAsNone) {
  const std::vector<std::uint8_t> shortBlob(43, 0);
  beginActivated(R"("0x60300102": ")" + hexOf(shortBlob) + R"(")");
  std::vector<std::string> texts;
  EXPECT_EQ(_t.getITPolicy(&collectText, &texts), 0);
  EXPECT_EQ(texts, std::vector<std::string>{""});
  bool allowed = false;
  EXPECT_EQ(_t.getAllowOTACalendarSync(&allowed), 0);
  EXPECT_TRUE(allowed);
  EXPECT_NE(loggedText().find("LM_2038"), std::string::npos);
}

TEST_F(ExchangePluginTest, FiltersRefusedByTheCheckKeepTheOldOnes) {
  beginActivated();
  const std::uint8_t bad[] = {1, 0, 0, 1, 0, 2, 9, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(_t.setFilters(bad, sizeof bad), 5);
  EXPECT_EQ(_t.setFilters(nullptr, 3), 1);
  std::vector<std::uint8_t> filters;
  EXPECT_EQ(_t.getFilters(&collectBlob, &filters), 0);
  EXPECT_EQ(hexOf(filters), "0100000100020100000000000000");
}

TEST_F(ExchangePluginTest, DeviceTransactionBuildsDesktopDataAndRemembersTheDevice) {
  beginActivated(R"("0x6029001E": "", "0x60380003": 1)");
  kvn::DeviceCapabilitiesValues caps;
  const std::uint8_t raw[] = {0x08, 0x01, 0x00, 0x05, 0x01, 0x01};
  caps.setRawData(raw, sizeof raw);
  caps.cicalFlag = 1;
  caps.alpStatus = 1;
  kvn::EncryptKey key;
  key.setType(kvn::EncryptKey::kTripleDes);
  key.setText("0+G+1");
  std::vector<std::uint8_t> keyBytes(16, 0x11);
  key.setKey(16, keyBytes.data());
  std::vector<std::uint8_t> data;
  EXPECT_EQ(_t.beginDeviceTransaction("relay.acme.example", nullptr, &data, &caps, &key, true), 1);
  ASSERT_EQ(_t.beginDeviceTransaction("relay.acme.example", &collectBlob, &data, &caps, &key, true), 0)
      << loggedText();
  EXPECT_FALSE(data.empty());
  const std::string log = loggedText();
  EXPECT_NE(log.find("LM_0507\tITPolicy allows ALP: Yes"), std::string::npos);
  EXPECT_NE(log.find("LM_0508\tDevice doesn't want ALP. ALP disabled."), std::string::npos);
  EXPECT_NE(log.find("LM_0516\tDevice doesn't allow CICAL."), std::string::npos);
  std::uint8_t stored[1024];
  int length = 0;
  EXPECT_EQ(_t.getStoredDeviceCapabilities(stored, &length), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(stored, stored + length),
            std::vector<std::uint8_t>(raw, raw + sizeof raw));
  ASSERT_EQ(_t.setEnableCalendarSync(1), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);
  EXPECT_EQ(storedLong(0x60230003), 0) << "the device does not allow the calendar";
  EXPECT_EQ(hexOf(*storedBytes(0x60810102)), hexOf(std::vector<std::uint8_t>(raw, raw + sizeof raw)));
}

// What the device transaction found of the handheld is no stored setting: a
// refresh of the settings (the program's after every transaction) keeps it,
// and a later commit still turns calendar sync off for that handheld.
TEST_F(ExchangePluginTest, AHandheldThatRefusesTheCalendarIsRememberedAcrossARefresh) {
  beginActivated(R"("0x6029001E": "", "0x60380003": 1)");
  kvn::DeviceCapabilitiesValues caps;
  const std::uint8_t raw[] = {0x08, 0x01, 0x00, 0x05, 0x01, 0x01};
  caps.setRawData(raw, sizeof raw);
  caps.cicalFlag = 1;
  kvn::EncryptKey key;
  key.setType(kvn::EncryptKey::kTripleDes);
  key.setText("0+G+1");
  const std::vector<std::uint8_t> keyBytes(16, 0x11);
  key.setKey(16, keyBytes.data());
  std::vector<std::uint8_t> data;
  ASSERT_EQ(_t.beginDeviceTransaction("relay.acme.example", &collectBlob, &data, &caps, &key, true), 0)
      << loggedText();
  ASSERT_EQ(_t.endDeviceTransaction(true), 0);
  ASSERT_EQ(_t.refreshSettings(), 0);
  ASSERT_EQ(_t.setEnableCalendarSync(1), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);
  EXPECT_EQ(storedLong(0x60230003), 0) << "the device does not allow the calendar";

  // A handheld that allows it, after the next transaction and refresh.
  caps.cicalFlag = 0;
  ASSERT_EQ(_t.beginDeviceTransaction("relay.acme.example", &collectBlob, &data, &caps, &key, true), 0)
      << loggedText();
  ASSERT_EQ(_t.endDeviceTransaction(true), 0);
  ASSERT_EQ(_t.refreshSettings(), 0);
  ASSERT_EQ(_t.setEnableCalendarSync(1), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);
  EXPECT_EQ(storedLong(0x60230003), 1);
}

TEST_F(ExchangePluginTest, StoredDeviceCapabilitiesAreCutToTheCallersBuffer) {
  const std::vector<std::uint8_t> big(1500, 0x5A);
  beginActivated(R"("0x60810102": ")" + hexOf(big) + R"(")");
  std::vector<std::uint8_t> buffer(1024 + 16, 0);
  int length = 0;
  EXPECT_EQ(_t.getStoredDeviceCapabilities(buffer.data(), &length), 0);
  EXPECT_EQ(length, 1024);
  EXPECT_EQ(buffer[1023], 0x5A);
  EXPECT_EQ(buffer[1024], 0) << "nothing written past the 1024 bytes";
}

TEST_F(ExchangePluginTest, EndOfTransactionPromotesThePendingIdentity) {
  beginActivated(R"("0x601B001E": "S9999", "0x602A001E": "hrt-new", "0x601A001E": "srv-new")");
  ASSERT_EQ(_t.endDeviceTransaction(true), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);
  EXPECT_EQ(storedText(0x6015001E), "S9999");
  EXPECT_EQ(storedText(0x601B001E), "");
  EXPECT_EQ(storedText(0x6029001E), "hrt-new");
  EXPECT_EQ(storedText(0x602A001E), "");
  EXPECT_EQ(storedText(0x600C001E), "srv-new");
}

// Texts stored in letters the ANSI code page (1252 here) lacks are handed
// out with '?' in their place. A change with a '?' still in it is refused:
// stored, the letters would become '?'. Sent back as handed out, after a
// change or not, the stored text stays; a text of the user's own replaces
// it. Copied to another setting (the pending server name at the end of a
// transaction), such a text goes whole.
TEST_F(ExchangePluginTest, TextsHandedOutWithQuestionMarksAreNeverStoredSo) {
  // A test of the C locale's Windows-1252, in whatever locale it runs.
  const win::testing::AnsiCodePagePin windows1252;
  beginActivated(R"("0x601D001E": "Иван Петров\nООО «Ромашка»", "0x6016001E": "иван@пример.рф",
                    "0x601A001E": "сервер.пример")");
  ASSERT_EQ(win::GetACP(), 1252u) << "the test runs in the C locale";
  struct Case {
    mapi::ULONG tag;
    std::function<int(std::vector<std::string>*)> get;
    int (*set)(const char*);
    std::string shown;
    std::u16string stored;
    const char* replacement;
  };
  const Case cases[] = {
      {0x601D001E,
       [this](std::vector<std::string>* texts) {
         bool forced = false;
         return _t.getAutoSignature(&collectText, texts, &forced);
       },
       _t.setAutoSignature, "???? ??????\n??? \xAB???????\xBB", u"Иван Петров\nООО «Ромашка»", "Ivan Petrov"},
      {0x6016001E,
       [this](std::vector<std::string>* texts) { return _t.getOverrideAddress(&collectText, texts); },
       _t.setOverrideAddress, "????@??????.??", u"иван@пример.рф", "ivan@example.com"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replacement);
    std::vector<std::string> texts;
    ASSERT_EQ(c.get(&texts), 0);
    ASSERT_EQ(texts, std::vector<std::string>{c.shown});
    EXPECT_EQ(c.set((c.shown + "x").c_str()), kvn::kTextNotReadWhole);
    EXPECT_EQ(c.set(c.replacement), 0);
    EXPECT_EQ(c.set(c.shown.c_str()), 0);
  }
  ASSERT_EQ(_t.endDeviceTransaction(true), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);
  for (const Case& c : cases) EXPECT_EQ(storedWideText(c.tag), c.stored);
  EXPECT_EQ(storedWideText(0x600C001E), u"сервер.пример");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.replacement);
    ASSERT_EQ(c.set(c.replacement), 0);
    ASSERT_EQ(_t.commitSettings(false), 0);
    EXPECT_EQ(storedText(c.tag), c.replacement);
    // The store now holds what was handed out: a '?' is the user's own.
    EXPECT_EQ(c.set("a?b@example.com"), 0);
  }
}

// Stores `text` whole as the configuration message's text `tag`, as a
// desktop in a UTF-8 locale does.
void storeWideElsewhere(mapi::ULONG tag, const char16_t* text) {
  withInfoFolderElsewhere([tag, text](mapi::IMAPIFolder* info) {
    using namespace mapi;
    MapiRef<IMessage> message;
    ASSERT_EQ(findOrCreateMessageByClass(info, kConfigMessageClass, message.out()), 0);
    SPropValue value;
    value.ulPropTag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
    value.Value.lpszW = const_cast<char16_t*>(text);
    EXPECT_EQ(HrSetOneProp(message.get(), &value), S_OK);
    EXPECT_EQ(message->SaveChanges(0), S_OK);
  });
}

// A '?' the user typed over a text handed out with '?': each such text is
// refused once (the program tells the user what the '?' handed out stand
// for) and stored as typed when it comes again. Another stored text, read
// by a refresh, was not told of.
TEST_F(ExchangePluginTest, ATypedQuestionMarkOverATextHandedOutWithQuestionMarksIsStoredOnceTold) {
  // A test of the C locale's Windows-1252, in whatever locale it runs.
  const win::testing::AnsiCodePagePin windows1252;
  beginActivated(R"("0x601D001E": "Иван Петров", "0x6016001E": "иван@пример.рф")");
  ASSERT_EQ(win::GetACP(), 1252u) << "the test runs in the C locale";
  struct Case {
    mapi::ULONG tag;
    std::function<int(std::vector<std::string>*)> get;
    int (*set)(const char*);
    std::u16string stored;
    const char16_t* storedElsewhere;
    const char* typed;
    const char* otherTyped;
  };
  const Case cases[] = {
      {0x601D001E,
       [this](std::vector<std::string>* texts) {
         bool forced = false;
         return _t.getAutoSignature(&collectText, texts, &forced);
       },
       _t.setAutoSignature, u"Иван Петров", u"Пётр Иванов", "Questions?", "Why?"},
      {0x6016001E,
       [this](std::vector<std::string>* texts) { return _t.getOverrideAddress(&collectText, texts); },
       _t.setOverrideAddress, u"иван@пример.рф", u"пётр@пример.рф", "ivan?@example.com", "?@example.com"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(c.set(c.typed), kvn::kTextNotReadWhole);
    ASSERT_EQ(_t.commitSettings(false), 0);
    EXPECT_EQ(storedWideText(c.tag), c.stored);
    // Another text is refused once too, and then the first is new again.
    EXPECT_EQ(c.set(c.otherTyped), kvn::kTextNotReadWhole);
    EXPECT_EQ(c.set(c.typed), kvn::kTextNotReadWhole);
    EXPECT_EQ(c.set(c.typed), 0);

    // Another desktop stores another text before the commit (the refresh
    // drops the change not committed).
    storeWideElsewhere(c.tag, c.storedElsewhere);
    ASSERT_EQ(_t.refreshSettings(), 0);
    EXPECT_EQ(c.set(c.typed), kvn::kTextNotReadWhole);
    ASSERT_EQ(_t.commitSettings(false), 0);
    EXPECT_EQ(storedWideText(c.tag), c.storedElsewhere);
    EXPECT_EQ(c.set(c.typed), 0);
    ASSERT_EQ(_t.commitSettings(false), 0);
    EXPECT_EQ(storedText(c.tag), c.typed);
    ASSERT_EQ(_t.refreshSettings(), 0);
    std::vector<std::string> texts;
    ASSERT_EQ(c.get(&texts), 0);
    EXPECT_EQ(texts, std::vector<std::string>{c.typed});
  }
}

TEST_F(ExchangePluginTest, ServerStatusSlotsAndUnavailableParts) {
  beginActivated();
  EXPECT_EQ(_t.setServerStatusRedirectFromSentItems(7), 1);
  EXPECT_EQ(_t.getServerStatusRedirectFromSentItems(), 1);
  EXPECT_EQ(_t.enumerateFolders(nullptr, nullptr, nullptr), 1);  // no callback
  std::uint8_t* block = reinterpret_cast<std::uint8_t*>(1);
  int length = 5;
  EXPECT_EQ(_t.getNextCicalBlock(&block, &length, nullptr, nullptr), kvn::kCalendarNoMoreEntries);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(_t.initializeCalendar(30), 0) << "an empty calendar";
}

TEST_F(ExchangePluginTest, InitializeCalendarReadsTheUsersCalendar) {
  const std::string meeting = R"({"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": "Review",
      "PidLidAppointmentStartWhole": "2011-04-12T21:00:00Z", "PidLidAppointmentEndWhole": "2011-04-12T22:00:00Z"}})";
  seed(std::string(R"("0x6015001E": "S1234")"), meeting + "," + meeting);
  ASSERT_EQ(_t.sessionBegin(kParent, &localeLoader, "Sent from my handheld"), 0);
  EXPECT_EQ(_t.initializeCalendar(-2), 2);
  EXPECT_EQ(_t.initializeCalendar(-1), 2) << "a second load replaces the first";
  EXPECT_EQ(_t.sessionEnd(nullptr), 0);
}

}  // namespace
}  // namespace qvexch::test
