// The redirection flag nested in the handheld's capability records: group
// record 23 holds an item 1 of one byte (non-zero: on).
#pragma once

#include <cstdint>

namespace kvn {

class DeviceCapabilityFlag {
 public:
  // Walks the records; the last well-formed flag wins. Malformed data ends
  // the walk quietly (the flag keeps what it had). Returns 0, or 1 for a
  // null data or a negative length.
  int parse(const std::uint8_t* data, int length);
  int set(std::uint8_t value);
  void reset() { _present = _value = 0; }

  [[nodiscard]] std::uint8_t isPresent() const { return _present; }
  [[nodiscard]] std::uint8_t getValue() const { return _value; }
  // Write the byte and return 0; 1 when out is null.
  int queryPresent(std::uint8_t* out) const;
  int queryValue(std::uint8_t* out) const;

 private:
  std::uint8_t _present = 0;
  std::uint8_t _value = 0;
};

}  // namespace kvn
