// Events, mutexes, semaphores and the waits on every waitable object.
#include "win/sync.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "kernel_wait.h"
#include "lock_file.h"
#include "utf.h"
#include "win/thread.h"

namespace win {
namespace {

// The signaled state is one flag read and written under the kernel lock. A satisfied wait on an
// auto-reset event clears it, so later waiters see it unsignaled until the next SetEvent.
class EventObject final : public WaitableObject {
 public:
  EventObject(bool manualReset, bool signaled) : _manualReset(manualReset), _signaled(signaled) {}
  bool isSignaledFor(DWORD) const override { return _signaled; }
  void acquire(DWORD) override {
    if (!_manualReset) _signaled = false;
  }
  void set(bool on) { _signaled = on; }

 private:
  const bool _manualReset;
  bool _signaled;
};

// Declared ahead because MutexObject's acquire and release record themselves in the calling
// thread's owned list, which is defined after the class.
class MutexObject;
void noteOwned(const std::shared_ptr<MutexObject>& mutex);
void noteReleased(const MutexObject* mutex);

// A recursive mutex held by thread id plus a depth count. Objects must be owned by a shared_ptr
// before acquire runs, because acquire calls shared_from_this to record itself.
class MutexObject final : public WaitableObject, public std::enable_shared_from_this<MutexObject> {
 public:
  explicit MutexObject(std::unique_ptr<detail::LockFile> lockFile) : _lockFile(std::move(lockFile)) {}
  // An owner of 0 means unowned; the owning thread stays signaled, so its nested waits succeed at
  // once.
  bool isSignaledFor(DWORD threadId) const override { return _owner == 0 || _owner == threadId; }
  void acquire(DWORD threadId) override {
    _owner = threadId;
    // Only the first level is recorded: acquiring twice gives depth 2 but one entry in the
    // thread's list.
    if (++_depth == 1) noteOwned(shared_from_this());
  }
  // Reports the flag and clears it, so only the first wait after an abandonment returns
  // WAIT_ABANDONED.
  bool takeAbandoned() override { return std::exchange(_abandoned, false); }
  // Each acquire needs its own release: after two acquires, the first release leaves depth 1 and
  // the owner set. The mutex frees only at depth 0.
  bool release(DWORD threadId) {
    if (_owner != threadId || _depth == 0) return false;
    if (--_depth == 0) {
      _owner = 0;
      noteReleased(this);
    }
    return true;
  }
  // The owning thread ends while holding the mutex: free it for the next
  // waiter, which learns of it through WAIT_ABANDONED.
  bool abandon(DWORD threadId) {
    // Any depth is dropped at once; the next waiter takes the mutex fresh.
    if (_owner != threadId) return false;
    _owner = 0;
    _depth = 0;
    _abandoned = true;
    return true;
  }

 private:
  // Guarded by the kernel lock.
  DWORD _owner = 0;
  int _depth = 0;
  bool _abandoned = false;
  // May be null: unnamed mutexes and names already held by another process carry no lock file.
  std::unique_ptr<detail::LockFile> _lockFile;  // held while this process has the name
};

// The mutexes the current thread owns, abandoned when the thread ends.
// Touched only by its own thread, with the kernel lock held.
struct OwnedMutexes {
  // Weak pointers do not keep a mutex alive; one whose last handle closed is skipped at thread
  // exit.
  std::vector<std::weak_ptr<MutexObject>> mutexes;
  // Runs at thread exit through the thread_local below. It abandons every mutex the thread still
  // owns and signals only if at least one changed.
  ~OwnedMutexes() {
    if (mutexes.empty()) return;
    const DWORD me = GetCurrentThreadId();
    KernelLock lock = LockKernel();
    bool any = false;
    for (auto& weak : mutexes) {
      // abandon is written first so the || never skips it once any is true.
      if (auto mutex = weak.lock()) any = mutex->abandon(me) || any;
    }
    mutexes.clear();
    if (any) SignalKernelChange(lock);
  }
};
thread_local OwnedMutexes t_owned;

void noteOwned(const std::shared_ptr<MutexObject>& mutex) { t_owned.mutexes.push_back(mutex); }

// Removes this mutex's entry and prunes entries whose mutex is gone.
void noteReleased(const MutexObject* mutex) {
  auto& list = t_owned.mutexes;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::weak_ptr<MutexObject>& weak) {
                              auto locked = weak.lock();
                              return !locked || locked.get() == mutex;
                            }),
             list.end());
}

// A counting semaphore bounded by a fixed maximum.
class SemaphoreObject final : public WaitableObject {
 public:
  SemaphoreObject(LONG count, LONG maximum) : _count(count), _maximum(maximum) {}
  bool isSignaledFor(DWORD) const override { return _count > 0; }
  // Called only when isSignaledFor saw a positive count, so the count never drops below 0.
  void acquire(DWORD) override { --_count; }
  bool release(LONG amount, LONG* previous) {
    // Comparing with the headroom avoids overflowing _count + amount. With count 3 and maximum 5,
    // releasing 2 gives 5, while releasing 3 fails and leaves the count and *previous untouched.
    if (amount <= 0 || amount > _maximum - _count) return false;
    if (previous) *previous = _count;
    _count += amount;
    return true;
  }

 private:
  LONG _count;
  const LONG _maximum;
};

// Named objects of this process. Entries die with their last handle.
struct NameTable {
  std::mutex mutex;
  // Weak entries let an object die with its last handle; a dead entry is replaced by the next
  // create of that name.
  std::map<std::u16string, std::weak_ptr<KernelObject>> objects;
};

NameTable& nameTable() {
  // Never deleted, so the table outlives static destructors that may still close named objects.
  static NameTable* table = new NameTable;
  return *table;
}

// Creates or opens the named object. `make` builds a new one; it may fail
// (nullptr, last error set). A name taken by an object of another type fails
// with ERROR_INVALID_HANDLE as on Windows.
template <class T, class Make>
HANDLE createNamed(const std::u16string& name, Make make) {
  NameTable& table = nameTable();
  // The table mutex is held through make, so two threads creating one name cannot both build an
  // object, and the mutex's lock file is taken at most once here.
  std::lock_guard guard(table.mutex);
  auto it = table.objects.find(name);
  if (it != table.objects.end()) {
    if (auto existing = it->second.lock()) {
      if (!std::dynamic_pointer_cast<T>(existing)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      // The same-type case returns a new handle to the shared object rather than a new object.
      HANDLE handle = RegisterKernelObject(existing);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
    table.objects.erase(it);
  }
  std::shared_ptr<T> object = make();
  if (!object) return nullptr;
  table.objects[name] = object;
  HANDLE handle = RegisterKernelObject(object);
  // An ERROR_ALREADY_EXISTS set while creating survives; any other leftover code is cleared to
  // ERROR_SUCCESS.
  if (GetLastError() != ERROR_ALREADY_EXISTS) SetLastError(ERROR_SUCCESS);
  return handle;
}

// A null or empty name makes an unnamed object, as on Windows.
std::optional<std::u16string> nameOf(const WCHAR* name) {
  if (name == nullptr || name[0] == 0) return std::nullopt;
  return std::u16string(name);
}

std::optional<std::u16string> nameOf(const char* name) {
  if (name == nullptr || name[0] == 0) return std::nullopt;
  return detail::fromUtf8(name);
}

// The last error is cleared on both paths, so callers checking ERROR_ALREADY_EXISTS never see a
// stale value.
HANDLE createEvent(bool manualReset, bool initialState, std::optional<std::u16string> name) {
  auto make = [&] { return std::make_shared<EventObject>(manualReset, initialState); };
  if (!name) {
    SetLastError(ERROR_SUCCESS);
    return RegisterKernelObject(make());
  }
  SetLastError(ERROR_SUCCESS);
  return createNamed<EventObject>(*name, make);
}

HANDLE createMutex(bool initialOwner, std::optional<std::u16string> name) {
  // Stays null when the name opened an existing object, which denies initial ownership below.
  std::shared_ptr<MutexObject> created;
  HANDLE handle = nullptr;
  SetLastError(ERROR_SUCCESS);
  if (!name) {
    created = std::make_shared<MutexObject>(nullptr);
    handle = RegisterKernelObject(created);
  } else {
    bool elsewhere = false;
    handle = createNamed<MutexObject>(*name, [&]() -> std::shared_ptr<MutexObject> {
      std::unique_ptr<detail::LockFile> lockFile;
      DWORD error = ERROR_SUCCESS;
      // If another process holds the name's lock file, a local object is still made, without a
      // file, and the caller sees ERROR_ALREADY_EXISTS.
      switch (detail::LockFile::tryAcquire(*name, lockFile, error)) {
        case detail::LockFile::Result::acquired:
          break;
        case detail::LockFile::Result::heldElsewhere:
          elsewhere = true;
          break;
        case detail::LockFile::Result::failed:
          SetLastError(error);
          return nullptr;
      }
      created = std::make_shared<MutexObject>(std::move(lockFile));
      return created;
    });
    if (handle && elsewhere) SetLastError(ERROR_ALREADY_EXISTS);
  }
  // Windows grants initial ownership only to the creator of a new mutex (a
  // name another process holds counts as existing).
  if (handle && created && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
    // The last error is saved and restored around acquire, so ERROR_SUCCESS reaches the caller.
    // The kernel lock guards the owner fields.
    const DWORD error = GetLastError();
    KernelLock lock = LockKernel();
    created->acquire(GetCurrentThreadId());
    SetLastError(error);
  }
  return handle;
}

}  // namespace

// The security attributes are ignored.
HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const WCHAR* name) {
  return createEvent(manualReset, initialState, nameOf(name));
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const char* name) {
  return createEvent(manualReset, initialState, nameOf(name));
}

// Only setting can satisfy a wait, so resetting wakes nobody.
static BOOL setEventState(HANDLE event, bool on) {
  auto object = LookupKernelObjectAs<EventObject>(event);
  if (!object) return FALSE;
  KernelLock lock = LockKernel();
  object->set(on);
  if (on) SignalKernelChange(lock);
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return setEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return setEventState(event, false); }

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, const WCHAR* name) {
  return createMutex(initialOwner, nameOf(name));
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, const char* name) {
  return createMutex(initialOwner, nameOf(name));
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = LookupKernelObjectAs<MutexObject>(mutex);
  if (!object) return FALSE;
  KernelLock lock = LockKernel();
  // Fails with ERROR_NOT_OWNER for a thread that does not own the mutex, including an unowned one.
  if (!object->release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  SignalKernelChange(lock);
  return TRUE;
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount, const WCHAR* name) {
  // The counts must satisfy 0 <= initial <= maximum, with maximum >= 1.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto make = [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); };
  SetLastError(ERROR_SUCCESS);
  if (auto n = nameOf(name)) return createNamed<SemaphoreObject>(*n, make);
  return RegisterKernelObject(make());
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  auto object = LookupKernelObjectAs<SemaphoreObject>(semaphore);
  if (!object) return FALSE;
  KernelLock lock = LockKernel();
  if (!object->release(releaseCount, previousCount)) {
    // Non-positive counts are a bad parameter; anything else that failed would have passed the
    // maximum.
    SetLastError(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  SignalKernelChange(lock);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
  return WaitForMultipleObjects(1, &handle, FALSE, timeoutMs);
}

// Handles are resolved first into shared pointers, so the objects stay alive through the wait even
// if their handles are closed meanwhile.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<WaitableObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupKernelObjectAs<WaitableObject>(handles[i]);
    if (!object) return WAIT_FAILED;
    // Waiting for all of the same object twice could never be satisfied.
    if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }

  const DWORD me = GetCurrentThreadId();
  DWORD result = WAIT_TIMEOUT;
  DWORD satisfiedIndex = 0;  // the object that satisfied a wait for any
  KernelLock lock = LockKernel();
  // The predicate given to waitOnKernel runs with the kernel lock held, so checking and acquiring
  // are one step and no thread can take an object in between. Wait-all acquires everything only
  // when all are signaled. For example, with object 1 of 0 to 2 abandoned, it returns
  // WAIT_ABANDONED + 1. Wait-any takes the lowest signaled index: with 2 and 3 signaled, only 2 is
  // acquired and WAIT_OBJECT_0 + 2 is returned.
  auto ready = [&] {
    if (waitAll) {
      const bool all = std::all_of(objects.begin(), objects.end(),
                                   [&](const auto& object) { return object->isSignaledFor(me); });
      if (!all) return false;
      result = WAIT_OBJECT_0;
      for (DWORD i = 0; i < count; ++i) {
        objects[i]->acquire(me);
        if (objects[i]->takeAbandoned() && result == WAIT_OBJECT_0) result = WAIT_ABANDONED + i;
      }
      SignalKernelChange(lock);  // an acquired mutex may be what others wait for
      return true;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->isSignaledFor(me)) {
        objects[i]->acquire(me);
        result = (objects[i]->takeAbandoned() ? WAIT_ABANDONED : WAIT_OBJECT_0) + i;
        satisfiedIndex = i;
        return true;
      }
    }
    return false;
  };
  // result is still WAIT_TIMEOUT unless ready succeeded.
  if (!detail::waitOnKernel(lock, ready, timeoutMs)) return result;
  // settle runs outside the kernel lock and only on objects this wait acquired.
  lock.unlock();
  if (waitAll) {
    for (const auto& object : objects) object->settle();
  } else {
    objects[satisfiedIndex]->settle();
  }
  return result;
}

// A recursive pthread mutex lets the holder re-enter. RecursionCount tracks the depth so that
// Leave clears the owner only at the outermost exit.
void InitializeCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->_mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  section->OwningThread.store(0);
  section->RecursionCount = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_destroy(&section->_mutex); }

// The mutex orders every access to the owner field that matters: only the
// holder writes it and compares it with itself, so plain (relaxed) atomic
// accesses suffice and spare a full barrier at every enter and leave.
void EnterCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_lock(&section->_mutex);
  section->OwningThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++section->RecursionCount;
}

// Fails only when another thread holds the section; the recursive mutex lets its holder re-enter.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
  if (pthread_mutex_trylock(&section->_mutex) != 0) return FALSE;
  section->OwningThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++section->RecursionCount;
  return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  // Leaving a section the caller does not hold would corrupt its count.
  if (section->OwningThread.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
  // The owner is cleared before unlocking, so the next holder finds 0 before writing its own id.
  if (--section->RecursionCount == 0) section->OwningThread.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&section->_mutex);
}

// The add/sub_fetch forms return the new value, as the Windows calls do.
LONG InterlockedIncrement(volatile LONG* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the current value into comparand; on a match comparand
  // already equals it. Either way the value found before the call is returned.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

}  // namespace win
