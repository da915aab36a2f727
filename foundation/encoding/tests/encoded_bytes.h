// What an encoder holds, as bytes to compare; {0xDE, 0xAD} when it holds nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "kvn/tree_encoder.h"

namespace kvn::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes encoded(TREE_ENCODER& e) {
  int size = -1;
  const std::uint8_t* data = e.getBuffer(size);
  if (data == nullptr) return {0xDE, 0xAD};
  return Bytes(data, data + size);
}

}  // namespace kvn::test
