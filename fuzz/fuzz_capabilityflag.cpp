// Parses arbitrary bytes for the nested redirection flag.
#include <cstddef>
#include <cstdint>

#include "kvn/device_capability_flag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  kvn::DeviceCapabilityFlag flag;
  if (flag.parse(data, static_cast<int>(size)) != 0) __builtin_trap();
  if (flag.getValue() > 1 || flag.isPresent() > 1) __builtin_trap();
  return 0;
}
