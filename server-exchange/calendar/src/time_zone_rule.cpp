/*
 * Converts a TimeZoneRule to and from two little-endian byte layouts. Both begin with the three
 * 32-bit biases at offsets 0, 4 and 8; the rule layout follows them with the standard and daylight
 * SYSTEMTIMEs at 12 and 28, while the struct layout puts a 16-bit year ahead of each date, at 12
 * and 30, so the dates land at 14 and 32. fromInformation copies the same five fields from a
 * Windows TIME_ZONE_INFORMATION.
 */
#include "qvexch/time_zone_rule.h"

#include "kvn/byte_order.h"

namespace qvexch {
namespace {

// Writes 16 bytes: eight 16-bit fields in the order year, month, day of week, day, hour, minute,
// second, milliseconds.
void putSystemTime(std::uint8_t* out, const win::SYSTEMTIME& t) {
  const win::WORD fields[8] = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                               t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
  for (std::size_t i = 0; i < 8; ++i) kvn::writeLittleEndian16(out + 2 * i, fields[i]);
}

win::SYSTEMTIME getSystemTime(const std::uint8_t* in) {
  win::SYSTEMTIME t;
  t.wYear = kvn::readLittleEndian16(in);
  t.wMonth = kvn::readLittleEndian16(in + 2);
  t.wDayOfWeek = kvn::readLittleEndian16(in + 4);
  t.wDay = kvn::readLittleEndian16(in + 6);
  t.wHour = kvn::readLittleEndian16(in + 8);
  t.wMinute = kvn::readLittleEndian16(in + 10);
  t.wSecond = kvn::readLittleEndian16(in + 12);
  t.wMilliseconds = kvn::readLittleEndian16(in + 14);
  return t;
}

// Signed biases are stored as their 32-bit pattern, so -60 is written as 0xFFFFFFC4 and reads back
// as -60 through getBiases.
void putBiases(std::uint8_t* out, const TimeZoneRule& rule) {
  kvn::writeLittleEndian32(out, static_cast<std::uint32_t>(rule.bias));
  kvn::writeLittleEndian32(out + 4, static_cast<std::uint32_t>(rule.standardBias));
  kvn::writeLittleEndian32(out + 8, static_cast<std::uint32_t>(rule.daylightBias));
}

TimeZoneRule getBiases(const std::uint8_t* in) {
  TimeZoneRule rule;
  rule.bias = static_cast<std::int32_t>(kvn::readLittleEndian32(in));
  rule.standardBias = static_cast<std::int32_t>(kvn::readLittleEndian32(in + 4));
  rule.daylightBias = static_cast<std::int32_t>(kvn::readLittleEndian32(in + 8));
  return rule;
}

}  // namespace

std::array<std::uint8_t, kTimeZoneRuleSize> TimeZoneRule::bytes() const {
  std::array<std::uint8_t, kTimeZoneRuleSize> out{};
  putBiases(out.data(), *this);
  putSystemTime(out.data() + 12, standardDate);
  putSystemTime(out.data() + 28, daylightDate);
  return out;
}

// The array is zero-filled, so the year fields at 12 and 30 stay 0.
std::array<std::uint8_t, kTimeZoneStructSize> TimeZoneRule::timeZoneStruct() const {
  std::array<std::uint8_t, kTimeZoneStructSize> out{};
  putBiases(out.data(), *this);
  // Bytes 12 and 30 are the year fields, left 0.
  putSystemTime(out.data() + 14, standardDate);
  putSystemTime(out.data() + 32, daylightDate);
  return out;
}

std::optional<TimeZoneRule> TimeZoneRule::fromBytes(std::span<const std::uint8_t> bytes) {
  // The rule layout must be exactly this size; any other length gives no rule.
  if (bytes.size() != kTimeZoneRuleSize) return std::nullopt;
  TimeZoneRule rule = getBiases(bytes.data());
  rule.standardDate = getSystemTime(bytes.data() + 12);
  rule.daylightDate = getSystemTime(bytes.data() + 28);
  return rule;
}

std::optional<TimeZoneRule> TimeZoneRule::fromTimeZoneStruct(std::span<const std::uint8_t> bytes) {
  // The struct layout may be longer; extra bytes and the year fields at 12 and 30 are ignored.
  if (bytes.size() < kTimeZoneStructSize) return std::nullopt;
  TimeZoneRule rule = getBiases(bytes.data());
  rule.standardDate = getSystemTime(bytes.data() + 14);
  rule.daylightDate = getSystemTime(bytes.data() + 32);
  return rule;
}

TimeZoneRule TimeZoneRule::fromInformation(const win::TIME_ZONE_INFORMATION& zone) {
  TimeZoneRule rule;
  rule.bias = zone.Bias;
  rule.standardBias = zone.StandardBias;
  rule.daylightBias = zone.DaylightBias;
  rule.standardDate = zone.StandardDate;
  rule.daylightDate = zone.DaylightDate;
  return rule;
}

}  // namespace qvexch
