/*
 * Records every buffer passed to the secure-wipe observer, keeping each buffer's address and a
 * copy of its bytes, so tests can check which secrets were wiped and whether a given range was
 * covered. Only one recorder may be active at a time; it is reached through a global atomic
 * pointer, and a mutex guards its list of regions.
 */
#include "win/testing/wipe_recorder.h"

#include <atomic>
#include <cassert>
#include <cstdint>

#include "win/secure_wipe.h"

namespace win::testing {
namespace {
std::atomic<WipeRecorder*> gActive{nullptr};
}  // namespace

WipeRecorder::WipeRecorder() {
  // The assert catches two recorders being alive at once, since the static observer can only reach
  // one of them.
  [[maybe_unused]] WipeRecorder* previous = gActive.exchange(this);
  assert(previous == nullptr);
  SetWipeObserver(&WipeRecorder::observe);
}

WipeRecorder::~WipeRecorder() {
  // The observer is removed before the pointer is cleared; observe() still checks for null in case
  // a call arrives in between.
  SetWipeObserver(nullptr);
  gActive.store(nullptr);
}

void WipeRecorder::observe(const void* data, std::size_t n) {
  WipeRecorder* self = gActive.load();
  if (self == nullptr) return;
  const std::lock_guard lock(self->_mutex);
  const char* start = static_cast<const char*>(data);
  // The bytes are copied at the moment of the call, so later changes to the buffer do not affect
  // the record.
  self->_regions.push_back(Region{start, std::string(start, n)});
}

// Counts the recorded regions that contain secret anywhere in their bytes; a region holding the
// secret twice still counts once.
std::size_t WipeRecorder::wipesOf(std::string_view secret) const {
  const std::lock_guard lock(_mutex);
  std::size_t count = 0;
  for (const Region& region : _regions) {
    if (region.bytes.find(secret) != std::string::npos) ++count;
  }
  return count;
}

// True only when one single recorded region covers all of [data, data + n); two adjacent regions
// that together cover the range do not count.
bool WipeRecorder::wipedWhole(const void* data, std::size_t n) const {
  const std::lock_guard lock(_mutex);
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  for (const Region& region : _regions) {
    const auto start = reinterpret_cast<std::uintptr_t>(region.start);
    if (start <= first && first + n <= start + region.bytes.size()) return true;
  }
  return false;
}

}  // namespace win::testing
