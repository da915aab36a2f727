// The value classes' own rules, the IT-policy check and rule walk, the
// filters check and the time conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvn/encrypt_key.h"
#include "qvexch/data_block.h"
#include "qvexch/it_policy.h"
#include "qvexch/server_properties.h"
#include "qvexch/server_property.h"
#include "qvexch/time_convert.h"

namespace qvexch {
namespace {

// Writes v little-endian into the four bytes starting at at; the vector must already be long
// enough.
void putLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A header of `size` bytes with both sections at (offset, length).
std::vector<std::uint8_t> policy(std::size_t size, std::uint32_t aOffset, std::uint32_t aLength,
                                 std::uint32_t bOffset, std::uint32_t bLength) {
  std::vector<std::uint8_t> b(size, 0);
  // Blobs under 44 bytes stay all zero, too short to hold the four fields at 28 to 43.
  if (size >= 44) {
    putLe32(b, 28, aOffset);
    putLe32(b, 32, aLength);
    putLe32(b, 36, bOffset);
    putLe32(b, 40, bLength);
  }
  return b;
}

// An empty policy is valid. A non-empty one needs the whole 44-byte header, and each section must
// start at or after 44 and end within the blob: 44 plus 7 is 51, which is past 50.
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
  // A null pointer with a negative length is refused.
  EXPECT_FALSE(isValidITPolicy(nullptr, -1));
}

TEST(ExchangeItPolicy, RuleWalkStopsAtAMalformedItem) {
  // Calendar rule of length 2 ends the walk: the text after it is not seen.
  const std::uint8_t stops[] = {94, 1, 'S', 85, 2, 0, 0, 80, 1, 'T'};
  // Items are read as type, length, then that many bytes, so 94, 1, 'S' gives the signature "S".
  ITPolicyRules rules = parseITPolicyRules(stops, sizeof stops);
  EXPECT_EQ(rules.signature, "S");
  EXPECT_FALSE(rules.policyText.has_value());
  EXPECT_TRUE(rules.calendarFlag.getValue());

  // A length beyond the data ends it too; unknown types are skipped.
  const std::uint8_t skips[] = {7, 2, 1, 2, 96, 1, 5, 100, 3, 6, 1, 0, 80, 9, 'x'};
  // Here type 7 is skipped whole, type 96 with value 5 sets the sent-items flag false, and type
  // 100 holds a nested list of items. The final 80 claims 9 bytes where only 1 remains.
  rules = parseITPolicyRules(skips, sizeof skips);
  EXPECT_TRUE(rules.saveInSentFlag.isPresent());
  EXPECT_FALSE(rules.saveInSentFlag.getValue()) << "kept in the sent items only for 0";
  EXPECT_TRUE(rules.pinFlag.getValue());
  EXPECT_FALSE(rules.policyText.has_value());

  // A nested list that ends early stops the whole walk.
  const std::uint8_t nested[] = {100, 2, 6, 5, 80, 1, 'T'};
  // Type 100 claims 2 bytes but its inner item claims 5, so neither pinFlag nor the text after it
  // is read.
  rules = parseITPolicyRules(nested, sizeof nested);
  EXPECT_FALSE(rules.pinFlag.isPresent());
  EXPECT_FALSE(rules.policyText.has_value());
}

TEST(ExchangeItPolicy, StampNeedsAWholeHeader) {
  ServerPropertyITPolicy p(0x60300102);
  // With no bytes, stamp returns 0 and writes nothing.
  EXPECT_EQ(p.stamp(946684800 + 100), 0);
  EXPECT_TRUE(p.bytes().empty());
  const auto blob = policy(44, 44, 0, 44, 0);
  ASSERT_EQ(p.set(blob.data(), 44), 0);
  EXPECT_EQ(p.stamp(946684800 + 100), 0);
  // After a whole header is set, the byte at 16 reads 4 and the byte at 20 reads 100, the seconds
  // past 946684800.
  EXPECT_EQ(p.bytes()[16], 4);
  EXPECT_EQ(p.bytes()[20], 100);
}

// A filters blob: the 14-byte header and one rule of the given fields.
std::vector<std::uint8_t> filters(const std::vector<std::uint8_t>& fields) {
  std::vector<std::uint8_t> b = {1, 0, 0, 1, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0};
  // With no fields, the blob is the header alone.
  if (fields.empty()) return b;
  // A rule adds 3, the field length as four little-endian bytes, the fields, then 4.
  b.push_back(3);
  const auto n = static_cast<std::uint32_t>(fields.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  b.insert(b.end(), fields.begin(), fields.end());
  b.push_back(4);
  return b;
}

TEST(ExchangeFilters, RulesNeedTheirFieldsAndACondition) {
  // base is a rule without its condition; each case appends one candidate field to it.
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
  // Field 36 passes with 1 but not with 0, 39 with 4 but not with 5, and 35 only with a byte after
  // its length. A repeated 36 fails, and so does no condition at all.
  for (const Case& c : cases) {
    EXPECT_EQ(validateFiltersBlob(c.blob.data(), static_cast<int>(c.blob.size())), c.valid) << c.blob.size();
  }
}

TEST(ExchangeTime, ConversionsAndTheirBounds) {
  win::FILETIME ft;
  timeToFileTime(0, &ft);
  std::int32_t t = 99;
  // The epoch itself converts both ways.
  ASSERT_TRUE(fileTimeToTime(&ft, &t));
  EXPECT_EQ(t, 0);
  timeToFileTime(-1, &ft);
  const auto raw = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // One second before 1970 is ten million ticks before the epoch.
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
  // FILETIME 0 is 11644473600 seconds before 1970, below INT32_MIN, so the call fails and leaves t
  // at 7.
  EXPECT_FALSE(fileTimeToTime(&ft, &t));
  EXPECT_EQ(t, 7);
}

TEST(ExchangeValues, PinAndKeyRecordsReadBack) {
  ServerPropertyPin pin(0x60100102);
  std::uint32_t value = 1;
  // An empty PIN reads as 0.
  EXPECT_EQ(pin.getPIN(&value), 0);
  EXPECT_EQ(value, 0u);
  std::vector<std::uint8_t> record(20, 0);
  record[0] = 9;
  record[4] = 0x44;
  ASSERT_EQ(pin.set(record.data(), 20), 0);
  EXPECT_EQ(pin.getPIN(&value), 0);
  // Type 9 is outside 1 to 5, so the PIN reads as unknown.
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // 19 bytes fail the record check with 5, and getPIN with null gives 1.
  EXPECT_EQ(pin.set(record.data(), 19), 5);
  EXPECT_EQ(pin.getPIN(nullptr), 1);

  // Type AES with 16 key bytes: handed out cleared.
  ServerPropertyKey key(0x60030102);
  std::vector<std::uint8_t> k(72, 0);
  k[0] = 2;
  const char text[] = "0+G+1";
  std::copy(text, text + sizeof text, k.begin() + 4);
  k[36] = 16;
  // The raw record goes in through the byte setter, not through the key setter that builds the
  // layout.
  ASSERT_EQ(key.set(k.data(), 72), 0);
  kvn::EncryptKey out;
  out.setText("old");
  EXPECT_EQ(key.get(&out), 0);
  // get clears out first, so the old text is gone too.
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
  // The equal text still leaves the default, so isDirty turns true.
  EXPECT_TRUE(s.isDirty()) << "leaving the default counts as a change";
  ServerPropertyBinary b(0x60370102, {}, false);
  EXPECT_EQ(b.set(nullptr, 0), 0);
  // Null data with bytes, and a negative length, both give 1.
  EXPECT_EQ(b.set(nullptr, 3), 1);
  const std::uint8_t one[] = {1};
  EXPECT_EQ(b.set(one, -1), 1);
}

// A setting's current value as text, for the table below.
std::string shown(const ServerPropertyString& s) { return std::string("'") + s.value() + "'"; }
std::string shown(const ServerPropertyInteger& s) { return std::to_string(s.value()); }
std::string shown(const ServerPropertyBoolean& s) { return s.value() ? "true" : "false"; }
std::string shown(const ServerPropertyFileTime& s) {
  const win::FILETIME t = s.value();
  return "time " + std::to_string(t.dwHighDateTime) + ":" + std::to_string(t.dwLowDateTime);
}
// Lowercase hex, two digits per byte, after the word bytes; an empty value shows as "bytes ".
std::string shown(const ServerPropertyBinary& s) {
  std::string hex = "bytes ";
  for (std::uint8_t b : s.bytes()) {
    const char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 0x0F];
  }
  return hex;
}

// One row of the table: the member's name for the trace, the setting, its tag, its default as
// shown() gives it, and whether it is dirty at the default.
struct Expected {
  const char* name;
  const ServerProperty* setting;
  mapi::ULONG tag;
  std::string value;
  bool dirty;
};

// Every setting of the configuration message: its tag, its default and
// whether a full commit writes it while it holds the default.
std::vector<Expected> everySetting(const ServerProperties& p) {
  // These match what shown() gives for an empty text, no bytes and a zero FILETIME.
  const std::string emptyText = "''";
  const std::string noBytes = "bytes ";
  const std::string noTime = "time 0:0";
  return {
      {"_pin", &p._pin, 0x60100102, noBytes, true},
      {"_datasourceid", &p._datasourceid, 0x6082001E, emptyText, false},
      {"_userid", &p._userid, 0x60850003, "0", false},
      {"_pendingActivationTime", &p._pendingActivationTime, 0x60280040, noTime, false},
      {"_activationTime", &p._activationTime, 0x60270040, noTime, false},
      {"_pendingServerName", &p._pendingServerName, 0x601A001E, emptyText, true},
      {"_serverName", &p._serverName, 0x600C001E, emptyText, true},
      {"_pendingServiceUid", &p._pendingServiceUid, 0x601B001E, emptyText, true},
      {"_serviceUid", &p._serviceUid, 0x6015001E, emptyText, true},
      {"_pendingHrt", &p._pendingHrt, 0x602A001E, emptyText, true},
      {"_hrt", &p._hrt, 0x6029001E, emptyText, true},
      {"_etpServerAddress", &p._etpServerAddress, 0x6009001E, emptyText, true},
      {"_serverSettings", &p._serverSettings, 0x6084001E, emptyText, false},
      {"_gmeAckData", &p._gmeAckData, 0x60370102, noBytes, false},
      {"_otafmUserConfig", &p._otafmUserConfig, 0x60260003, "0", false},
      {"_otafmServerSupport", &p._otafmServerSupport, 0x603F0003, "0", false},
      {"_alpEnabled", &p._alpEnabled, 0x60380003, "false", true},
      {"_ipppServerEnabled", &p._ipppServerEnabled, 0x602E0003, "false", true},
      {"_ipppUserEnabled", &p._ipppUserEnabled, 0x602D0003, "false", true},
      {"_itPolicy", &p._itPolicy, 0x60300102, noBytes, false},
      {"_pendingKey", &p._pendingKey, 0x60020102, noBytes, true},
      {"_currentKey", &p._currentKey, 0x60030102, noBytes, true},
      {"_currentKeyDate", &p._currentKeyDate, 0x600B0003, "0", true},
      {"_previousKey", &p._previousKey, 0x60040102, noBytes, true},
      {"_pendingKey2", &p._pendingKey2, 0x60900102, noBytes, true},
      {"_currentKey2", &p._currentKey2, 0x60910102, noBytes, true},
      {"_previousKey2", &p._previousKey2, 0x60920102, noBytes, true},
      {"_keyExpirationNotificationEnabled", &p._keyExpirationNotificationEnabled, 0x600A0003, "true", true},
      {"_filters", &p._filters, 0x60050102, "bytes 0100000100020100000000000000", true},
      {"_filtersPresent", &p._filtersPresent, 0x60140003, "true", true},
      {"_redirectInboxOnly", &p._redirectInboxOnly, 0x60220003, "true", true},
      {"_selectedFoldersTime", &p._selectedFoldersTime, 0x60250040, noTime, true},
      {"_redirectionEnabled", &p._redirectionEnabled, 0x60060003, "true", true},
      {"_autoSignature", &p._autoSignature, 0x601D001E, emptyText, true},
      {"_overrideAddress", &p._overrideAddress, 0x6016001E, emptyText, true},
      {"_serviceName", &p._serviceName, 0x601C001E, "'Quorvel'", true},
      {"_saveInSentItems", &p._saveInSentItems, 0x60210003, "true", true},
      {"_mailstoreDisplayName", &p._mailstoreDisplayName, 0x6041001E, emptyText, true},
      {"_enableCalendarSync", &p._enableCalendarSync, 0x60230003, "3", true},
      {"_serverCapabilities", &p._serverCapabilities, 0x6083001E, emptyText, false},
      {"_desktopDirectives", &p._desktopDirectives, 0x6086001E, emptyText, false},
      {"_deviceCapabilities", &p._deviceCapabilities, 0x60810102, "bytes 00", true},
      {"_serverStatusRedirectFromSentItems", &p._serverStatusRedirectFromSentItems, 0x60700003, "0", true},
      {"_serverStatusRedirectFromSentItemsActivationTime",
       &p._serverStatusRedirectFromSentItemsActivationTime, 0x60710040, noTime, false},
  };
}

std::string shownValue(const ServerProperty* setting) {
  // The key, PIN, policy and capability settings are binary ones.
  if (auto* s = dynamic_cast<const ServerPropertyString*>(setting)) return shown(*s);
  // Each cast is tried in turn. A type matching none gives "?", which no row expects.
  if (auto* s = dynamic_cast<const ServerPropertyInteger*>(setting)) return shown(*s);
  if (auto* s = dynamic_cast<const ServerPropertyBoolean*>(setting)) return shown(*s);
  if (auto* s = dynamic_cast<const ServerPropertyFileTime*>(setting)) return shown(*s);
  if (auto* s = dynamic_cast<const ServerPropertyBinary*>(setting)) return shown(*s);
  return "?";
}

void expectEverySettingAtItsDefault(const ServerProperties& p) {
  for (const Expected& e : everySetting(p)) {
    // SCOPED_TRACE names the member in any failure inside the loop.
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.setting->tag(), e.tag);
    EXPECT_EQ(shownValue(e.setting), e.value);
    EXPECT_TRUE(e.setting->isDefault());
    EXPECT_EQ(e.setting->isDirty(), e.dirty);
  }
  // _deviceAllowsCalendar is a plain flag, so it is checked outside the table.
  EXPECT_TRUE(p._deviceAllowsCalendar);
}

TEST(ExchangeSettings, EverySettingStartsAtItsDefault) {
  // A fresh object must match the table without any reset.
  ServerProperties p;
  expectEverySettingAtItsDefault(p);
}

// A reset (the session's end) forgets every change: no key, pending or
// not, survives into the next session.
TEST(ExchangeSettings, AResetReturnsEverySettingToItsDefault) {
  ServerProperties p;
  kvn::EncryptKey des;
  des.setType(kvn::EncryptKey::kTripleDes);
  des.setText("0+G+1");
  std::vector<std::uint8_t> keyBytes(16, 0xA7);
  des.setKey(16, keyBytes.data());
  kvn::EncryptKey aes = des;
  aes.setType(kvn::EncryptKey::kAes);
  std::vector<std::uint8_t> aesBytes(32, 0xC3);
  aes.setKey(32, aesBytes.data());
  // Each key gets the length its type needs, 16 or 32 bytes, so the records are well formed before
  // the reset.
  for (ServerPropertyKey* key : {&p._pendingKey, &p._currentKey, &p._previousKey})
    ASSERT_EQ(key->set(&des), 0);
  for (ServerPropertyKey* key : {&p._pendingKey2, &p._currentKey2, &p._previousKey2})
    ASSERT_EQ(key->set(&aes), 0);
  ASSERT_EQ(p.setPIN(1234), 0);
  ASSERT_EQ(p._currentKeyDate.set(77), 0);
  ASSERT_EQ(p._pendingServiceUid.set("P1"), 0);
  ASSERT_EQ(p._serviceName.set("Other"), 0);
  ASSERT_EQ(p._autoSignature.set("Regards"), 0);
  ASSERT_EQ(p._keyExpirationNotificationEnabled.set(false), 0);
  ASSERT_EQ(p._enableCalendarSync.set(0), 0);
  const std::uint8_t caps[] = {1, 2};
  ASSERT_EQ(p._deviceCapabilities.set(caps, 2), 0);
  p._deviceAllowsCalendar = false;

  // reset must also set _deviceAllowsCalendar back to true, since the table check covers it.
  p.reset();
  expectEverySettingAtItsDefault(p);
  kvn::EncryptKey pending;
  // Giving the key object a text beforehand shows that get cleared it rather than leaving it.
  pending.setText("stale");
  ASSERT_EQ(p._pendingKey.get(&pending), 0);
  EXPECT_TRUE(pending.text().empty());
  ASSERT_EQ(p._pendingKey2.get(&pending), 0);
  EXPECT_TRUE(pending.text().empty());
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
  // Changing a after b = a must not reach b: b keeps 3 bytes and the value 7, while null data
  // leaves a empty.
  a.set(nullptr, 5, 0);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.data()[2], 3);
  EXPECT_EQ(b.value(), 7u);
  EXPECT_EQ(a.size(), 0u);
  // Assigning a block to itself keeps its bytes.
  b.assign(b);
  EXPECT_EQ(b.size(), 3u);
}

}  // namespace
}  // namespace qvexch
