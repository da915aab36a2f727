// The application items inside the handheld's raw capability bytes:
// tag (1 byte), length (base-128 number), bytes, until the data ends.
#pragma once

#include <cstdint>
#include <map>

#include "kvn/buffer.h"

namespace qvconfig {

// Key algorithms as the server settings and the device name them.
inline constexpr int kAlgorithmTripleDes = 1;
inline constexpr int kAlgorithmAes = 2;

class TagStore {
 public:
  static constexpr std::uint8_t kItemValues = 1;
  static constexpr std::uint8_t kItemAlp = 4;
  static constexpr std::uint8_t kItemKeyAlgorithms = 6;
  static constexpr std::uint8_t kItemSentItemsRedirection = 12;

  // Clears the store and reads the items. True when they end exactly at the
  // end of the data; a malformed item stops the reading and the items read
  // before it stay. A later item replaces an earlier one with its tag; item
  // 1 of exactly 8 bytes fills the two values (little-endian) and is not
  // stored, of another length it is dropped.
  bool load(const std::uint8_t* data, int count);

  // A rewound copy of the item; false and an empty buffer when missing.
  bool getItem(std::uint8_t tag, kvn::Buffer& out) const;
  // The rewound item, or the empty default.
  [[nodiscard]] const kvn::Buffer& item(std::uint8_t tag);
  [[nodiscard]] bool hasItem(std::uint8_t tag) const { return _items.count(tag) != 0; }

  // Bit 2 (mask 4) of the last byte of item 4.
  [[nodiscard]] bool isAlpBitSet() const;
  // Bit (algorithm - 1) of item 6, counted from bit 0 of its first byte.
  // Without item 6 only triple-DES counts as supported; algorithm must be
  // 1..255 and inside the item.
  [[nodiscard]] bool isAlgorithmSupported(int algorithm) const;
  // First byte of item 12 not 0.
  [[nodiscard]] bool isSentItemsRedirectionSupported() const;

  [[nodiscard]] std::uint32_t firstValue() const { return _values[0]; }
  [[nodiscard]] std::uint32_t secondValue() const { return _values[1]; }

 private:
  std::map<std::uint8_t, kvn::Buffer> _items;
  std::uint32_t _values[2] = {0, 0};
  kvn::Buffer _empty;
};

}  // namespace qvconfig
