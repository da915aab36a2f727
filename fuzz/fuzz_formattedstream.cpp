// Walks arbitrary bytes as type-length records through FormattedStream, the
// way the application-data decoder reads the handheld's reply.
#include <cstddef>
#include <cstdint>

#include "kvn/buffer.h"
#include "kvn/formatted_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  kvn::Buffer input(data, static_cast<int>(size));
  kvn::FormattedStream stream(&input);
  stream.setCapabilities(&input);
  std::uint8_t type = 0;
  while (stream.readByte(type)) {
    std::uint32_t length = 0;
    if (!stream.readLength(length)) break;
    kvn::Buffer value;
    if (length != 0 && !stream.readBuffer(value, static_cast<int>(length))) break;
    if (value.size() != static_cast<int>(length)) __builtin_trap();
  }
  return 0;
}
