// An owned copy of bytes with a companion value carried along (the entry
// ids of the selected folders).
#pragma once

#include <cstdint>
#include <vector>

namespace qvexch {

class DataBlock {
 public:
  DataBlock() = default;
  DataBlock(const DataBlock& other) = default;
  virtual ~DataBlock() = default;
  // Copies the other's bytes and value; assigning a block to itself does nothing.
  virtual DataBlock& assign(const DataBlock& other);
  DataBlock& operator=(const DataBlock& other) { return assign(other); }

  void set(const std::uint8_t* data, std::uint32_t size, std::uint32_t value);
  [[nodiscard]] const std::uint8_t* data() const { return _bytes.empty() ? nullptr : _bytes.data(); }
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(_bytes.size()); }
  [[nodiscard]] std::uint32_t value() const { return _value; }

 private:
  std::vector<std::uint8_t> _bytes;
  std::uint32_t _value = 0;
};

}  // namespace qvexch
