// Kernel objects behind HANDLE values.
//
// Every HANDLE the core hands out is an entry in one process-wide table that
// keeps a reference to the object. CloseHandle drops the table's reference;
// a wait or a running thread that still uses the object keeps it alive, so a
// handle may be closed from any thread at any time. Handle values are never
// reused, so a stale or doubled CloseHandle fails with ERROR_INVALID_HANDLE
// instead of closing someone else's object.
//
// Other stand-ins can put their own waitable objects behind handles: derive
// from WaitableObject, change its state only while holding the kernel lock
// and call SignalKernelChange afterwards so that waiting threads look again.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "win/error.h"
#include "win/types.h"

namespace win {

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;
};

// An object WaitForSingleObject / WaitForMultipleObjects can wait on. Both
// methods run with the kernel lock held.
class WaitableObject : public KernelObject {
 public:
  // True when a wait by thread `threadId` would be satisfied now.
  [[nodiscard]] virtual bool isSignaledFor(DWORD threadId) const = 0;
  // Takes the effect of a satisfied wait (auto-reset events unsignal, mutexes
  // gain an owner, semaphores count down). Default: no side effect.
  virtual void acquire(DWORD threadId) {}
  // Called right after acquire: true when the object was left by an owner
  // that ended without releasing it (the wait then reports WAIT_ABANDONED).
  virtual bool takeAbandoned() { return false; }
  // Called after a wait this object satisfied, with the kernel lock released,
  // before the wait returns: finishes what the signal promises (a thread's
  // handle: the thread has ended). Default: nothing.
  virtual void settle() {}
};

// The single lock that guards the state of every waitable object.
using KernelLock = std::unique_lock<std::mutex>;
[[nodiscard]] KernelLock LockKernel();
// Wakes every waiting thread so that it re-checks its objects and deadline.
// Call with the kernel lock held, after changing an object's state.
void SignalKernelChange(KernelLock& lock);
// The condition every kernel wait blocks on (used by the clocks).
std::condition_variable& KernelCondition();

// Puts an object behind a new handle. Never returns nullptr.
[[nodiscard]] HANDLE RegisterKernelObject(std::shared_ptr<KernelObject> object);
// The object behind a handle, or nullptr (last error ERROR_INVALID_HANDLE).
[[nodiscard]] std::shared_ptr<KernelObject> LookupKernelObject(HANDLE handle);
template <class T>
[[nodiscard]] std::shared_ptr<T> LookupKernelObjectAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupKernelObject(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

BOOL CloseHandle(HANDLE handle);

// Owns a handle and closes it once. Accepts nullptr and INVALID_HANDLE_VALUE
// as "no handle" since Windows functions report failure with either.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : _handle(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : _handle(std::exchange(other._handle, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other._handle, nullptr));
    return *this;
  }
  ~UniqueHandle() { reset(); }

  [[nodiscard]] HANDLE get() const { return _handle; }
  [[nodiscard]] bool valid() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }
  [[nodiscard]] HANDLE release() { return std::exchange(_handle, nullptr); }
  void reset(HANDLE handle = nullptr) {
    HANDLE old = std::exchange(_handle, handle);
    if (old != nullptr && old != INVALID_HANDLE_VALUE) CloseHandle(old);
  }

 private:
  HANDLE _handle = nullptr;
};

}  // namespace win
