// Calendar time: SYSTEMTIME / FILETIME conversions, the current UTC and
// local time (read from the installed clock, win/clock.h), and the local
// time zone.
//
// The local zone is the host's (TZ and the C library's zone data) unless a
// test installs a Windows-style zone with ScopedTimeZone; then local times
// follow that zone's bias and transition rules.
#pragma once

#include <cstdint>
#include <optional>

#include "win/error.h"
#include "win/types.h"

namespace win {

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

// Biases are minutes, UTC = local + bias. A transition date with wYear 0
// means: month wMonth, the wDay-th (5 = last) weekday wDayOfWeek, at
// wHour:wMinute local time. wMonth 0 in StandardDate means no daylight time.
struct TIME_ZONE_INFORMATION {
  LONG Bias = 0;
  WCHAR StandardName[32] = {};
  SYSTEMTIME StandardDate;
  LONG StandardBias = 0;
  WCHAR DaylightName[32] = {};
  SYSTEMTIME DaylightDate;
  LONG DaylightBias = 0;
};

void GetSystemTime(SYSTEMTIME* time);
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTimeAsFileTime(FILETIME* time);

// FALSE with ERROR_INVALID_PARAMETER for a FILETIME of 2^63 or more, or a
// SYSTEMTIME with a field out of range (year 1601..30827, a real day of the
// month, hour < 24, minute and second < 60, milliseconds < 1000). The day of
// the week is computed, never read.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
// Shift by the zone's bias in force now (not at the given time), as Windows does.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);

// TIME_ZONE_ID_UNKNOWN for a zone without daylight time, else STANDARD or
// DAYLIGHT for the current time. Host zones are described by their rule of
// the current year and their abbreviations (e.g. "CET" / "CEST").
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone);

// Installs a zone for the process (nullopt: back to the host's zone).
void SetTimeZoneOverride(std::optional<TIME_ZONE_INFORMATION> zone);
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const TIME_ZONE_INFORMATION& zone) { SetTimeZoneOverride(zone); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() { SetTimeZoneOverride(std::nullopt); }
};

constexpr std::uint64_t FileTimeToUInt64(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
constexpr FILETIME FileTimeFromUInt64(std::uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace win
