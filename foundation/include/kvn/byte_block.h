// An owned copy of bytes handed over by a plug-in callback (desktop data,
// calendar blocks, byte settings).
#pragma once

#include <cstdint>

namespace qvconfig {

struct ByteBlock {
  std::uint8_t* data = nullptr;
  int length = 0;

  ByteBlock() = default;
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;
  ~ByteBlock() { reset(); }

  void reset();
};

// A BlobCallback whose context is a ByteBlock: -1 for a null context or a
// pointer that does not go with the length (null with bytes, or a negative
// length); otherwise the old bytes are freed and, for a positive length,
// replaced by a copy (-3 when memory runs out, the block then empty); 0.
int desktopDataCallback(void* context, const std::uint8_t* data, int length);

}  // namespace qvconfig
