/*
 * Maps a time-zone rule to a numbered zone by hashing the rule's bytes and looking the hash up in
 * tables built from fixed rows plus zones read from the registry, and resolves the zone of an
 * appointment message. TimeZoneTables::build fills primary, secondary and auxiliary multimaps
 * keyed by hash. chooseIndex tries them in that order before falling back to a match on bias
 * alone, with pick breaking ties by display name and then by the desktop's index.
 * FindDesktopTimeZoneIndex finds the desktop's own zone by its standard name under the platform's
 * zones key. resolveAppointmentZone reads the rule and description properties, fills what is
 * missing, chooses the index and writes the filled properties back to the message.
 */
#include "qvexch/time_zones.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kvn/byte_order.h"
#include "kvn/diag_log.h"
#include "qvexch/reg_key.h"
#include "win/codepage.h"
#include "win/version.h"

namespace qvexch {
namespace {

// One built-in row of the auxiliary table: zone index, bias in minutes and the rule hash it is
// filed under.
struct AuxiliaryRecord {
  std::int32_t index;
  std::int32_t bias;
  std::uint32_t hash;
};

// A row of kWin9xZones: the hash of the two map values plus the rule bytes, and the zone index
// that hash stands for.
struct Win9xZone {
  std::uint32_t hash;
  std::uint16_t index;
};

// The zones of the Windows desktops, with the hashes of the rules their
// registries held (several zones share a rule, and so a hash). Rows after
// the 74th add hashes of further known forms of zones listed before.
// Display name, zone index, primary hash, secondary hash.
constexpr ZoneTableRow kZoneTable[] = {
    {"(GMT+04:30) Kabul", 175, 11713084, 5989393},
    {"(GMT-09:00) Alaska", 3, 7219328, 9697109},
    {"(GMT+03:00) Kuwait, Riyadh", 150, 14291477, 9129886},
    {"(GMT+04:00) Abu Dhabi, Muscat", 165, 12046082, 1083504},
    {"(GMT+03:00) Baghdad", 158, 2925625, 15729971},
    {"(GMT-04:00) Atlantic Time (Canada)", 50, 12757997, 10486983},
    {"(GMT+09:30) Darwin", 245, 4361768, 13710643},
    {"(GMT+10:00) Canberra, Melbourne, Sydney", 255, 1886332, 6105819},
    {"(GMT-01:00) Azores", 80, 12556005, 15069698},
    {"(GMT-06:00) Saskatchewan", 25, 2590115, 8028848},
    {"(GMT-01:00) Cape Verde Is.", 83, 811672, 14826591},
    {"(GMT+04:00) Baku, Tbilisi, Yerevan", 170, 4862382, 10714781},
    {"(GMT+09:30) Adelaide", 250, 13133191, 3922581},
    {"(GMT-06:00) Central America", 33, 2590115, 8028848},
    {"(GMT+06:00) Astana, Dhaka", 195, 2371737, 11749662},
    {"(GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague", 95, 1835852, 11387466},
    {"(GMT+01:00) Sarajevo, Skopje, Sofija, Vilnius, Warsaw, Zagreb", 100, 1835852, 11387466},
    {"(GMT+11:00) Magadan, Solomon Is., New Caledonia", 280, 12807091, 3275788},
    {"(GMT-06:00) Central Time (US & Canada)", 20, 3312452, 15919391},
    {"(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi", 210, 4158132, 3202370},
    {"(GMT-12:00) Eniwetok, Kwajalein", 0, 978124, 8695538},
    {"(GMT+03:00) Nairobi", 155, 14291477, 9129886},
    {"(GMT+10:00) Brisbane", 260, 15438241, 13217173},
    {"(GMT+02:00) Bucharest", 115, 12240323, 13419355},
    {"(GMT-03:00) Brasilia", 65, 4437430, 6620693},
    {"(GMT-05:00) Eastern Time (US & Canada)", 35, 1636647, 3844531},
    {"(GMT+02:00) Cairo", 120, 5226299, 14570928},
    {"(GMT+05:00) Ekaterinburg", 180, 4836847, 472991},
    {"(GMT+12:00) Fiji, Kamchatka, Marshall Is.", 285, 14553040, 10825758},
    {"(GMT+02:00) Helsinki, Riga, Tallinn", 125, 13464734, 3859054},
    {"(GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London", 85, 5041716, 5278992},
    {"(GMT-03:00) Greenland", 73, 12665342, 2339625},
    {"(GMT) Casablanca, Monrovia", 90, 7603774, 16301440},
    {"(GMT+02:00) Athens, Istanbul, Minsk", 130, 1308756, 2791683},
    {"(GMT-10:00) Hawaii", 2, 10873584, 3181798},
    {"(GMT+05:30) Calcutta, Chennai, Mumbai, New Delhi", 190, 11807970, 2554388},
    {"(GMT+03:30) Tehran", 160, 4203370, 14535893},
    {"(GMT+02:00) Jerusalem", 135, 6603734, 15970920},
    {"(GMT+09:00) Osaka, Sapporo, Tokyo", 235, 1368587, 9178924},
    {"(GMT-06:00) Mexico City", 30, 3312452, 15919391},
    {"(GMT-02:00) Mid-Atlantic", 75, 8086688, 13995795},
    {"(GMT-07:00) Mountain Time (US & Canada)", 10, 4007532, 6724087},
    {"(GMT+06:30) Rangoon", 203, 14366471, 13302759},
    {"(GMT+06:00) Almaty, Novosibirsk", 201, 15006478, 778362},
    {"(GMT+05:45) Kathmandu", 193, 7018554, 9303897},
    {"(GMT+12:00) Auckland, Wellington", 290, 8374573, 7782366},
    {"(GMT-03:30) Newfoundland", 60, 12603884, 9728775},
    {"(GMT+08:00) Irkutsk, Ulaan Bataar", 227, 9774309, 7546739},
    {"(GMT+07:00) Krasnoyarsk", 207, 4309201, 4939440},
    {"(GMT-04:00) Santiago", 56, 14299051, 13150180},
    {"(GMT-08:00) Pacific Time (US & Canada); Tijuana", 4, 12454156, 12863475},
    {"(GMT+01:00) Brussels, Copenhagen, Madrid, Paris", 105, 1835852, 11387466},
    {"(GMT+03:00) Moscow, St. Petersburg, Volgograd", 145, 6447125, 8620170},
    {"(GMT-03:00) Buenos Aires, Georgetown", 70, 34519, 11655523},
    {"(GMT-05:00) Bogota, Lima, Quito", 45, 4246624, 5920523},
    {"(GMT-04:00) Caracas, La Paz", 55, 13275792, 15984334},
    {"(GMT-11:00) Midway Island, Samoa", 1, 3499030, 2008011},
    {"(GMT+07:00) Bangkok, Hanoi, Jakarta", 205, 4037772, 2449146},
    {"(GMT+08:00) Kuala Lumpur, Singapore", 215, 4158132, 3202370},
    {"(GMT+02:00) Harare, Pretoria", 140, 6603734, 15970920},
    {"(GMT+06:00) Sri Jayawardenepura", 200, 2371737, 11749662},
    {"(GMT+08:00) Taipei", 220, 4158132, 3202370},
    {"(GMT+10:00) Hobart", 265, 12617757, 6105819},
    {"(GMT+09:00) Seoul", 230, 1368587, 9178924},
    {"(GMT+13:00) Nuku'alofa", 300, 4115547, 2426770},
    {"(GMT-05:00) Indiana (East)", 40, 4246624, 5920523},
    {"(GMT-07:00) Arizona", 15, 960582, 3320698},
    {"(GMT+10:00) Vladivostok", 270, 134264, 6105819},
    {"(GMT+08:00) Perth", 225, 4158132, 3202370},
    {"(GMT+01:00) West Central Africa", 113, 9674007, 1854909},
    {"(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", 110, 1835852, 11387466},
    {"(GMT+05:00) Islamabad, Karachi, Tashkent", 185, 15111349, 597451},
    {"(GMT+10:00) Guam, Port Moresby", 275, 15438241, 13217173},
    {"(GMT+09:00) Yakutsk", 240, 11991286, 1858280},
    {"(GMT-07:00) Arizona", 15, 3320698, 3320698},
    {"(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi", 210, 3202370, 3202370},
    {"(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi", 210, 11471289, 3202370},
    {"(GMT+08:00) Perth", 225, 11471289, 3202370},
    {"(GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London", 85, 2990503, 5278992},
    {"(GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London", 85, 10305707, 5278992},
    {"(GMT+10:00) Canberra, Melbourne, Sydney", 255, 6129703, 6105819},
    {"(GMT+10:00) Hobart", 265, 2388218, 6105819},
    {"(GMT+09:30) Adelaide", 250, 6924954, 3922581},
};

// Zone index, bias in minutes (UTC = local + bias), hash.
constexpr AuxiliaryRecord kAuxiliaryRecords[] = {
    {175, -270, 11713084},  // (GMT+04:30) Kabul
    {3, 540, 7219328},      // (GMT-09:00) Alaska
    {150, -180, 14291477},  // (GMT+03:00) Kuwait, Riyadh
    {165, -240, 12046082},  // (GMT+04:00) Abu Dhabi, Muscat
    {158, -180, 2925625},   // (GMT+03:00) Baghdad
    {50, 240, 12757997},    // (GMT-04:00) Atlantic Time (Canada)
    {245, -570, 4361768},   // (GMT+09:30) Darwin
    {255, -600, 6129703},   // (GMT+10:00) Canberra, Melbourne, Sydney
    {80, 60, 12556005},     // (GMT-01:00) Azores
    {25, 360, 2590115},     // (GMT-06:00) Saskatchewan
    {83, 60, 811672},       // (GMT-01:00) Cape Verde Is.
    {170, -240, 4862382},   // (GMT+04:00) Baku, Tbilisi, Yerevan
    {250, -570, 6924954},   // (GMT+09:30) Adelaide
    {33, 360, 2590115},     // (GMT-06:00) Central America
    {195, -360, 2371737},   // (GMT+06:00) Astana, Dhaka
    {95, -60, 1835852},     // (GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague
    {100, -60, 1835852},    // (GMT+01:00) Sarajevo, Skopje, Sofija, Vilnius, Warsaw, Zagreb
    {280, -660, 12807091},  // (GMT+11:00) Magadan, Solomon Is., New Caledonia
    {20, 360, 3312452},     // (GMT-06:00) Central Time (US & Canada)
    {210, -480, 4158132},   // (GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi
    {0, 720, 978124},       // (GMT-12:00) Eniwetok, Kwajalein
    {155, -180, 14291477},  // (GMT+03:00) Nairobi
    {260, -600, 15438241},  // (GMT+10:00) Brisbane
    {115, -120, 15976094},  // (GMT+02:00) Bucharest
    {65, 180, 4437430},     // (GMT-03:00) Brasilia
    {35, 300, 1636647},     // (GMT-05:00) Eastern Time (US & Canada)
    {120, -120, 5226299},   // (GMT+02:00) Cairo
    {180, -300, 4836847},   // (GMT+05:00) Ekaterinburg
    {285, -720, 14553040},  // (GMT+12:00) Fiji, Kamchatka, Marshall Is.
    {125, -120, 13464734},  // (GMT+02:00) Helsinki, Riga, Tallinn
    {85, 0, 5041716},       // (GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London
    {73, 180, 12665342},    // (GMT-03:00) Greenland
    {90, 0, 7603774},       // (GMT) Casablanca, Monrovia
    {130, -120, 1308756},   // (GMT+02:00) Athens, Istanbul, Minsk
    {2, 600, 10873584},     // (GMT-10:00) Hawaii
    {190, -330, 11807970},  // (GMT+05:30) Calcutta, Chennai, Mumbai, New Delhi
    {160, -210, 4203370},   // (GMT+03:30) Tehran
    {135, -120, 6603734},   // (GMT+02:00) Jerusalem
    {235, -540, 1368587},   // (GMT+09:00) Osaka, Sapporo, Tokyo
    {30, 360, 7605526},     // (GMT-06:00) Mexico City
    {75, 120, 8086688},     // (GMT-02:00) Mid-Atlantic
    {10, 420, 4007532},     // (GMT-07:00) Mountain Time (US & Canada)
    {203, -390, 14366471},  // (GMT+06:30) Rangoon
    {201, -360, 15006478},  // (GMT+06:00) Almaty, Novosibirsk
    {193, -345, 7018554},   // (GMT+05:45) Kathmandu
    {290, -720, 8374573},   // (GMT+12:00) Auckland, Wellington
    {60, 210, 12603884},    // (GMT-03:30) Newfoundland
    {227, -480, 9774309},   // (GMT+08:00) Irkutsk, Ulaan Bataar
    {207, -420, 4309201},   // (GMT+07:00) Krasnoyarsk
    {56, 240, 14299051},    // (GMT-04:00) Santiago
    {4, 480, 12454156},     // (GMT-08:00) Pacific Time (US & Canada); Tijuana
    {105, -60, 1835852},    // (GMT+01:00) Brussels, Copenhagen, Madrid, Paris
    {145, -180, 6447125},   // (GMT+03:00) Moscow, St. Petersburg, Volgograd
    {70, 180, 34519},       // (GMT-03:00) Buenos Aires, Georgetown
    {45, 300, 4246624},     // (GMT-05:00) Bogota, Lima, Quito
    {55, 240, 13275792},    // (GMT-04:00) Caracas, La Paz
    {1, 660, 3499030},      // (GMT-11:00) Midway Island, Samoa
    {205, -420, 4037772},   // (GMT+07:00) Bangkok, Hanoi, Jakarta
    {215, -480, 4158132},   // (GMT+08:00) Kuala Lumpur, Singapore
    {140, -120, 6603734},   // (GMT+02:00) Harare, Pretoria
    {200, -360, 2371737},   // (GMT+06:00) Sri Jayawardenepura
    {220, -480, 4158132},   // (GMT+08:00) Taipei
    {265, -600, 2388218},   // (GMT+10:00) Hobart
    {230, -540, 1368587},   // (GMT+09:00) Seoul
    {300, -780, 4115547},   // (GMT+13:00) Nuku'alofa
    {40, 300, 4246624},     // (GMT-05:00) Indiana (East)
    {15, 420, 960582},      // (GMT-07:00) Arizona
    {270, -600, 134264},    // (GMT+10:00) Vladivostok
    {225, -480, 4158132},   // (GMT+08:00) Perth
    {113, -60, 9674007},    // (GMT+01:00) West Central Africa
    {110, -60, 1835852},    // (GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna
    {185, -300, 15111349},  // (GMT+05:00) Islamabad, Karachi, Tashkent
    {275, -600, 15438241},  // (GMT+10:00) Guam, Port Moresby
    {240, -540, 11991286},  // (GMT+09:00) Yakutsk
};

// Hash of MapID and TZI, zone index (65535: no zone).
constexpr Win9xZone kWin9xZones[] = {
    {12795586, 175}, {15084336, 3},   {10380902, 165},   {10842174, 50},  {9242863, 245},  {16759524, 80},
    {14735565, 205}, {6918109, 25},   {10380902, 170},   {13830109, 250}, {276660, 195},   {2540138, 95},
    {9081552, 100},  {5503696, 280},  {15220057, 20},    {16724981, 210}, {4039514, 0},    {7410905, 155},
    {1411865, 260},  {5478230, 115},  {3076206, 65},     {15389462, 35},  {13272810, 120}, {15416706, 180},
    {15232459, 285}, {14353828, 125}, {4616162, 130},    {766929, 85},    {3029336, 90},   {9590565, 2},
    {15649102, 190}, {12891515, 160}, {4943983, 135},    {13966487, 235}, {10415615, 30},  {11869357, 75},
    {10994473, 10},  {16104473, 290}, {4744670, 60},     {841373, 4},     {1262311, 105},  {11277124, 145},
    {14171082, 70},  {4217261, 45},   {12602293, 55},    {15603719, 1},   {7410905, 150},  {1492501, 215},
    {1078035, 140},  {4590484, 200},  {7940911, 255},    {1492501, 220},  {13859889, 265}, {13966487, 230},
    {16400077, 40},  {12517377, 15},  {9443556, 270},    {1492501, 225},  {9081552, 110},  {1800551, 185},
    {2241190, 275},  {15617987, 240}, {11495291, 158},   {927335, 83},    {3123462, 170},  {13266427, 85},
    {6412047, 73},   {3336773, 30},   {10552538, 203},   {3206094, 201},  {15458830, 193}, {6798282, 207},
    {2763876, 227},  {13166951, 56},  {11270495, 65535}, {5654038, 300},  {6750506, 113},  {296618, 255},
    {3342180, 250},  {3777733, 265},
};

// Registry key whose subkeys each add a custom zone, made of an Index DWORD and a binary TZI rule,
// as LoadCustomTimeZones reads them.
constexpr const char* kCustomZonesKey = "Software\\Korvane\\Quorvel\\Synchronize\\TimeZones";
// Holds the desktop's StandardName, which scanTimeZoneKeys compares with each zone's Std value.
constexpr const char* kDesktopZoneKey = "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
// Zone lists searched on NT-family and on Windows 9x platforms; FindDesktopTimeZoneIndex picks one
// of the two by dwPlatformId.
constexpr const char* kZonesKeyNt = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
constexpr const char* kZonesKey9x = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Time Zones";
// Zone index meaning no zone; FindDesktopTimeZoneIndex treats it, and anything above it, as
// failure.
constexpr std::uint16_t kNoZone = 0xFFFF;
// Longest description kept, in characters; zoneNameOf clips longer names to this length.
constexpr std::size_t kZoneNameLimit = 63;

// Collects every value filed under one hash in the order it was emplaced, since std::multimap
// keeps equal keys in insertion order; an unknown hash gives an empty vector.
template <class Value>
std::vector<Value> valuesUnder(const std::multimap<std::uint32_t, Value>& map, std::uint32_t hash) {
  std::vector<Value> out;
  for (auto [at, end] = map.equal_range(hash); at != end; ++at) out.push_back(at->second);
  return out;
}

// Reads the binary TZI value of a zone key into rule. The size is checked both before and after
// the read, so only a value of exactly kTimeZoneRuleSize bytes is used. On failure the rule is
// left untouched.
bool readRule(RegKey& key, TimeZoneRule* rule) {
  win::DWORD size = 0;
  if (!key.queryValueSize("TZI", &size) || size != kTimeZoneRuleSize) return false;
  std::uint8_t bytes[kTimeZoneRuleSize];
  if (!key.queryTyped("TZI", win::REG_BINARY, bytes, &size) || size != kTimeZoneRuleSize) return false;
  *rule = *TimeZoneRule::fromBytes(bytes);
  return true;
}

// The index of the zone key whose "Std" is the desktop's standard name.
std::uint16_t scanTimeZoneKeys(const char* zonesKey, const std::string& standardName) {
  // Stays kNoZone unless a matching key yields an index, so an unopened key or no match reports no
  // zone.
  std::uint16_t index = kNoZone;
  RegKey zones(win::HKEY_LOCAL_MACHINE, zonesKey, false, win::KEY_READ);
  if (!zones.isOpen()) return index;
  // The callback returns true to go on to the next subkey and false to stop, so keys that fail to
  // open or name another zone are skipped.
  zones.enumSubKeys([&](RegKey& parent, const char* name) {
    RegKey zone(parent, name, false, win::KEY_READ);
    std::string std;
    if (!zone.isOpen() || !zone.queryString("Std", &std) || std != standardName) return true;
    win::DWORD value = 0;
    // NT-style keys carry the index directly; only its low 16 bits are kept.
    if (zone.queryDword("Index", &value)) {
      index = static_cast<std::uint16_t>(value & 0xFFFF);
      return false;
    }
    // Keys without Index are resolved from their TZI rule and the two numbers of their MapID,
    // which %i reads in decimal, octal or hex notation. If any part is missing, the index stays
    // kNoZone; if the hash is unmatched, it becomes kNoZone.
    TimeZoneRule rule;
    std::string mapId;
    int first = 0;
    int second = 0;
    if (readRule(zone, &rule) && zone.queryString("MapID", &mapId) &&
        std::sscanf(mapId.c_str(), "%i,%i", &first, &second) == 2) {
      index = win9xZoneIndex(first, second, rule).value_or(kNoZone);
    }
    return false;  // the first key of that name decides
  });
  return index;
}

}  // namespace

// Writes the 20-byte SHA-1 digest of length bytes at data into digest.
void Sha1Digest(const void* data, std::size_t length, std::uint8_t digest[20]) {
  SHA1(static_cast<const unsigned char*>(data), length, digest);
}

// Folds the SHA-1 digest of the data into 24 bits. The digest plus one zero byte gives seven
// 3-byte groups, each read big-endian and XORed together, so every hash is below 16777216. Fails
// only on a null pointer, leaving out unchanged.
bool HashTimeZoneInfo(const void* data, std::size_t length, std::uint32_t* out) {
  if (data == nullptr || out == nullptr) return false;
  std::uint8_t d[21] = {};  // the digest and the zero byte that pads its last group
  Sha1Digest(data, length, d);
  std::uint32_t hash = 0;
  // The groups are d[0..2], d[3..5] and so on up to d[18..20]. The last holds digest bytes 18 and
  // 19 plus the pad byte, so 0xAB, 0xCD, 0x00 reads as 0xABCD00.
  for (std::size_t i = 0; i < 21; i += 3) hash ^= kvn::readBigEndian(d + i, 3);
  *out = hash;
  return true;
}

// Hash of a rule's serialized bytes; this is the key every table lookup uses, so a rule matches a
// row only if its bytes hash to that row's value.
std::uint32_t hashOf(const TimeZoneRule& rule) {
  const auto bytes = rule.bytes();
  std::uint32_t hash = 0;
  HashTimeZoneInfo(bytes.data(), bytes.size(), &hash);
  return hash;
}

// Hashes the two MapID numbers, each as 4 little-endian bytes, followed by the rule bytes, then
// returns the index of the first kWin9xZones row with that hash. Some hashes repeat, and the
// earliest row wins: 10380902 gives 165, never 170. A row whose index is 65535 is still returned
// as a value, which FindDesktopTimeZoneIndex then rejects.
std::optional<std::uint16_t> win9xZoneIndex(std::int32_t mapFirst, std::int32_t mapSecond,
                                            const TimeZoneRule& rule) {
  std::uint8_t bytes[8 + kTimeZoneRuleSize];
  kvn::writeLittleEndian32(bytes, static_cast<std::uint32_t>(mapFirst));
  kvn::writeLittleEndian32(bytes + 4, static_cast<std::uint32_t>(mapSecond));
  const auto tzi = rule.bytes();
  std::memcpy(bytes + 8, tzi.data(), tzi.size());
  std::uint32_t hash = 0;
  HashTimeZoneInfo(bytes, sizeof bytes, &hash);
  for (const Win9xZone& zone : kWin9xZones) {
    if (zone.hash == hash) return zone.index;
  }
  return std::nullopt;
}

// Reads the desktop's standard name, chooses the zones key for the running platform, then scans
// that key for the zone with that standard name. Fails when the name cannot be read, the platform
// is neither NT nor 9x, or no index is found. out may be null, to test for a zone without fetching
// it.
bool FindDesktopTimeZoneIndex(std::int16_t* out) {
  std::string standardName;
  {
    // Scoped so the desktop key is closed before the zones key is scanned.
    RegKey desktop(win::HKEY_LOCAL_MACHINE, kDesktopZoneKey, false, win::KEY_READ);
    if (!desktop.queryString("StandardName", &standardName)) return false;
  }
  win::OSVERSIONINFOA version;
  if (!win::GetVersionExA(&version)) return false;
  const char* zonesKey = version.dwPlatformId == win::VER_PLATFORM_WIN32_NT        ? kZonesKeyNt
                         : version.dwPlatformId == win::VER_PLATFORM_WIN32_WINDOWS ? kZonesKey9x
                                                                                   : nullptr;
  if (zonesKey == nullptr) return false;
  const std::uint16_t index = scanTimeZoneKeys(zonesKey, standardName);
  // Rejects kNoZone, whether it comes from no match or from a table row holding 65535.
  if (index >= kNoZone) return false;
  if (out != nullptr) *out = static_cast<std::int16_t>(index);
  return true;
}

// Fills the lookup maps from the built-in rows, then adds custom zones. Equal hashes keep
// insertion order, so for a shared hash the built-in entries come before custom ones in every
// lookup.
void TimeZoneTables::build() {
  for (const ZoneTableRow& row : kZoneTable) {
    // A hash may map to many indexes: 1835852 is filed under 95, 100, 105 and 110, in that order.
    _timezonePrimary.emplace(row.primaryHash, row.index);
    _timezoneNames.emplace(row.index, row.displayName);  // the first row of an index names it
    // Rows from the 75th on repeat a zone under another primary hash, and their secondary hash is
    // filed again, so a secondary lookup can return one index more than once.
    _timezoneSecondary.emplace(row.secondaryHash, row.index);
  }
  for (const AuxiliaryRecord& record : kAuxiliaryRecords) {
    // Built-in auxiliary zones carry no rule; only custom zones keep theirs.
    _timezoneAuxiliary.emplace(record.hash, AuxiliaryZone{record.index, record.bias, std::nullopt});
  }
  LoadCustomTimeZones();
}

// Adds one auxiliary zone for each subkey that has both an Index DWORD and a valid TZI rule, filed
// under the rule's hash with the rule's own bias. Other subkeys are skipped and enumeration always
// goes on. A missing key adds nothing.
void TimeZoneTables::LoadCustomTimeZones() {
  RegKey zones(win::HKEY_LOCAL_MACHINE, kCustomZonesKey, false, win::KEY_READ);
  if (!zones.isOpen()) return;
  zones.enumSubKeys([this](RegKey& parent, const char* name) {
    RegKey zone(parent, name, false, win::KEY_READ);
    win::DWORD index = 0;
    TimeZoneRule rule;
    if (zone.isOpen() && zone.queryDword("Index", &index) && readRule(zone, &rule)) {
      _timezoneAuxiliary.emplace(hashOf(rule),
                                 AuxiliaryZone{static_cast<std::int32_t>(index), rule.bias, rule});
    }
    return true;
  });
}

// Indexes from the primary column of the built-in rows; empty when the hash is unknown.
std::vector<std::int32_t> TimeZoneTables::primaryIndexes(std::uint32_t hash) const {
  return valuesUnder(_timezonePrimary, hash);
}

std::vector<std::int32_t> TimeZoneTables::secondaryIndexes(std::uint32_t hash) const {
  return valuesUnder(_timezoneSecondary, hash);
}

// All auxiliary entries for a hash: built-in ones first, then custom ones in registry enumeration
// order.
std::vector<AuxiliaryZone> TimeZoneTables::auxiliaryZones(std::uint32_t hash) const {
  return valuesUnder(_timezoneAuxiliary, hash);
}

// Null for an index that no row names.
const std::string* TimeZoneTables::displayName(std::int32_t index) const {
  auto found = _timezoneNames.find(index);
  return found == _timezoneNames.end() ? nullptr : &found->second;
}

// Picks among the candidates for one hash. A candidate whose display name equals zoneName wins at
// once; otherwise the desktop's index wins if present, else the first candidate. For example, 95,
// 100, 105 and 110 with zoneName "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris" return 105.
// With no name match and a desktop index of 110 they return 110. Empty candidates give 0.
std::int32_t TimeZoneTables::pick(const std::vector<std::int32_t>& candidates,
                                  std::string_view zoneName) const {
  std::int32_t index = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::int32_t candidate = candidates[i];
    // The name test below runs after this assignment and returns at once, so a name match beats
    // the desktop index.
    if (i == 0 || candidate == _desktopTimezoneIndex) index = candidate;
    const std::string* name = displayName(candidate);
    if (name != nullptr && *name == zoneName) return candidate;
  }
  return index;
}

// Turns a rule into a zone index. It hashes the rule and tries the primary table, then the
// secondary table only if primary had nothing, then the auxiliary table, letting pick choose among
// matches. With no hash match it falls back to bias. operation only labels the log lines, which
// print the hash as a signed int.
std::int32_t TimeZoneTables::chooseIndex(const TimeZoneRule& rule, std::string_view zoneName,
                                         const char* operation) const {
  const std::uint32_t hash = hashOf(rule);
  const std::string name(zoneName);
  const auto signedHash = static_cast<int>(hash);
  std::vector<std::int32_t> candidates = primaryIndexes(hash);
  if (candidates.empty()) {
    kvn::diagLog(4, "MAPIKVNCalendar::%s - No match for timezone hash in primary hash table%d [%s]",
                 operation, signedHash, name.c_str());
    candidates = secondaryIndexes(hash);
    if (candidates.empty()) {
      kvn::diagLog(4, "MAPIKVNCalendar::%s - No match for timezone hash in secondary hash table%d [%s]",
                   operation, signedHash, name.c_str());
    }
  }
  if (!candidates.empty()) return pick(candidates, zoneName);

  // Auxiliary entries reach pick as bare indexes; their bias and rule play no part here.
  for (const AuxiliaryZone& zone : auxiliaryZones(hash)) candidates.push_back(zone.index);
  if (!candidates.empty()) return pick(candidates, zoneName);

  kvn::diagLog(4, "MAPIKVNCalendar::%s - No match for timezone hash in auxiliary hash table%d [%s]",
               operation, signedHash, name.c_str());
  // Ascending hash order; equal hashes in the order they were added.
  for (const auto& [zoneHash, zone] : _timezoneAuxiliary) {
    // Only the base bias is compared. For example, an unknown rule with bias -60 meets hash
    // 1835852 before 9674007 and yields 95, unless a custom zone with that bias sits under a lower
    // hash.
    if (zone.bias == rule.bias) return zone.index;
  }
  // Reached only when no auxiliary entry has the rule's bias, including when there are none.
  return 0;
}

namespace {

// True when the property was supplied and carries the expected type.
bool present(const mapi::SPropValue* value, mapi::ULONG type) {
  return value != nullptr && mapi::PROP_TYPE(value->ulPropTag) == type;
}

// The first kZoneNameLimit characters of an ANSI text; in a UTF-8 code page
// one character may take several bytes.
std::string zoneNameOf(std::string_view ansi) {
  // Short names pass through unchanged, byte for byte, without conversion.
  if (win::CharacterCount(ansi) <= kZoneNameLimit) return std::string(ansi);
  // Longer names are clipped in UTF-16; a failed conversion gives an empty result.
  std::u16string wide = win::ToWide(ansi).value_or(u"");
  wide.resize(std::min(wide.size(), kZoneNameLimit));
  // Cutting at 63 code units can leave the high half of a surrogate pair last; it is dropped so
  // the narrow conversion never gets half a character.
  if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
  return win::ToNarrow(wide).value_or("");
}

}  // namespace

// Fills out with the appointment's rule, description and zone index, and writes back to message
// whichever of the two properties it had to supply. The rule comes from the struct property or,
// failing that, from desktopZone or a fresh desktop query. The description comes from its
// property, else the desktop's standard name, else the chosen zone's display name. Returns the
// first failing HRESULT of SetProps or SaveChanges; out is filled even then, with written false.
mapi::HRESULT resolveAppointmentZone(mapi::IMessage* message, mapi::ULONG structTag,
                                     mapi::ULONG descriptionTag, const mapi::SPropValue* structValue,
                                     const mapi::SPropValue* descriptionValue, const TimeZoneTables& tables,
                                     const char* operation, AppointmentZone* out,
                                     const DesktopZoneAnswer* desktopZone) {
  if (out == nullptr) return mapi::MAPI_E_INVALID_PARAMETER;
  *out = AppointmentZone{};
  std::optional<TimeZoneRule> rule;
  if (present(structValue, mapi::PT_BINARY)) {
    rule = TimeZoneRule::fromTimeZoneStruct({structValue->Value.bin.lpb, structValue->Value.bin.cb});
  }
  std::optional<std::string> description;
  if (present(descriptionValue, mapi::PT_STRING8) && descriptionValue->Value.lpszA != nullptr) {
    description = zoneNameOf(descriptionValue->Value.lpszA);
  }
  // Recorded before the description is filled in, since it decides whether the description
  // property is written.
  const bool hadDescription = description.has_value();

  std::vector<mapi::SPropValue> writes;
  // Lives at function scope because the struct property in writes points into it until SetProps
  // runs.
  std::array<std::uint8_t, kTimeZoneStructSize> structBytes{};
  if (!rule) {
    DesktopZoneAnswer asked;
    // Asks the system only when the caller did not pass its own answer.
    if (desktopZone == nullptr) asked.status = win::GetTimeZoneInformation(&asked.information);
    const DesktopZoneAnswer& zone = desktopZone != nullptr ? *desktopZone : asked;
    const win::TIME_ZONE_INFORMATION& desktop = zone.information;
    // On this path nothing is written to the message, and written stays false.
    if (zone.status == win::TIME_ZONE_ID_INVALID) {
      // No zone to be had: the all-zero rule is looked up like any other.
      out->rule = TimeZoneRule{};
      out->name = description.value_or("");
      out->index = tables.chooseIndex(out->rule, out->name, operation);
      return mapi::S_OK;
    }
    rule = TimeZoneRule::fromInformation(desktop);
    // The desktop rule becomes the appointment's struct property, with structTag's type forced to
    // PT_BINARY.
    structBytes = rule->timeZoneStruct();
    mapi::SPropValue value;
    value.ulPropTag = mapi::CHANGE_PROP_TYPE(structTag, mapi::PT_BINARY);
    value.Value.bin = {static_cast<mapi::ULONG>(structBytes.size()), structBytes.data()};
    writes.push_back(value);
    if (!description) {
      // StandardName is read up to its terminating null, then converted and clipped like a
      // supplied description.
      const std::u16string standard(desktop.StandardName);
      description = zoneNameOf(win::ToNarrow(standard).value_or(""));
    }
  }
  out->rule = *rule;
  out->name = description.value_or("");
  out->index = tables.chooseIndex(out->rule, out->name, operation);
  if (!description) {
    // The appointment keeps its own rule; its description names that rule's zone.
    const std::string* zoneName = tables.displayName(out->index);
    if (zoneName != nullptr) out->name = *zoneName;
  }
  // Written only when the appointment had no description and a name was found. The value points
  // into out->name, which outlives the SetProps call.
  if (!hadDescription && !out->name.empty()) {
    mapi::SPropValue value;
    value.ulPropTag = mapi::CHANGE_PROP_TYPE(descriptionTag, mapi::PT_STRING8);
    value.Value.lpszA = out->name.data();
    writes.push_back(value);
  }
  // Without a message, or with nothing to write, out is still filled and S_OK returned.
  if (writes.empty() || message == nullptr) return mapi::S_OK;
  if (mapi::HRESULT hr = message->SetProps(static_cast<mapi::ULONG>(writes.size()), writes.data(), nullptr);
      mapi::FAILED(hr)) {
    return hr;
  }
  // SaveChanges keeps the message open for reading and writing; written is set only after both
  // calls succeed.
  if (mapi::HRESULT hr = message->SaveChanges(mapi::KEEP_OPEN_READWRITE); mapi::FAILED(hr)) return hr;
  out->written = true;
  return mapi::S_OK;
}

}  // namespace qvexch
