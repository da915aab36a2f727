// Events, mutexes, semaphores, the waits on them, and critical sections.
//
// Time-outs follow the installed clock (win/clock.h): under a ManualClock a
// timed wait returns WAIT_TIMEOUT only once the test advances the clock to or
// past the wait's deadline.
//
// Names: events, mutexes and semaphores with a name are shared within the
// process (a second create returns a handle to the same object and sets
// ERROR_ALREADY_EXISTS). A named mutex is in addition held across processes by
// an advisory lock file, so a second process creating the same name gets
// ERROR_ALREADY_EXISTS: that is what single-instance checks need. With no
// folder of the user's own for the lock file (win/runtime_folder.h) the create
// fails with ERROR_PATH_NOT_FOUND. Ownership and waits stay within the process.
#pragma once

#include <pthread.h>

#include <atomic>

#include "win/handle.h"
#include "win/types.h"

namespace win {

inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Events. A manual-reset event stays signalled until ResetEvent; an
// auto-reset event releases one waiter and unsignals itself.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const WCHAR* name);
HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Mutexes: recursive, owned by the thread that acquired them. A mutex whose
// owner thread ends without releasing it goes to the next waiter, whose wait
// returns WAIT_ABANDONED (+ index) once.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const WCHAR* name);
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char* name);
// Fails with ERROR_NOT_OWNER when the caller does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);
inline constexpr DWORD ERROR_NOT_OWNER = 288;

// Semaphores.
HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount,
                        const WCHAR* name);
// Fails with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;

// Returns WAIT_OBJECT_0 (signalled), WAIT_ABANDONED (an abandoned mutex was
// taken), WAIT_TIMEOUT or WAIT_FAILED (bad handle: last error
// ERROR_INVALID_HANDLE).
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// count 1..MAXIMUM_WAIT_OBJECTS. Wait for any: WAIT_OBJECT_0 + the lowest
// index signalled. Wait for all: WAIT_OBJECT_0 once every object is signalled
// at the same moment; all are acquired together.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

// Recursive lock. The structure is plain data: InitializeCriticalSection
// before use, DeleteCriticalSection after.
struct CRITICAL_SECTION {
  pthread_mutex_t _mutex;
  std::atomic<DWORD> OwningThread;  // 0 when free
  LONG RecursionCount;              // written only by the owner
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// Holds a critical section for a scope.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CRITICAL_SECTION& section) : _section(section) {
    EnterCriticalSection(&_section);
  }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;
  ~CriticalSectionGuard() { LeaveCriticalSection(&_section); }

 private:
  CRITICAL_SECTION& _section;
};

// Atomic counters on LONG storage; return the new value.
LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
// Returns the previous value.
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);

}  // namespace win
