// Registry fixtures: the Windows time-zone keys that the calendar code reads.
//
// HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Time
// Zones\<key name>" holds one key per zone ("Display", "Std", "Dlt", the
// DWORD "Index", the 44-byte "TZI" rule and "MapID"), and
// "SYSTEM\CurrentControlSet\Control\TimeZoneInformation" the desktop's
// current zone ("StandardName", "DaylightName", the biases and the two
// transition dates). The zones below carry the rules the desktops of the
// time had (the last Sunday of October, first of April in North America).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "win/systime.h"
#include "win/types.h"

namespace win::testing {

inline constexpr const char* kTimeZonesKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
inline constexpr const char* kTimeZonesKey9x = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Time Zones";
inline constexpr const char* kTimeZoneInformationKey =
    "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";

struct WindowsTimeZone {
  std::string keyName;
  std::string display;
  std::string standardName;
  std::string daylightName;
  DWORD index = 0;
  LONG bias = 0;
  LONG standardBias = 0;
  LONG daylightBias = -60;
  SYSTEMTIME standardDate;  // wMonth 0: no daylight time
  SYSTEMTIME daylightDate;
  std::string mapId;  // "%i,%i"

  // The 44-byte "TZI" value: Bias, StandardBias, DaylightBias, StandardDate,
  // DaylightDate, little-endian.
  [[nodiscard]] std::array<BYTE, 44> tzi() const;
  [[nodiscard]] TIME_ZONE_INFORMATION information() const;
};

// A transition rule: month, day of week (0 Sunday), week 1..5 (5: last), hour.
SYSTEMTIME transition(WORD month, WORD dayOfWeek, WORD week, WORD hour);

// Pacific, Eastern, GMT, W. Europe, AUS Eastern, Tokyo and Afghanistan.
const std::vector<WindowsTimeZone>& standardTimeZones();
const WindowsTimeZone* findTimeZone(const std::string& keyName);

// Writes the zones' keys under kTimeZonesKey (and kTimeZonesKey9x when asked)
// into the registry of QV_REGISTRY_DIR. false with a reason on failure.
bool seedTimeZoneKeys(const std::vector<WindowsTimeZone>& zones, bool windows9x, std::string* error);
// Writes the desktop's current zone into kTimeZoneInformationKey.
bool seedCurrentTimeZone(const WindowsTimeZone& zone, std::string* error);

}  // namespace win::testing
