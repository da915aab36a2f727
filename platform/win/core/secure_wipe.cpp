/*
 * Zeroes memory with explicit_bzero, first passing each non-empty wipe to an optional process-wide
 * observer.
 */
#include "win/secure_wipe.h"

#include <string.h>

#include <atomic>

namespace win {
namespace {
std::atomic<WipeObserver> gObserver{nullptr};
}  // namespace

void SecureWipe(void* data, std::size_t n) noexcept {
  if (data == nullptr || n == 0) return;
  // The acquire load pairs with SetWipeObserver's release store.
  if (const WipeObserver observer = gObserver.load(std::memory_order_acquire)) observer(data, n);
  ::explicit_bzero(data, n);
}

void SetWipeObserver(WipeObserver observer) noexcept { gObserver.store(observer, std::memory_order_release); }

}  // namespace win
