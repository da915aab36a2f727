// The zone table, the zone preference table, the desktop's zone from the
// registry and the daylight-saving instants of a zone in a year.
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "qvnotes/time_date.h"
#include "time_caches.h"
#include "win/registry.h"

namespace qvnotes {

namespace {

// Packs a daylight-saving rule: month in bits 0 to 3, week in bits 4 to 6, weekday in bits 7 to
// 11, hour in bits 12 to 15. BuildTransition unpacks the same layout. For example, rule(10, 5, 0,
// 2) = 10 + 5 * 16 + 2 * 4096 = 8282. A rule word of 0 has month 0, so it names no transition and
// marks a zone without daylight saving.
constexpr std::uint16_t rule(unsigned month, unsigned week, unsigned weekday, unsigned hour) {
  return static_cast<std::uint16_t>(month | (week << 4) | (weekday << 7) | (hour << 12));
}

// index, standard offset (minutes east), to-standard rule, to-daylight rule.
constexpr std::array<ZoneRule, 75> kZones = {{
    {0, -720, 0, 0},
    {1, -660, 0, 0},
    {2, -600, 0, 0},
    {3, -540, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {4, -480, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {15, -420, 0, 0},
    {10, -420, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {13, -420, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {33, -360, 0, 0},
    {20, -360, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {30, -360, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {25, -360, 0, 0},
    {45, -300, 0, 0},
    {35, -300, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {40, -300, 0, 0},
    {50, -240, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {55, -240, 0, 0},
    {56, -240, rule(3, 2, 6, 0), rule(10, 2, 6, 0)},
    {60, -210, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {65, -180, rule(2, 2, 0, 2), rule(10, 3, 0, 2)},
    {70, -180, 0, 0},
    {73, -180, rule(10, 5, 0, 2), rule(4, 1, 0, 2)},
    {75, -120, rule(9, 5, 0, 2), rule(3, 5, 0, 2)},
    {80, -60, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {83, -60, 0, 0},
    {90, 0, 0, 0},
    {85, 0, rule(10, 5, 0, 2), rule(3, 5, 0, 1)},
    {110, 60, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {95, 60, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {105, 60, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {100, 60, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {113, 60, 0, 0},
    {130, 120, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {115, 120, rule(10, 5, 0, 1), rule(3, 5, 0, 0)},
    {120, 120, rule(9, 5, 3, 2), rule(5, 1, 5, 2)},
    {140, 120, 0, 0},
    {125, 120, rule(10, 5, 0, 4), rule(3, 5, 0, 3)},
    {135, 120, 0, 0},
    {158, 180, rule(10, 1, 0, 4), rule(4, 1, 0, 3)},
    {150, 180, 0, 0},
    {145, 180, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {155, 180, 0, 0},
    {160, 210, rule(9, 4, 2, 2), rule(3, 1, 0, 2)},
    {165, 240, 0, 0},
    {170, 240, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {175, 270, 0, 0},
    {180, 300, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {185, 300, 0, 0},
    {190, 330, 0, 0},
    {193, 345, 0, 0},
    {201, 360, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {195, 360, 0, 0},
    {200, 360, 0, 0},
    {203, 390, 0, 0},
    {205, 420, 0, 0},
    {207, 420, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {210, 480, 0, 0},
    {227, 480, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {215, 480, 0, 0},
    {225, 480, 0, 0},
    {220, 480, 0, 0},
    {235, 540, 0, 0},
    {230, 540, 0, 0},
    {240, 540, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {250, 570, rule(3, 5, 0, 3), rule(10, 5, 0, 2)},
    {245, 570, 0, 0},
    {260, 600, 0, 0},
    {255, 600, rule(3, 5, 0, 3), rule(10, 5, 0, 2)},
    {275, 600, 0, 0},
    {265, 600, rule(3, 5, 0, 3), rule(10, 1, 0, 2)},
    {270, 600, rule(10, 5, 0, 3), rule(3, 5, 0, 2)},
    {280, 660, 0, 0},
    {290, 720, rule(3, 3, 0, 2), rule(10, 1, 0, 2)},
    {285, 720, 0, 0},
    {300, 780, 0, 0},
}};

// The zone that names an (offset, observes daylight saving) pair; the first
// match wins.
struct ZonePreference {
  std::uint16_t index;
  std::int32_t offsetMinutes;
  // Holds 0 or 1. It is compared with the value's daylight flag as a boolean.
  std::uint32_t observesDaylight;
};
// TimeZoneIndexOf searches this in order only after the desktop zone fails to match. For -360
// minutes with the daylight flag set, it yields 20; zone 30 has the same pair but no row here, so
// it is never chosen this way.
constexpr std::array<ZonePreference, 58> kPreferences = {
    {{0, -720, 0},  {1, -660, 0},  {2, -600, 0},  {3, -570, 0},  {3, -540, 1},  {4, -510, 0},  {4, -480, 1},
     {15, -420, 0}, {10, -420, 1}, {20, -360, 1}, {25, -360, 0}, {35, -300, 1}, {40, -300, 0}, {50, -240, 1},
     {55, -240, 0}, {60, -210, 1}, {65, -180, 1}, {70, -180, 0}, {75, -120, 1}, {80, -60, 1},  {83, -60, 0},
     {90, 0, 0},    {85, 0, 1},    {110, 60, 1},  {113, 60, 0},  {125, 120, 1}, {135, 120, 0}, {158, 180, 1},
     {150, 180, 0}, {160, 210, 1}, {165, 240, 0}, {170, 240, 1}, {175, 270, 0}, {180, 300, 1}, {185, 300, 0},
     {190, 330, 0}, {193, 345, 0}, {201, 360, 1}, {195, 360, 0}, {203, 390, 0}, {205, 420, 0}, {207, 420, 1},
     {227, 480, 1}, {225, 480, 0}, {235, 540, 0}, {240, 540, 1}, {250, 570, 1}, {245, 570, 0}, {260, 600, 0},
     {255, 600, 1}, {255, 630, 0}, {280, 660, 0}, {280, 690, 0}, {290, 720, 1}, {285, 720, 0}, {285, 765, 0},
     {300, 780, 0}, {300, 840, 0}}};

// Both keys are opened under HKEY_LOCAL_MACHINE. The zone's own key is kZonesKey with the standard
// name appended, which is why that path ends in a backslash.
constexpr const char* kZoneInformationKey = "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
constexpr const char* kZonesKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\";
// The name buffer is one byte longer and zero-filled, so a value that fills all 256 bytes still
// ends in a zero.
constexpr win::DWORD kNameBytes = 256;

// The desktop zone: not read yet, or the answer (a failure included).
std::optional<std::optional<std::uint16_t>> gDesktopZone;

struct TransitionPair {
  // A year of -1 and zone 0xFFFF make the first GetDstTransitions call build the pair.
  int year = -1;
  std::uint16_t zone = 0xFFFF;
  TimeDate toStandard;
  TimeDate toDaylight;
};
TransitionPair gLastPair;

// Opens a key for reading, closes it only if the open succeeded, and cannot be copied, so each
// handle is closed once.
class RegistryKey {
 public:
  RegistryKey(const char* path) {
    _open = win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_READ, &_key) == 0;
  }
  ~RegistryKey() {
    if (_open) win::RegCloseKey(_key);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  [[nodiscard]] bool isOpen() const { return _open; }
  [[nodiscard]] win::HKEY get() const { return _key; }

 private:
  win::HKEY _key = nullptr;
  bool _open = false;
};

// Reads the zone information key's StandardName, opens the Time Zones subkey of that name and
// reads its Index. A failed open or query, a wrong value type, an empty name or an Index that is
// not four bytes gives nullopt.
std::optional<std::uint16_t> readDesktopZone() {
  RegistryKey information(kZoneInformationKey);
  if (!information.isOpen()) return std::nullopt;
  char name[kNameBytes + 1] = {};
  win::DWORD type = 0;
  win::DWORD size = kNameBytes;
  if (win::RegQueryValueExA(information.get(), "StandardName", nullptr, &type,
                            reinterpret_cast<win::BYTE*>(name), &size) != 0 ||
      (type != win::REG_SZ && type != win::REG_EXPAND_SZ) || name[0] == '\0') {
    return std::nullopt;
  }
  RegistryKey zone((std::string(kZonesKey) + name).c_str());
  if (!zone.isOpen()) return std::nullopt;
  win::DWORD index = 0;
  size = sizeof index;
  if (win::RegQueryValueExA(zone.get(), "Index", nullptr, &type, reinterpret_cast<win::BYTE*>(&index),
                            &size) != 0 ||
      type != win::REG_DWORD || size != sizeof index) {
    return std::nullopt;
  }
  // The registry index is cut to 16 bits to match the table's index type.
  return static_cast<std::uint16_t>(index);
}

}  // namespace

namespace detail {
void resetZoneCaches() {
  // With gDesktopZone emptied, the next GetSystemTimeZoneIndex reads the registry again.
  gDesktopZone.reset();
  gLastPair = TransitionPair{};
}
}  // namespace detail

// This is a linear search that returns the first row with that index. out may be null to test only
// whether a row exists.
bool GetZoneRule(std::uint16_t zone, ZoneRule* out) {
  for (const ZoneRule& row : kZones) {
    if (row.index != zone) continue;
    if (out != nullptr) *out = row;
    return true;
  }
  return false;
}

bool GetSystemTimeZoneIndex(std::uint16_t* out) {
  // The registry is read once until resetZoneCaches, and a failed read is kept as well, so a
  // desktop without a readable zone is not asked again.
  if (!gDesktopZone) gDesktopZone = readDesktopZone();
  if (!*gDesktopZone) return false;
  if (out != nullptr) *out = **gDesktopZone;
  return true;
}

// The desktop zone wins only when its standard offset and daylight observance both match the
// value. Example: -300 minutes without the flag gives 45 when the desktop is 45, and 40 (the first
// preference) otherwise. A pair found nowhere gives kDefaultZone.
std::uint16_t TimeZoneIndexOf(const TimeDate& value) {
  std::int32_t offset = value.GetZoneOffsetMinutes();
  bool daylight = value.GetDstFlag();
  std::uint16_t desktop = 0;
  ZoneRule row;
  if (GetSystemTimeZoneIndex(&desktop) && GetZoneRule(desktop, &row) && row.offsetMinutes == offset &&
      row.observesDaylight() == daylight) {
    return desktop;
  }
  for (const ZonePreference& p : kPreferences) {
    if (p.offsetMinutes == offset && (p.observesDaylight != 0) == daylight) return p.index;
  }
  return kDefaultZone;
}

// out is cleared first, so it is zero after any failure. A week of 0 or a day of 0 from
// nthWeekdayOfMonth also fails. The hour becomes hundredths of a second, 360000 per hour, on the
// zone's wall clock, and no zone is set here.
bool BuildTransition(int year, std::uint16_t word, TimeDate* out) {
  if (out == nullptr) return false;
  out->Clear();
  int month = word & 0x0F;
  int week = (word >> 4) & 0x07;
  int weekday = (word >> 7) & 0x1F;
  int hour = (word >> 12) & 0x0F;
  if (month == 0 || week == 0) return false;
  int day = nthWeekdayOfMonth(year, month, weekday, week);
  if (day == 0) return false;
  out->SetJulianDay(dateToJulian(year, month, day));
  out->SetTicks(static_cast<std::uint32_t>(hour) * 360000u);
  return true;
}

// One (year, zone) pair is cached, so repeated questions about values of the same year and zone
// reuse it. On failure the function returns before touching the cache or the outputs. Both
// instants get the zone's standard offset; their daylight flag stays clear from BuildTransition's
// Clear.
bool GetDstTransitions(int year, std::uint16_t zone, TimeDate* toStandard, TimeDate* toDaylight) {
  if (gLastPair.year != year || gLastPair.zone != zone) {
    ZoneRule row;
    TransitionPair pair;
    if (!GetZoneRule(zone, &row) || !BuildTransition(year, row.toStandard, &pair.toStandard) ||
        !BuildTransition(year, row.toDaylight, &pair.toDaylight)) {
      return false;
    }
    pair.toStandard.SetZoneOffsetMinutes(row.offsetMinutes);
    pair.toDaylight.SetZoneOffsetMinutes(row.offsetMinutes);
    pair.year = year;
    pair.zone = zone;
    gLastPair = pair;
  }
  if (toStandard != nullptr) *toStandard = gLastPair.toStandard;
  if (toDaylight != nullptr) *toDaylight = gLastPair.toDaylight;
  return true;
}

// Tests call this between cases so that neither the registry answer nor a cached year or pair
// carries over.
void resetTimeDateCachesForTests() {
  detail::resetZoneCaches();
  detail::resetYearCache();
}

}  // namespace qvnotes
