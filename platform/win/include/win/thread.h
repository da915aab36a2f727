// Threads with Windows semantics on top of std::thread.
//
// The thread handle is a waitable object that becomes signalled when the
// thread function returns; GetExitCodeThread then reports its result. Closing
// the handle never stops the thread: it runs to its end and is then reclaimed.
// Every thread is joined by the core (by whoever drops the last reference
// after the thread has ended), so nothing is left running past its handle's
// life except threads still inside their function.
#pragma once

#include <cstddef>

#include "win/handle.h"
#include "win/sync.h"
#include "win/types.h"

namespace win {

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD STILL_ACTIVE = 259;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// stackSize is ignored (the default stack is used). flags: 0 or
// CREATE_SUSPENDED. threadId receives the new thread's identifier. A wait on
// the handle is satisfied only once the thread has truly ended (its function
// returned, its thread-local objects were destroyed), so the module holding
// its code may be unloaded right after.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD flags, DWORD* threadId);
// Returns the previous suspend count (1 starts a suspended thread), or
// 0xFFFFFFFF on a bad handle.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the function's result.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// The identifier of the thread behind a handle (0 on a bad handle).
DWORD GetThreadId(HANDLE thread);

// Priorities are kept and reported but not applied: the scheduler of an
// ordinary user on Linux cannot raise them, and nothing depends on them.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// The calling thread's identifier (the kernel thread id, never 0).
DWORD GetCurrentThreadId();

}  // namespace win
