/*
 * Scans a buffer of type-length-value records for groups of type 23 and, inside them, for item 1,
 * whose single byte marks the flag present and stores it as 0 or 1. Other records are skipped, and
 * a later item overwrites an earlier one. A malformed outer record ends the scan quietly. A
 * malformed inner record, or an item 1 of another length, returns at once and keeps whatever was
 * already stored.
 */
#include "kvn/device_capability_flag.h"

#include "kvn/byte_cursor.h"

namespace kvn {
namespace {

constexpr int kGroupRecord = 23;
constexpr int kRedirectionItem = 1;

// One [type][length][value] record; false when it is malformed.
bool nextRecord(ByteCursor& cursor, int& type, std::uint32_t& length, const std::uint8_t*& value) {
  type = cursor.readByte();
  if (type < 0 || !cursor.readLength(&length)) {
    return false;
  }
  value = cursor.take(length);
  return value != nullptr;
}

}  // namespace

int DeviceCapabilityFlag::parse(const std::uint8_t* data, int length) {
  // Zero length is accepted before the null check, so parse(nullptr, 0) returns 0.
  if (length == 0) {
    return 0;
  }
  if (data == nullptr || length < 0) {
    return 1;
  }
  ByteCursor outer(data, length);
  int type = 0;
  std::uint32_t size = 0;
  const std::uint8_t* value = nullptr;
  while (!outer.atEnd() && nextRecord(outer, type, size, value)) {
    if (type != kGroupRecord) {
      continue;
    }
    ByteCursor inner(value, static_cast<int>(size));
    while (!inner.atEnd()) {
      int innerType = 0;
      std::uint32_t innerSize = 0;
      const std::uint8_t* innerValue = nullptr;
      if (!nextRecord(inner, innerType, innerSize, innerValue)) {
        return 0;
      }
      if (innerType == kRedirectionItem) {
        if (innerSize != 1) {
          return 0;
        }
        _present = 1;
        _value = innerValue[0] != 0 ? 1 : 0;
      }
    }
  }
  return 0;
}

int DeviceCapabilityFlag::set(std::uint8_t value) {
  _value = value;
  _present = 1;
  return 0;
}

int DeviceCapabilityFlag::queryPresent(std::uint8_t* out) const {
  if (out == nullptr) return 1;
  *out = _present;
  return 0;
}

int DeviceCapabilityFlag::queryValue(std::uint8_t* out) const {
  if (out == nullptr) return 1;
  *out = _value;
  return 0;
}

}  // namespace kvn
