// Arbitrary text as the handheld's state file: refused with a reason, or
// taken, shown, and served from (a connect, a bulk load of one entry and its
// end) without a type error escaping from any field the handheld reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "StateFile.h"
#include "handheld_serving.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::string error;
  auto state = qvhandheld::parseState(std::string(reinterpret_cast<const char*>(data), size), error);
  if (!state) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  qvhandheld::Profile profile;
  qvfuzz::serveFrom(profile, std::move(*state));
  return 0;
}
