// Serving a few requests from a state a fuzz target has taken: a connect, a
// bulk load of one entry and its end, then showing the result. A type error
// escaping from any field the handheld reads ends the run.
#pragma once

#include <cstddef>
#include <utility>

#include "Device.h"
#include "ShowState.h"

namespace qvfuzz {

inline void serveFrom(const qvhandheld::Profile& profile, qvhandheld::json state) {
  volatile std::size_t shown = qvhandheld::describeState(state).size();
  qvhandheld::Device device(profile, std::move(state));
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
}

}  // namespace qvfuzz
