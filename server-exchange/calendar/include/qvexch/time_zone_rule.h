// A zone's rule in the two binary forms the calendar meets: the 44-byte
// "TZI" form of the Windows zone keys (Bias, StandardBias, DaylightBias,
// StandardDate, DaylightDate; little-endian) and the 48-byte time-zone
// structure of an appointment, which adds a 16-bit year before each date.
// Biases are minutes, UTC = local + bias.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "win/systime.h"
#include "win/types.h"

namespace qvexch {

inline constexpr std::size_t kTimeZoneRuleSize = 44;
inline constexpr std::size_t kTimeZoneStructSize = 48;

struct TimeZoneRule {
  std::int32_t bias = 0;
  std::int32_t standardBias = 0;
  std::int32_t daylightBias = 0;
  win::SYSTEMTIME standardDate;
  win::SYSTEMTIME daylightDate;

  // The 44-byte form, the bytes the zone hash is taken of.
  [[nodiscard]] std::array<std::uint8_t, kTimeZoneRuleSize> bytes() const;
  // The appointment's 48-byte structure, both year fields 0.
  [[nodiscard]] std::array<std::uint8_t, kTimeZoneStructSize> timeZoneStruct() const;

  // From exactly 44 bytes (more or fewer: nullopt).
  static std::optional<TimeZoneRule> fromBytes(std::span<const std::uint8_t> bytes);
  // From an appointment's structure: its first 48 bytes (the year fields are
  // not used); a shorter value is nullopt.
  static std::optional<TimeZoneRule> fromTimeZoneStruct(std::span<const std::uint8_t> bytes);
  // The zone's biases and transition dates.
  static TimeZoneRule fromInformation(const win::TIME_ZONE_INFORMATION& zone);
};

}  // namespace qvexch
