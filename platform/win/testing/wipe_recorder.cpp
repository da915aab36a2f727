#include "win/testing/wipe_recorder.h"

#include <atomic>
#include <cassert>

#include "win/secure_wipe.h"

namespace win::testing {
namespace {
std::atomic<WipeRecorder*> gActive{nullptr};
}  // namespace

WipeRecorder::WipeRecorder() {
  [[maybe_unused]] WipeRecorder* previous = gActive.exchange(this);
  assert(previous == nullptr);
  SetWipeObserver(&WipeRecorder::observe);
}

WipeRecorder::~WipeRecorder() {
  SetWipeObserver(nullptr);
  gActive.store(nullptr);
}

void WipeRecorder::observe(const void* data, std::size_t n) {
  WipeRecorder* self = gActive.load();
  if (self == nullptr) return;
  const std::lock_guard lock(self->_mutex);
  self->_regions.emplace_back(static_cast<const char*>(data), n);
}

std::size_t WipeRecorder::wipesOf(std::string_view secret) const {
  const std::lock_guard lock(_mutex);
  std::size_t count = 0;
  for (const std::string& region : _regions) {
    if (region.find(secret) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace win::testing
