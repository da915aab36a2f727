/*
 * Wraps a Win32 critical section as a recursive lock that std::lock_guard can use, and keeps the
 * nesting depth and the owning thread id beside it. The owner is atomic so other threads may read
 * it while the lock is held.
 */
#include "kvn/critical_section_lock.h"

#include <cassert>

#include "win/thread.h"

namespace kvn {

CriticalSectionLock::CriticalSectionLock() : _section(std::make_unique<win::CRITICAL_SECTION>()) {
  win::InitializeCriticalSection(_section.get());
}

CriticalSectionLock::~CriticalSectionLock() {
  if (_section) win::DeleteCriticalSection(_section.get());
  _section.reset();
  _owner = 0;
}

void CriticalSectionLock::lock() {
  if (!_section) return;
  win::EnterCriticalSection(_section.get());
  ++_depth;
  _owner.store(win::GetCurrentThreadId(), std::memory_order_relaxed);
}

void CriticalSectionLock::unlock() {
  if (!_section) return;
  // Only the thread that holds the lock may release it.
  assert(_depth > 0 && _owner.load(std::memory_order_relaxed) == win::GetCurrentThreadId());
  // The owner is cleared only at the outermost unlock, and before leaving the section, so a thread
  // that enters next never has its id overwritten with 0.
  if (--_depth == 0) _owner.store(0, std::memory_order_relaxed);
  win::LeaveCriticalSection(_section.get());
}

}  // namespace kvn
