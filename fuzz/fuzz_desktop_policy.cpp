// The desktop policy comes from the profiles database as raw bytes; any byte
// string must decode without reading past its end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvnotes/desktop_policy.h"

// The library logs as it goes; the fuzzer has no logger to hand it to.
extern "C" void Log(int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy lets the sanitizer see any read past the end.
  std::vector<std::uint8_t> bytes(data, data + size);
  qvnotes::DesktopPolicy policy;
  policy.parseDesktopPolicy(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  qvnotes::ITPolicyInfo info;
  info.setDesktopPolicy(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  info.reset();
  return 0;
}
