// Feeds arbitrary request packets to the emulated handheld: it must answer
// every one (reply or refusal), never read past the packet, and its state
// must stay printable. The first byte picks the device's situation: idle, or
// in the middle of a calendar bulk load, so that block decoding is reached.
#include <cstddef>
#include <cstdint>

#include "Device.h"
#include "ShowState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  qvhandheld::Profile profile;
  profile.password = "pw";
  qvhandheld::Device device(profile, qvhandheld::freshState(profile));
  if (data[0] & 1) {
    const qvhandheld::Bytes begin{0x04, 0x08, 0x10, 0x01, 0x05, 0x10, 0x03, 'u', '1', 0x00, 0x00};
    (void)device.invoke(qvhandheld::kSettingsModule, qvhandheld::kSettingsFunction, begin);
  }
  qvhandheld::Bytes packet(data + 1, data + size);
  auto outcome = device.invoke(qvhandheld::kSettingsModule, qvhandheld::kSettingsFunction, packet);
  if (outcome.hresult != 0 && outcome.output.empty() && !outcome.dropConnection) __builtin_trap();
  volatile std::size_t shown = qvhandheld::describeState(device.state()).size();
  (void)shown;
  return 0;
}
