// Arbitrary text as the handheld's profile: refused with a reason naming the
// key, or taken, and a device made from it answers a connect and a locked or
// open request, and its state is shown.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Device.h"
#include "Profile.h"
#include "ShowState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::string error;
  auto profile = qvhandheld::parseProfile(std::string(reinterpret_cast<const char*>(data), size), error);
  if (!profile) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  qvhandheld::Device device(*profile, qvhandheld::freshState(*profile));
  for (const qvhandheld::Bytes& request :
       {qvhandheld::Bytes{0x01, 0x01, 0x10, 0x00}, qvhandheld::Bytes{0x05, 0x00, 0x00}}) {
    auto outcome = device.invoke(qvhandheld::kSettingsModule, qvhandheld::kSettingsFunction, request);
    if (outcome.hresult != 0 && outcome.output.empty() && !outcome.dropConnection) __builtin_trap();
  }
  volatile std::size_t shown = qvhandheld::describeState(device.state()).size();
  (void)shown;
  return 0;
}
