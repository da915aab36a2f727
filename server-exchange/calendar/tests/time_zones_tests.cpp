// The zone hash and its vectors, the built-in tables, the zones added in the
// registry, the desktop's zone index, the index choice and the zone of an
// appointment, through the registry and MAPI stand-ins.
#include <cstring>

#include "decode_fixture.h"
#include "qvexch/reg_key.h"
#include "qvexch/time_zones.h"
#include "win/testing/ansi_code_page.h"
#include "win/testing/time_zone_keys.h"
#include "win/version.h"

namespace qvexch::test {
namespace {

using win::testing::transition;

// Builds a rule from its bias, daylight bias and two transition dates in one expression, so the
// constants below fit on one line each; any other member keeps what the default constructor gives
// it.
TimeZoneRule ruleOf(std::int32_t bias, std::int32_t daylightBias, win::SYSTEMTIME standard,
                    win::SYSTEMTIME daylight) {
  TimeZoneRule rule;
  rule.bias = bias;
  rule.daylightBias = daylightBias;
  rule.standardDate = standard;
  rule.daylightDate = daylight;
  return rule;
}

// These rules are shared by the tests below. kKabul has empty transition dates, so it is a rule
// with no daylight changes. Its daylight bias is still -60, which the hash test below shows
// matters.
const TimeZoneRule kPacific = ruleOf(480, -60, transition(10, 0, 5, 2), transition(4, 0, 1, 2));
const TimeZoneRule kOldEastern = ruleOf(300, -60, transition(10, 0, 5, 2), transition(4, 0, 1, 2));
const TimeZoneRule kGmt = ruleOf(0, -60, transition(10, 0, 5, 2), transition(3, 0, 5, 1));
const TimeZoneRule kKabul = ruleOf(-270, -60, {}, {});
const TimeZoneRule kWestEurope = ruleOf(-60, -60, transition(10, 0, 5, 3), transition(3, 0, 5, 2));

// Each known rule must hash to the value the zone tables hold for it. Kabul with its daylight bias
// set to 0 hashes differently, so the daylight bias counts even when both dates are empty.
TEST(HashTimeZoneInfo, KnownRulesHashToTheirZoneTableValues) {
  TimeZoneRule kabulWithoutDaylightBias = kKabul;
  kabulWithoutDaylightBias.daylightBias = 0;
  const struct {
    const char* zone;
    TimeZoneRule rule;
    std::uint32_t hash;
  } cases[] = {
      {"Pacific", kPacific, 12454156},
      {"Kabul", kKabul, 11713084},
      {"Kabul, DaylightBias 0", kabulWithoutDaylightBias, 5989393},
      {"Eastern, old rules", kOldEastern, 1636647},
      {"GMT", kGmt, 5041716},
  };
  for (const auto& c : cases) {
    const auto bytes = c.rule.bytes();
    std::uint32_t hash = 0;
    ASSERT_TRUE(HashTimeZoneInfo(bytes.data(), bytes.size(), &hash)) << c.zone;
    EXPECT_EQ(hash, c.hash) << c.zone;
    // Each of these hashes stays below 1 << 24, so it fits in 24 bits.
    EXPECT_LT(hash, 1u << 24);
  }
  // The sentinel 7 shows that a failed call, with null data or a null output pointer, returns
  // false and leaves the output untouched.
  std::uint32_t untouched = 7;
  EXPECT_FALSE(HashTimeZoneInfo(nullptr, 44, &untouched));
  EXPECT_FALSE(HashTimeZoneInfo("x", 1, nullptr));
  EXPECT_EQ(untouched, 7u);
}

// Sha1Digest over the three bytes "abc" must give the known 20-byte digest, compared byte for
// byte.
TEST(HashTimeZoneInfo, Sha1IsThePublishedDigest) {
  std::uint8_t digest[20];
  Sha1Digest("abc", 3, digest);
  const std::uint8_t expected[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                     0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
  EXPECT_EQ(std::memcmp(digest, expected, 20), 0);
}

// fromBytes takes the 44-byte registry TZI form and bytes() gives it back unchanged.
// fromTimeZoneStruct takes the 48-byte appointment form. Both must describe one rule.
TEST(TimeZoneRule, TheTwoBinaryFormsCarryTheSameRule) {
  // The registry fixture's own TZI bytes read back as our rule.
  const auto* pacific = win::testing::findTimeZone("Pacific Standard Time");
  ASSERT_NE(pacific, nullptr);
  const auto tzi = pacific->tzi();
  auto fromTzi = TimeZoneRule::fromBytes(tzi);
  ASSERT_TRUE(fromTzi.has_value());
  EXPECT_EQ(fromTzi->bytes(), tzi);
  // This is the same hash the first test expects for kPacific, so the fixture's Pacific entry and
  // kPacific are one rule.
  EXPECT_EQ(hashOf(*fromTzi), 12454156u);

  // The appointment structure adds a year before each date; its rule is the same.
  const auto structure = kPacific.timeZoneStruct();
  // Byte 12 starts the year put before the standard date, and it is zero here.
  EXPECT_EQ(structure[12], 0);
  EXPECT_EQ(structure[16], 10);  // the standard date's month after its year
  // Reading the structure back drops the two added years, so its TZI bytes equal kPacific's.
  auto fromStruct = TimeZoneRule::fromTimeZoneStruct(structure);
  ASSERT_TRUE(fromStruct.has_value());
  EXPECT_EQ(fromStruct->bytes(), kPacific.bytes());

  // A 43-byte span is one short of the TZI form and a 47-byte span one short of the structure, so
  // both parsers return no value instead of reading past the end.
  EXPECT_FALSE(TimeZoneRule::fromBytes(std::span(structure.data(), 43)).has_value());
  EXPECT_FALSE(TimeZoneRule::fromTimeZoneStruct(std::span(structure.data(), 47)).has_value());
}

// Each test gets freshly built tables. build() runs after the base fixture's own SetUp, so it sees
// the state that setup leaves.
class TimeZoneTablesTest : public DecodeTest {
 protected:
  void SetUp() override {
    DecodeTest::SetUp();
    _tables.build();
  }
  TimeZoneTables _tables;
};

// One hash may stand for several zones. Both lookups return all four indexes, in ascending order,
// rather than only the first one found.
TEST_F(TimeZoneTablesTest, BuiltInTablesKeepEveryIndexOfASharedRule) {
  EXPECT_EQ(_tables.primaryIndexes(1835852), (std::vector<std::int32_t>{95, 100, 105, 110}));
  EXPECT_EQ(_tables.secondaryIndexes(11387466), (std::vector<std::int32_t>{95, 100, 105, 110}));
  // Index 210 is named by its first row.
  ASSERT_NE(_tables.displayName(210), nullptr);
  EXPECT_EQ(*_tables.displayName(210), "(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi");
  // An index with no row gives nullptr, not an empty name.
  EXPECT_EQ(_tables.displayName(999), nullptr);
  // Built-in auxiliary records: index and the bias of the display name's offset.
  const auto kabul = _tables.auxiliaryZones(11713084);
  ASSERT_EQ(kabul.size(), 1u);
  EXPECT_EQ(kabul[0].index, 175);
  EXPECT_EQ(kabul[0].bias, -270);
  const auto canberra = _tables.auxiliaryZones(6129703);
  ASSERT_EQ(canberra.size(), 1u);
  EXPECT_EQ(canberra[0].index, 255);
  EXPECT_EQ(canberra[0].bias, -600);
}

// Every fixture zone, read back from its own TZI bytes and given its own display name, must be
// chosen at the index the fixture records for it. A mismatch is reported with the zone's key name.
TEST_F(TimeZoneTablesTest, TheRegistryFixturesZonesFindTheirOwnIndexes) {
  for (const auto& zone : win::testing::standardTimeZones()) {
    const auto tzi = zone.tzi();
    const auto rule = TimeZoneRule::fromBytes(tzi);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(_tables.chooseIndex(*rule, zone.display, "test"), static_cast<std::int32_t>(zone.index))
        << zone.keyName;
  }
}

// The cases show the order of precedence. An exact display name wins first. Next comes the desktop
// index, if it is one of the rule's indexes. Last comes the rule's first index, 95.
TEST_F(TimeZoneTablesTest, IndexChoiceByNameThenDesktopThenFirst) {
  // Four zones share the West European rule.
  const struct {
    const char* what;
    std::int32_t desktop;
    const char* name;
    std::int32_t index;
  } cases[] = {
      {"the display name decides", -1, "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris", 105},
      {"the name beats the desktop", 100, "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
       110},
      {"no name: the desktop's zone", 100, "W. Europe Standard Time", 100},
      {"a name in other letter case does not match", 100, "(gmt+01:00) brussels, copenhagen, madrid, paris",
       100},
      {"no name, desktop elsewhere: the first", 35, "", 95},
      {"no name, no desktop: the first", -1, "", 95},
  };
  for (const auto& c : cases) {
    // The desktop index is state kept in the tables between calls, so each case sets it again. -1
    // stands for no desktop zone, and 35 is an index outside the rule's four.
    _tables.setDesktopIndex(c.desktop);
    EXPECT_EQ(_tables.chooseIndex(kWestEurope, c.name, "test"), c.index) << c.what;
  }
}

TEST_F(TimeZoneTablesTest, UnknownRulesFallBackToTheFirstAuxiliaryZoneOfTheirBias) {
  // DiagCapture collects the diagnostic lines written while it lives, so the messages for each
  // table miss can be checked.
  DiagCapture diag;
  // Bias -600 belongs to five zones; the smallest hash (Vladivostok's) wins
  // over the table order (Canberra first).
  TimeZoneRule odd = ruleOf(-600, -60, transition(9, 0, 3, 1), transition(2, 0, 2, 1));
  // The third argument names the caller. It appears in each diagnostic after the
  // "MAPIKVNCalendar::" prefix.
  EXPECT_EQ(_tables.chooseIndex(odd, "Somewhere", "GetKVNCalendar(EntryID)"), 270);
  const auto texts = diag.texts();
  // Three lines come out, one per table missed, each ending with the decimal hash. The first also
  // ends with the display name in brackets.
  ASSERT_EQ(texts.size(), 3u);
  const std::string hash = std::to_string(hashOf(odd));
  EXPECT_EQ(texts[0],
            "MAPIKVNCalendar::GetKVNCalendar(EntryID) - No match for timezone hash in primary hash table" +
                hash + " [Somewhere]");
  EXPECT_NE(texts[1].find("secondary hash table" + hash), std::string::npos);
  EXPECT_NE(texts[2].find("auxiliary hash table" + hash), std::string::npos);

  // With no zone of bias 7, the fallback gives index 0.
  odd.bias = 7;  // no zone has it
  EXPECT_EQ(_tables.chooseIndex(odd, "", "test"), 0);
}

// build() also reads zone keys from the registry. Only the key with a 44-byte TZI and a 4-byte
// Index is taken, giving one auxiliary record for the custom hash.
TEST_F(TimeZoneTablesTest, ZonesAddedInTheRegistryJoinTheAuxiliaryTable) {
  const TimeZoneRule custom = ruleOf(-345, -60, transition(11, 6, 2, 4), transition(4, 6, 2, 4));
  const auto tzi = custom.bytes();
  std::uint8_t longTzi[48] = {};
  std::memcpy(longTzi, tzi.data(), tzi.size());
  // Writes one key under the TimeZones path: TZI of the given size and, if withIndex, an Index of
  // 999 written with only indexSize bytes.
  auto addKey = [](const char* name, const void* rule, win::DWORD size, bool withIndex,
                   win::DWORD indexSize = sizeof(win::DWORD)) {
    RegKey key(win::HKEY_LOCAL_MACHINE,
               (std::string("Software\\Korvane\\Quorvel\\Synchronize\\TimeZones\\") + name).c_str(), true,
               win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.isOpen());
    const win::DWORD index = 999;
    ASSERT_EQ(
        win::RegSetValueExA(key.key(), "TZI", 0, win::REG_BINARY, static_cast<const win::BYTE*>(rule), size),
        0);
    if (withIndex) {
      ASSERT_EQ(win::RegSetValueExA(key.key(), "Index", 0, win::REG_DWORD,
                                    reinterpret_cast<const win::BYTE*>(&index), indexSize),
                0);
    }
  };
  // Only this key should be taken into the auxiliary table.
  addKey("Kathmandu Plus", tzi.data(), 44, true);
  // The other keys use biases of their own, so each hash is separate and a wrongly accepted key
  // would show up under it.
  TimeZoneRule other = custom;
  other.bias = -350;
  const auto otherTzi = other.bytes();
  // This holds the custom rule padded to 48 bytes. If it were taken, the custom hash would get a
  // second record.
  addKey("Too Long", longTzi, 48, true);
  addKey("No Index", otherTzi.data(), 44, false);
  // An index number of two bytes is no index.
  TimeZoneRule shortIndexed = custom;
  shortIndexed.bias = -355;
  const auto shortIndexedTzi = shortIndexed.bytes();
  addKey("Short Index", shortIndexedTzi.data(), 44, true, 2);

  // New tables built after the keys exist; _tables was built in SetUp before they were written.
  TimeZoneTables tables;
  tables.build();
  const auto added = tables.auxiliaryZones(hashOf(custom));
  ASSERT_EQ(added.size(), 1u);  // the 48-byte key is skipped
  EXPECT_EQ(added[0].index, 999);
  EXPECT_EQ(added[0].bias, -345);
  EXPECT_TRUE(tables.auxiliaryZones(hashOf(other)).empty());
  EXPECT_TRUE(tables.auxiliaryZones(hashOf(shortIndexed)).empty());

  DiagCapture diag;
  // The custom hash misses primary and secondary but hits auxiliary, so only two diagnostics come
  // out and record 999 is taken.
  EXPECT_EQ(tables.chooseIndex(custom, "", "test"), 999);
  const auto texts = diag.texts();
  ASSERT_EQ(texts.size(), 2u);  // primary and secondary, not auxiliary
  EXPECT_NE(texts[1].find("secondary"), std::string::npos);
}

class DesktopZone : public DecodeTest {
 protected:
  // Writes every fixture zone key in the 9x or NT layout and makes `current` the desktop's zone.
  // `current` must name a fixture zone, because findTimeZone's result is dereferenced.
  void seedZones(bool windows9x, const char* current) {
    std::string error;
    ASSERT_TRUE(win::testing::seedTimeZoneKeys(win::testing::standardTimeZones(), windows9x, &error))
        << error;
    ASSERT_TRUE(win::testing::seedCurrentTimeZone(*win::testing::findTimeZone(current), &error)) << error;
  }
};

TEST_F(DesktopZone, TheZoneKeyOfTheDesktopsStandardNameGivesItsIndex) {
  std::int16_t index = -1;
  // With no zone keys seeded there is nothing to match the desktop's standard name against.
  EXPECT_FALSE(FindDesktopTimeZoneIndex(&index));  // no keys at all
  seedZones(false, "W. Europe Standard Time");
  ASSERT_TRUE(FindDesktopTimeZoneIndex(&index));
  // W. Europe Standard Time maps to 110, one of the four indexes that share its rule. It is found
  // through the key, not through the rule.
  EXPECT_EQ(index, 110);

  // The current zone keeps Tokyo's rule but gets a standard name that no key has, so no index is
  // found.
  win::testing::WindowsTimeZone unknown = *win::testing::findTimeZone("Tokyo Standard Time");
  unknown.standardName = "Mars Standard Time";
  std::string error;
  ASSERT_TRUE(win::testing::seedCurrentTimeZone(unknown, &error)) << error;
  EXPECT_FALSE(FindDesktopTimeZoneIndex(&index));
}

// Under a 9x version the index comes from the key's MapID and rule, looked up in a table. Under an
// NT version it comes from the key's own Index.
TEST_F(DesktopZone, Windows9xZonesAreKnownByTheirMapIdAndRule) {
  // Pacific time with the MapID its 9x key had: the table's entry for index 4.
  win::testing::WindowsTimeZone pacific = *win::testing::findTimeZone("Pacific Standard Time");
  pacific.mapId = "32,33";
  std::string error;
  ASSERT_TRUE(win::testing::seedTimeZoneKeys({pacific}, true, &error)) << error;
  ASSERT_TRUE(win::testing::seedCurrentTimeZone(pacific, &error)) << error;
  // The code sees Windows 98 SE until this scope ends. The XP override below takes over while it
  // lives.
  win::ScopedOsVersion windows98(win::OsVersions::windows98SE());
  std::int16_t index = -1;
  ASSERT_TRUE(FindDesktopTimeZoneIndex(&index));
  EXPECT_EQ(index, 4);

  // A MapID whose hash no entry has gives no index.
  pacific.mapId = "-8,2";
  // Only the keys are rewritten; the current zone is still Pacific.
  ASSERT_TRUE(win::testing::seedTimeZoneKeys({pacific}, true, &error)) << error;
  EXPECT_FALSE(FindDesktopTimeZoneIndex(&index));
  // Desktops of the NT family read the key's "Index" instead.
  win::ScopedOsVersion xp(win::OsVersions::windowsXPSP2());
  ASSERT_TRUE(FindDesktopTimeZoneIndex(&index));
  EXPECT_EQ(index, 4);
}

// Appointments with all, some or none of their zone properties.
const char* kZoneAppointments = R"([
  {"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": "Both",
     "PidLidTimeZoneDescription": "(GMT-08:00) Pacific Time (US & Canada); Tijuana",
     "PidLidTimeZoneStruct": ["E0010000 00000000 C4FFFFFF",
                              "0000 0000 0A00 0000 0500 0200 0000 0000 0000",
                              "0000 0000 0400 0000 0100 0200 0000 0000 0000"]}},
  {"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": "Structure only",
     "PidLidTimeZoneStruct": ["C4FFFFFF 00000000 C4FFFFFF",
                              "0000 0000 0A00 0000 0500 0300 0000 0000 0000",
                              "0000 0000 0300 0000 0500 0200 0000 0000 0000"]}},
  {"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": "Short structure",
     "PidLidTimeZoneDescription": "Somewhere Standard Time",
     "PidLidTimeZoneStruct": "C4FFFFFF 00000000 C4FFFFFF 0000 0000"}},
  {"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": "Long description",
     "PidLidTimeZoneDescription": "(GMT+01:00) Bruxelles, København, Genève, Zürich, Besançon, Málaga, Köln",
     "PidLidTimeZoneStruct": ["C4FFFFFF 00000000 C4FFFFFF",
                              "0000 0000 0A00 0000 0500 0300 0000 0000 0000",
                              "0000 0000 0300 0000 0500 0200 0000 0000 0000"]}},
  {"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": "Neither"}}
])";

// Seeds the five appointments before each test and looks up the two named property tags.
class AppointmentZoneTest : public TimeZoneTablesTest {
 protected:
  void SetUp() override {
    TimeZoneTablesTest::SetUp();
    seed(kZoneAppointments);
    _structTag = appointmentTag(mapi::PidLidTimeZoneStruct, mapi::PT_BINARY);
    _descriptionTag = appointmentTag(mapi::PidLidTimeZoneDescription, mapi::PT_STRING8);
  }

  // Reads the subject's zone properties and resolves its zone.
  mapi::HRESULT resolve(const std::u16string& subject, AppointmentZone* zone,
                        const DesktopZoneAnswer* desktop = nullptr) {
    // A missing appointment fails the test and returns MAPI_E_NOT_FOUND rather than resolving.
    MapiRef<mapi::IMessage> message(appointment(subject));
    EXPECT_TRUE(message);
    if (!message) return mapi::MAPI_E_NOT_FOUND;
    MapiBuffer<mapi::SPropValue> structure;
    MapiBuffer<mapi::SPropValue> description;
    (void)mapi::HrGetOneProp(message.get(), _structTag, structure.out());
    (void)mapi::HrGetOneProp(message.get(), _descriptionTag, description.out());
    // The caller name goes into diagnostics. desktop, when given, is the earlier answer for the
    // desktop's zone, used in place of the live one.
    return resolveAppointmentZone(message.get(), _structTag, _descriptionTag, structure.get(),
                                  description.get(), _tables, "GetKVNCalendar(EntryID)", zone, desktop);
  }

  // What the appointment holds now: its structure's bytes and its description.
  std::pair<std::vector<std::uint8_t>, std::string> stored(const std::u16string& subject) {
    MapiRef<mapi::IMessage> message(appointment(subject));
    MapiBuffer<mapi::SPropValue> structure;
    MapiBuffer<mapi::SPropValue> description;
    // A property that cannot be read leaves its half empty, so comparing before and after shows
    // whether anything was written.
    std::pair<std::vector<std::uint8_t>, std::string> out;
    if (message && mapi::HrGetOneProp(message.get(), _structTag, structure.out()) == mapi::S_OK) {
      out.first.assign(structure->Value.bin.lpb, structure->Value.bin.lpb + structure->Value.bin.cb);
    }
    if (message && mapi::HrGetOneProp(message.get(), _descriptionTag, description.out()) == mapi::S_OK) {
      out.second = description->Value.lpszA;
    }
    return out;
  }

  // Filled in SetUp; 0 until then.
  mapi::ULONG _structTag = 0;
  mapi::ULONG _descriptionTag = 0;
};

// With both properties present the zone comes from them: index 4, Pacific's rule, the stored name.
// Nothing is written, and the stored values are byte-identical afterwards.
TEST_F(AppointmentZoneTest, AnAppointmentWithBothPropertiesIsLeftAlone) {
  const auto before = stored(u"Both");
  AppointmentZone zone;
  ASSERT_EQ(resolve(u"Both", &zone), mapi::S_OK);
  EXPECT_EQ(zone.index, 4);
  EXPECT_EQ(zone.rule.bytes(), kPacific.bytes());
  EXPECT_EQ(zone.name, "(GMT-08:00) Pacific Time (US & Canada); Tijuana");
  EXPECT_FALSE(zone.written);
  EXPECT_EQ(stored(u"Both"), before);
}

TEST_F(AppointmentZoneTest, OnlyTheMissingDescriptionIsWritten) {
  // The desktop runs Pacific time; the appointment keeps its own West
  // European structure and gains the description of that zone.
  win::ScopedTimeZone desktop(win::testing::findTimeZone("Pacific Standard Time")->information());
  // The live zone is Pacific but is not used, because the appointment has a structure. Desktop
  // index 110 picks Amsterdam among the four indexes that share the West European rule.
  _tables.setDesktopIndex(110);
  const auto before = stored(u"Structure only");
  AppointmentZone zone;
  ASSERT_EQ(resolve(u"Structure only", &zone), mapi::S_OK);
  EXPECT_EQ(zone.rule.bytes(), kWestEurope.bytes());
  EXPECT_EQ(zone.index, 110);
  EXPECT_TRUE(zone.written);
  const auto after = stored(u"Structure only");
  // The structure is untouched; only the description is added.
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(after.second, "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna");
}

// With neither property, the live desktop zone supplies both. Its structure form and its standard
// name are written to the appointment.
TEST_F(AppointmentZoneTest, WithoutAStructureTheDesktopsZoneIsWritten) {
  win::ScopedTimeZone desktop(win::testing::findTimeZone("Pacific Standard Time")->information());
  AppointmentZone zone;
  ASSERT_EQ(resolve(u"Neither", &zone), mapi::S_OK);
  EXPECT_EQ(zone.index, 4);
  EXPECT_EQ(zone.name, "Pacific Standard Time");
  EXPECT_TRUE(zone.written);
  const auto after = stored(u"Neither");
  const auto expected = kPacific.timeZoneStruct();
  EXPECT_EQ(after.first, std::vector<std::uint8_t>(expected.begin(), expected.end()));
  EXPECT_EQ(after.second, "Pacific Standard Time");

  // A structure shorter than 48 bytes counts as none; the description stays.
  ASSERT_EQ(resolve(u"Short structure", &zone), mapi::S_OK);
  // The short structure is replaced with the desktop's Pacific rule. The existing description is
  // kept, in the zone and in the store.
  EXPECT_EQ(zone.rule.bytes(), kPacific.bytes());
  EXPECT_EQ(zone.name, "Somewhere Standard Time");
  const auto mended = stored(u"Short structure");
  EXPECT_EQ(mended.first, std::vector<std::uint8_t>(expected.begin(), expected.end()));
  EXPECT_EQ(mended.second, "Somewhere Standard Time");
}

TEST_F(AppointmentZoneTest, TheDesktopsZoneAskedForBeforeIsTheOneTaken) {
  // The desktop runs Pacific time now; the zone asked for earlier was Tokyo's.
  win::ScopedTimeZone now(win::testing::findTimeZone("Pacific Standard Time")->information());
  // The earlier answer wins over the live zone: its Tokyo information gives both the rule and the
  // name.
  DesktopZoneAnswer before;
  before.information = win::testing::findTimeZone("Tokyo Standard Time")->information();
  before.status = win::TIME_ZONE_ID_UNKNOWN;
  AppointmentZone zone;
  ASSERT_EQ(resolve(u"Neither", &zone, &before), mapi::S_OK);
  EXPECT_EQ(zone.rule.bytes(), TimeZoneRule::fromInformation(before.information).bytes());
  EXPECT_EQ(zone.name, "Tokyo Standard Time");

  // One that could not be had is none, even though the desktop has one now.
  AppointmentZone none;
  // An answer with TIME_ZONE_ID_INVALID counts as no zone. The rule stays default-constructed and
  // nothing is written.
  const DesktopZoneAnswer failed{win::TIME_ZONE_ID_INVALID, {}};
  ASSERT_EQ(resolve(u"Short structure", &none, &failed), mapi::S_OK);
  EXPECT_EQ(none.rule.bytes(), TimeZoneRule{}.bytes());
  EXPECT_FALSE(none.written);
}

// A description is taken by its first 63 characters; in a UTF-8 code page
// those are more than 63 bytes.
TEST_F(AppointmentZoneTest, ALongDescriptionKeepsItsFirst63Characters) {
  // In the default code page each character below is one byte, so the name ends after 63 bytes.
  AppointmentZone zone;
  ASSERT_EQ(resolve(u"Long description", &zone), mapi::S_OK);
  EXPECT_EQ(zone.name,
            "(GMT+01:00) Bruxelles, K\xF8"
            "benhavn, Gen\xE8ve, Z\xFCrich, Besan\xE7on, M\xE1l");
  // The ANSI code page is UTF-8 until this scope ends. The same 63 characters now take more bytes,
  // and none is cut in two.
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  ASSERT_EQ(resolve(u"Long description", &zone), mapi::S_OK);
  EXPECT_EQ(zone.name, "(GMT+01:00) Bruxelles, København, Genève, Zürich, Besançon, Mál");
}

// A failed write is returned as the result. A SetProps fault leaves written false. A SaveChanges
// fault also leaves no structure in the store.
TEST_F(AppointmentZoneTest, AFailedWriteIsTheResult) {
  win::ScopedTimeZone desktop(win::testing::findTimeZone("Pacific Standard Time")->information());
  AppointmentZone zone;
  mapi::testing::injectFault("IMessage::SetProps", mapi::MAPI_E_NO_ACCESS);
  EXPECT_EQ(resolve(u"Neither", &zone), mapi::MAPI_E_NO_ACCESS);
  EXPECT_FALSE(zone.written);
  mapi::testing::injectFault("IMessage::SaveChanges", mapi::MAPI_E_OBJECT_CHANGED);
  EXPECT_EQ(resolve(u"Neither", &zone), mapi::MAPI_E_OBJECT_CHANGED);
  EXPECT_TRUE(stored(u"Neither").first.empty());
}

TEST(RegKeyTest, QueriesReportTheRegistrysResult) {
  win::testing::TempFolder folder("qv-regkey");
  // The registry is kept in a temporary folder named by QV_REGISTRY_DIR. The cache is dropped
  // after each switch so no key from the other folder is reused, and the old value is put back at
  // the end.
  const std::string previous = ::getenv("QV_REGISTRY_DIR") ? ::getenv("QV_REGISTRY_DIR") : "";
  ::setenv("QV_REGISTRY_DIR", folder.str().c_str(), 1);
  win::registryDropCache();
  {
    RegKey key(win::HKEY_CURRENT_USER, "Software\\Korvane\\Test", true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.isOpen());
    ASSERT_EQ(
        win::RegSetValueExA(key.key(), "Text", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>("abc"), 4),
        0);
    win::DWORD value = 0;
    // A string value read as a DWORD fails, and lastError keeps the registry's code, 13. A missing
    // value gives 2.
    EXPECT_FALSE(key.queryDword("Text", &value));
    EXPECT_EQ(key.lastError(), 13);
    std::string text;
    ASSERT_TRUE(key.queryString("Text", &text));
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(key.queryString("Missing", &text));
    EXPECT_EQ(key.lastError(), 2);
    std::vector<std::string> names;
    RegKey parent(win::HKEY_CURRENT_USER, "Software\\Korvane", false, win::KEY_READ);
    // The callback is called with each subkey's name. The only subkey under the parent is Test.
    EXPECT_TRUE(parent.enumSubKeys([&](RegKey&, const char* name) {
      names.emplace_back(name);
      return true;
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"Test"}));
  }
  // A default-constructed RegKey holds no key, so queries fail with kNoKey as the last error.
  RegKey none;
  win::DWORD value = 0;
  EXPECT_FALSE(none.queryDword("x", &value));
  EXPECT_EQ(none.lastError(), RegKey::kNoKey);
  ::setenv("QV_REGISTRY_DIR", previous.c_str(), 1);
  win::registryDropCache();
}

}  // namespace
}  // namespace qvexch::test
