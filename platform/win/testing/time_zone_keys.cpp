/*
 * Builds fake Windows time-zone registry data for tests and writes it under HKEY_LOCAL_MACHINE.
 * Each WindowsTimeZone carries the values of one zone key; tzi() packs its biases and transition
 * dates into the 44-byte binary form, and information() fills a TIME_ZONE_INFORMATION from the
 * same fields. standardTimeZones() holds a fixed list of zones, which findTimeZone() searches by
 * key name. seedTimeZoneKeys() writes one key per zone under the zone-list key (and also under the
 * 9x key when asked), and seedCurrentTimeZone() writes the chosen zone as the current one.
 */
#include "win/testing/time_zone_keys.h"

#include <cstring>

#include "win/registry.h"

namespace win::testing {
namespace {

// Writes v as four bytes, least significant first; for example 480 (0x1E0) becomes E0 01 00 00.
void putU32(BYTE* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(v >> (8 * i));
}

// Lays out the eight WORD fields in SYSTEMTIME's declaration order, each as low byte then high
// byte, filling exactly 16 bytes of out.
void putSystemTime(BYTE* out, const SYSTEMTIME& t) {
  const WORD fields[8] = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                          t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<BYTE>(fields[i] & 0xFF);
    out[2 * i + 1] = static_cast<BYTE>(fields[i] >> 8);
  }
}

// The standard name is always the key name itself, so "Std" in the registry and StandardName in
// the information both equal keyName.
WindowsTimeZone zone(const char* key, const char* display, const char* daylightName, DWORD index, LONG bias,
                     SYSTEMTIME standard, SYSTEMTIME daylight, const char* mapId) {
  WindowsTimeZone z;
  z.keyName = key;
  z.display = display;
  z.standardName = key;
  z.daylightName = daylightName;
  z.index = index;
  z.bias = bias;
  z.standardDate = standard;
  z.daylightDate = daylight;
  z.mapId = mapId;
  return z;
}

class Key {
 public:
  // RegCreateKeyExA opens the key when it exists and creates it otherwise. On failure the handle
  // stays null and the status code is put into *error, so the caller must check ok() before
  // writing any values.
  Key(HKEY root, const std::string& path, std::string* error) {
    LSTATUS status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     nullptr, &_key, nullptr);
    if (status != ERROR_SUCCESS) {
      _key = nullptr;
      if (error) *error = "cannot create " + path + " (" + std::to_string(status) + ")";
    }
  }
  ~Key() {
    if (_key) RegCloseKey(_key);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  [[nodiscard]] bool ok() const { return _key != nullptr; }
  // The size passed is value.size() + 1 so that the terminating zero is stored along with the
  // REG_SZ text.
  bool text(const char* name, const std::string& value) {
    return RegSetValueExA(_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  }
  bool dword(const char* name, DWORD value) {
    return RegSetValueExA(_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
  }
  bool binary(const char* name, const BYTE* data, DWORD size) {
    return RegSetValueExA(_key, name, 0, REG_BINARY, data, size) == ERROR_SUCCESS;
  }

 private:
  HKEY _key = nullptr;
};

}  // namespace

// Offsets 0, 4 and 8 hold Bias, StandardBias and DaylightBias, 12 holds StandardDate and 28 holds
// DaylightDate, which ends at 44. A negative bias keeps its two's-complement bits; for example -60
// is stored as C4 FF FF FF.
std::array<BYTE, 44> WindowsTimeZone::tzi() const {
  std::array<BYTE, 44> out{};
  putU32(out.data(), static_cast<std::uint32_t>(bias));
  putU32(out.data() + 4, static_cast<std::uint32_t>(standardBias));
  putU32(out.data() + 8, static_cast<std::uint32_t>(daylightBias));
  putSystemTime(out.data() + 12, standardDate);
  putSystemTime(out.data() + 28, daylightDate);
  return out;
}

TIME_ZONE_INFORMATION WindowsTimeZone::information() const {
  TIME_ZONE_INFORMATION info;
  info.Bias = bias;
  info.StandardBias = standardBias;
  info.DaylightBias = daylightBias;
  info.StandardDate = standardDate;
  info.DaylightDate = daylightDate;
  // Each char is widened to WCHAR by value, and at most 31 characters of each name are copied.
  for (std::size_t i = 0; i < standardName.size() && i < 31; ++i)
    info.StandardName[i] = static_cast<WCHAR>(standardName[i]);
  for (std::size_t i = 0; i < daylightName.size() && i < 31; ++i)
    info.DaylightName[i] = static_cast<WCHAR>(daylightName[i]);
  return info;
}

// Builds a rule-style date in which wDay is the week of the month (1..5, where 5 means the last)
// rather than a day number. For example, transition(10, 0, 5, 2) means the last Sunday of October
// at 02:00.
SYSTEMTIME transition(WORD month, WORD dayOfWeek, WORD week, WORD hour) {
  SYSTEMTIME t;
  t.wMonth = month;
  t.wDayOfWeek = dayOfWeek;
  t.wDay = week;
  t.wHour = hour;
  return t;
}

const std::vector<WindowsTimeZone>& standardTimeZones() {
  // Built once, on the first call. Biases follow UTC = local + bias, so 480 is GMT-08:00 and -270
  // is GMT+04:30. The zones given SYSTEMTIME{} for both dates have no daylight transition.
  static const std::vector<WindowsTimeZone> zones = {
      zone("Pacific Standard Time", "(GMT-08:00) Pacific Time (US & Canada); Tijuana",
           "Pacific Daylight Time", 4, 480, transition(10, 0, 5, 2), transition(4, 0, 1, 2), "-8,2"),
      zone("Eastern Standard Time", "(GMT-05:00) Eastern Time (US & Canada)", "Eastern Daylight Time", 35,
           300, transition(10, 0, 5, 2), transition(4, 0, 1, 2), "-5,2"),
      zone("GMT Standard Time", "(GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London",
           "GMT Daylight Time", 85, 0, transition(10, 0, 5, 2), transition(3, 0, 5, 1), "0,2"),
      zone("W. Europe Standard Time", "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
           "W. Europe Daylight Time", 110, -60, transition(10, 0, 5, 3), transition(3, 0, 5, 2), "1,2"),
      zone("AUS Eastern Standard Time", "(GMT+10:00) Canberra, Melbourne, Sydney",
           "AUS Eastern Daylight Time", 255, -600, transition(3, 0, 5, 3), transition(10, 0, 5, 2), "10,2"),
      zone("Tokyo Standard Time", "(GMT+09:00) Osaka, Sapporo, Tokyo", "Tokyo Daylight Time", 235, -540,
           SYSTEMTIME{}, SYSTEMTIME{}, "9,0"),
      zone("Afghanistan Standard Time", "(GMT+04:30) Kabul", "Afghanistan Daylight Time", 175, -270,
           SYSTEMTIME{}, SYSTEMTIME{}, "4,0"),
  };
  return zones;
}

// An exact, case-sensitive match on keyName. The pointer it returns points into the static list,
// so it stays valid for the rest of the program.
const WindowsTimeZone* findTimeZone(const std::string& keyName) {
  for (const WindowsTimeZone& z : standardTimeZones()) {
    if (z.keyName == keyName) return &z;
  }
  return nullptr;
}

bool seedTimeZoneKeys(const std::vector<WindowsTimeZone>& zones, bool windows9x, std::string* error) {
  // The 9x base is visited only when windows9x is set, and always after the main base.
  for (const char* base : {kTimeZonesKey, kTimeZonesKey9x}) {
    if (base == kTimeZonesKey9x && !windows9x) continue;
    for (const WindowsTimeZone& z : zones) {
      // Writing stops at the first key that cannot be created; keys already written are left in
      // place, and *error holds the text set by Key.
      Key key(HKEY_LOCAL_MACHINE, std::string(base) + "\\" + z.keyName, error);
      if (!key.ok()) return false;
      const auto rule = z.tzi();
      // The keys of Windows 9x have no "Index": their zones are known by MapID and TZI.
      bool ok = key.text("Display", z.display) && key.text("Std", z.standardName) &&
                key.text("Dlt", z.daylightName) &&
                key.binary("TZI", rule.data(), static_cast<DWORD>(rule.size())) &&
                key.text("MapID", z.mapId) && (base == kTimeZonesKey9x || key.dword("Index", z.index));
      if (!ok) {
        if (error) *error = "cannot write the values of " + z.keyName;
        return false;
      }
    }
  }
  return true;
}

// Writes the zone's values under the current-zone key. StandardStart and DaylightStart are the
// same 16-byte SYSTEMTIME layout that tzi() uses.
bool seedCurrentTimeZone(const WindowsTimeZone& z, std::string* error) {
  Key key(HKEY_LOCAL_MACHINE, kTimeZoneInformationKey, error);
  if (!key.ok()) return false;
  BYTE standard[16];
  BYTE daylight[16];
  putSystemTime(standard, z.standardDate);
  putSystemTime(daylight, z.daylightDate);
  // ActiveTimeBias is written as the plain bias, with no daylight bias added. The biases are cast
  // to DWORD, which keeps their bit pattern.
  bool ok = key.text("StandardName", z.standardName) && key.text("DaylightName", z.daylightName) &&
            key.dword("Bias", static_cast<DWORD>(z.bias)) &&
            key.dword("StandardBias", static_cast<DWORD>(z.standardBias)) &&
            key.dword("DaylightBias", static_cast<DWORD>(z.daylightBias)) &&
            key.binary("StandardStart", standard, 16) && key.binary("DaylightStart", daylight, 16) &&
            key.dword("ActiveTimeBias", static_cast<DWORD>(z.bias)) && key.text("TimeZoneKeyName", z.keyName);
  if (!ok && error) *error = "cannot write the current time zone";
  return ok;
}

}  // namespace win::testing
