#include "win/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace win {
namespace {

// The calling thread's id, asked of the kernel once per thread: locks record
// their owner at every enter and leave.
thread_local DWORD tThreadId = 0;

// The one thread of a forked child has a new id: it asks again.
void forgetThreadIdInChild() { tThreadId = 0; }

class ThreadObject final : public WaitableObject {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE start, void* parameter, bool suspended)
      : _start(start), _parameter(parameter), _suspendCount(suspended ? 1 : 0) {}

  ~ThreadObject() override {
    std::lock_guard<std::mutex> guard(_joinLock);
    if (!_thread.joinable()) return;
    // The last reference is dropped either by the thread itself (it cannot
    // join itself) or by a closer after the thread has finished its function.
    if (_thread.get_id() == std::this_thread::get_id()) {
      _thread.detach();
    } else {
      _thread.join();
    }
  }

  // Starts the OS thread; it holds a reference to this object until it ends.
  bool launch(std::shared_ptr<ThreadObject> self) {
    try {
      _thread = std::thread([self = std::move(self)]() mutable {
        self->run();
        self.reset();
      });
    } catch (const std::system_error&) {
      return false;
    }
    KernelLock lock = LockKernel();
    KernelCondition().wait(lock, [&] { return _id != 0; });
    return true;
  }

  bool isSignaledFor(DWORD) const override { return _finished; }

  // A wait returns only once the OS thread has ended: its function returned
  // and the code after it (this class's epilogue, thread-local destructors)
  // has run too. A plug-in may then be unloaded at once: no instruction of
  // it is left to run on that thread.
  void settle() override {
    std::lock_guard<std::mutex> guard(_joinLock);
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

  DWORD id() const {
    KernelLock lock = LockKernel();
    return _id;
  }
  DWORD exitCode() const {
    KernelLock lock = LockKernel();
    return _finished ? _exitCode : STILL_ACTIVE;
  }
  DWORD resume() {
    KernelLock lock = LockKernel();
    const DWORD previous = _suspendCount;
    if (_suspendCount > 0 && --_suspendCount == 0) SignalKernelChange(lock);
    return previous;
  }
  int priority() const { return _priority.load(); }
  void setPriority(int priority) { _priority.store(priority); }

 private:
  void run() {
    {
      KernelLock lock = LockKernel();
      _id = GetCurrentThreadId();
      SignalKernelChange(lock);
      KernelCondition().wait(lock, [&] { return _suspendCount == 0; });
    }
    const DWORD result = _start(_parameter);
    KernelLock lock = LockKernel();
    _exitCode = result;
    _finished = true;
    SignalKernelChange(lock);
  }

  const LPTHREAD_START_ROUTINE _start;
  void* const _parameter;
  std::thread _thread;
  std::mutex _joinLock;  // one joiner at a time
  // Guarded by the kernel lock.
  DWORD _id = 0;
  DWORD _suspendCount;
  DWORD _exitCode = STILL_ACTIVE;
  bool _finished = false;
  std::atomic<int> _priority{THREAD_PRIORITY_NORMAL};
};

}  // namespace

HANDLE CreateThread(SECURITY_ATTRIBUTES*, std::size_t, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD flags, DWORD* threadId) {
  if (start == nullptr || (flags & ~CREATE_SUSPENDED) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>(start, parameter, (flags & CREATE_SUSPENDED) != 0);
  if (!object->launch(object)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = object->id();
  return RegisterKernelObject(std::move(object));
}

DWORD ResumeThread(HANDLE thread) {
  auto object = LookupKernelObjectAs<ThreadObject>(thread);
  return object ? object->resume() : 0xFFFFFFFFu;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = LookupKernelObjectAs<ThreadObject>(thread);
  if (!object) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->exitCode();
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto object = LookupKernelObjectAs<ThreadObject>(thread);
  return object ? object->id() : 0;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto object = LookupKernelObjectAs<ThreadObject>(thread);
  if (!object) return FALSE;
  const bool valid = (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
                     priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  object->setPriority(priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto object = LookupKernelObjectAs<ThreadObject>(thread);
  return object ? object->priority() : THREAD_PRIORITY_ERROR_RETURN;
}

DWORD GetCurrentThreadId() {
  if (tThreadId == 0) [[unlikely]] {
    static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, &forgetThreadIdInChild) == 0;
    (void)forkHandled;
    tThreadId = static_cast<DWORD>(::syscall(SYS_gettid));
  }
  return tThreadId;
}

}  // namespace win
