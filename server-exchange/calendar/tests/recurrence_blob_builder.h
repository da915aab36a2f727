// Builds appointment recurrence patterns byte by byte, in the published
// layout, for the decoder's tests; dates are given as calendar days.
#pragma once

#include <cstdint>
#include <vector>

#include "win/systime.h"

namespace qvexch::test {

// Minutes since 1601-01-01 of a day's midnight.
inline std::uint32_t dayMinutes(int year, int month, int day) {
  win::SYSTEMTIME t;
  t.wYear = static_cast<win::WORD>(year);
  t.wMonth = static_cast<win::WORD>(month);
  t.wDay = static_cast<win::WORD>(day);
  win::FILETIME ft;
  win::SystemTimeToFileTime(&t, &ft);
  return static_cast<std::uint32_t>(win::FileTimeToUInt64(ft) / 600000000ULL);
}

struct PatternBlob {
  std::uint16_t frequency = 0x200B;
  std::uint16_t patternType = 1;
  std::uint32_t firstDateTime = 0;
  std::uint32_t period = 1;
  std::vector<std::uint32_t> specific{0x02};
  std::uint32_t endType = 0x2022;
  std::uint32_t occurrences = 10;
  std::uint32_t deletedCount = 0xFFFFFFFF;  // the dates' count unless set
  std::vector<std::uint32_t> deleted;
  std::vector<std::uint32_t> modified;
  std::uint32_t startDate = 0;
  std::uint32_t endDate = 0;
  std::uint32_t startOffset = 570;  // 09:30
  std::size_t cutTo = SIZE_MAX;     // keep only the first bytes

  [[nodiscard]] std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    auto u16 = [&out](std::uint32_t v) {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    u16(0x3004);
    u16(0x3004);
    u16(frequency);
    u16(patternType);
    u16(0);  // Gregorian
    u32(firstDateTime);
    u32(period);
    u32(0);  // sliding flag
    for (std::uint32_t v : specific) u32(v);
    u32(endType);
    u32(occurrences);
    u32(0);  // first day of the week: Sunday
    u32(deletedCount == 0xFFFFFFFF ? static_cast<std::uint32_t>(deleted.size()) : deletedCount);
    for (std::uint32_t v : deleted) u32(v);
    u32(static_cast<std::uint32_t>(modified.size()));
    for (std::uint32_t v : modified) u32(v);
    u32(startDate);
    u32(endDate);
    u32(0x3006);
    u32(0x3009);
    u32(startOffset);
    u32(startOffset + 30);
    u16(0);  // no exceptions
    u32(0);
    u32(0);
    if (out.size() > cutTo) out.resize(cutTo);
    return out;
  }
};

}  // namespace qvexch::test
