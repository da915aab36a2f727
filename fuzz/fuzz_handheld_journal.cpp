// Arbitrary text as the journal beside the handheld's state file, replayed
// the way the handheld reads it (the journal's lines, then the state's checks):
// refused with a reason, or taken, shown, and served from without a type error
// escaping from any field the handheld reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Device.h"
#include "ShowState.h"
#include "StateFile.h"
#include "StateJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  qvhandheld::Profile profile;
  qvhandheld::json state = qvhandheld::freshState(profile);
  std::uint64_t sequence = 0;
  std::string note, error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!qvhandheld::replayJournal(text, state, sequence, note, error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  auto checked = qvhandheld::parseState(state.dump(), error);
  if (!checked) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  volatile std::size_t shown = qvhandheld::describeState(*checked).size();
  qvhandheld::Device device(profile, std::move(*checked));
  const qvhandheld::Bytes requests[] = {
      {0x01, 0x01, 0x10, 0x00},
      {0x04, 0x08, 0x10, 0x01, 0x05, 0x10, 0x03, 'u', '1', 0x00, 0x00},
      {0x03, 0x18, 0x10, 0x01, 0x04, 0x10, 0x01, 0x01, 0x00, 0x17, 0x10, 0x01, 0x01, 0x01,
       0x02, 0x04, 0x00, 0x00, 0x00, 0x4D, 0x8D, 0x03, 0x00, 0x41, 0x42, 0x00, 0x00},
      {0x05, 0x00, 0x00},
  };
  for (const auto& request : requests)
    (void)device.invoke(qvhandheld::kSettingsModule, qvhandheld::kSettingsFunction, request);
  shown = qvhandheld::describeState(device.state()).size();
  (void)shown;
  return 0;
}
