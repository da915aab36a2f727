// The recursive lock of the diagnostic log channel and of the program's
// dialogs. It remembers its owner and nesting depth, which the owner may
// inspect (nested lock calls need as many unlock calls).
//
// Meets BasicLockable, so std::lock_guard / std::unique_lock hold it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "win/sync.h"

namespace kvn {

class CriticalSectionLock {
 public:
  CriticalSectionLock();
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
  ~CriticalSectionLock();

  void lock();
  void unlock();

  // Thread identifier of the holder, 0 when free.
  [[nodiscard]] win::DWORD owner() const { return _owner.load(std::memory_order_relaxed); }
  // Nesting depth; meaningful to the owner only.
  [[nodiscard]] std::int32_t depth() const { return _depth; }

 private:
  std::unique_ptr<win::CRITICAL_SECTION> _section;
  std::atomic<win::DWORD> _owner{0};
  std::int32_t _depth = 0;
};

}  // namespace kvn
