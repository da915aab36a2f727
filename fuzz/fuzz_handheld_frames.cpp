// Feeds arbitrary bytes to the handheld's socket reader the way a client's
// bytes arrive: in pieces whose size the first byte chooses. Frames are taken
// out under the limit, each message is read in its place (hello first), and
// invokes and program launches reach the device. What stays buffered after
// the whole frames were taken is always less than one frame at the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "Device.h"
#include "Framing.h"

namespace {
constexpr std::size_t kMaxFrame = 4096;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  qvhandheld::Profile profile;
  qvhandheld::Device device(profile, qvhandheld::freshState(profile));
  qvhandheld::FrameReader reader(kMaxFrame);
  bool greeted = false;
  for (std::size_t at = 0; at < size; at += piece) {
    reader.append(data + at, std::min(piece, size - at));
    qvhandheld::Bytes body;
    for (;;) {
      auto status = reader.next(body);
      if (status == qvhandheld::FrameReader::Status::TooLong) {
        if (reader.announced() <= kMaxFrame) __builtin_trap();
        return 0;  // the server drops the client here
      }
      if (status == qvhandheld::FrameReader::Status::NeedMore) break;
      if (body.size() > kMaxFrame) __builtin_trap();
      auto message = qvhandheld::readClientMessage(body, greeted);
      if (auto* reason = std::get_if<std::string>(&message)) {
        if (reason->empty()) __builtin_trap();
        return 0;  // dropped, with the reason in the log
      }
      if (std::holds_alternative<qvhandheld::HelloMessage>(message)) {
        greeted = true;
      } else if (auto* invoke = std::get_if<qvhandheld::InvokeMessage>(&message)) {
        (void)device.invoke(invoke->dll, invoke->function, invoke->input);
      } else {
        const auto& launch = std::get<qvhandheld::CreateProcessMessage>(message);
        (void)device.launch(launch.program, launch.commandLine);
      }
    }
    if (reader.buffered() >= 4 + kMaxFrame) __builtin_trap();
  }
  return 0;
}
