// Arbitrary text as the journal beside the handheld's state file, replayed
// the way the handheld reads it (the journal's lines, then the state's checks):
// refused with a reason, or taken, shown, and served from without a type error
// escaping from any field the handheld reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "StateFile.h"
#include "StateJournal.h"
#include "handheld_serving.h"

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
  qvfuzz::serveFrom(profile, std::move(*checked));
  return 0;
}
