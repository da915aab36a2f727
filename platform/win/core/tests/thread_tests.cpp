// Threads: join through the handle, exit codes, suspension, identifiers.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "qvtest/event_limit.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/thread.h"

namespace {

using namespace win;

struct Gate {
  UniqueHandle go{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD seenId = 0;
};

DWORD WaitThenReturn42(void* parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  gate->seenId = GetCurrentThreadId();
  WaitForSingleObject(gate->go.get(), INFINITE);
  return 42;
}

TEST(Threads, HandleSignalsWhenThreadEndsWithItsExitCode) {
  Gate gate;
  DWORD id = 0;
  UniqueHandle thread(CreateThread(nullptr, 0, WaitThenReturn42, &gate, 0, &id));
  ASSERT_TRUE(thread);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(thread.get()), id);

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);

  SetEvent(gate.go.get());
  EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(gate.seenId, id);
  // A finished thread stays signalled for every later wait.
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
}

// Set by a thread-local object's destructor, which runs after the thread's
// function has returned: the last code the thread runs.
std::atomic<bool> g_lastCodeRan{false};

struct SlowThreadExit {
  ~SlowThreadExit() {
    usleep(50 * 1000);  // long enough that a wait signalled any earlier would see the flag unset
    g_lastCodeRan = true;
  }
};

DWORD EndsWithSlowThreadLocal(void*) {
  thread_local SlowThreadExit atExit;
  (void)&atExit;
  return 7;
}

TEST(Threads, HandleSignalsOnlyAfterTheThreadsLastCode) {
  // An endless wait and a timed one (whose limit only a lost thread reaches).
  for (const DWORD timeout : {INFINITE, DWORD{qvtest::kLostEventLimitMs}}) {
    g_lastCodeRan = false;
    UniqueHandle thread(CreateThread(nullptr, 0, EndsWithSlowThreadLocal, nullptr, 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(WaitForSingleObject(thread.get(), timeout), WAIT_OBJECT_0);
    EXPECT_TRUE(g_lastCodeRan) << timeout;
  }
  // A wait for all settles every thread it waited for.
  g_lastCodeRan = false;
  UniqueHandle first(CreateThread(nullptr, 0, EndsWithSlowThreadLocal, nullptr, 0, nullptr));
  UniqueHandle second(CreateThread(nullptr, 0, EndsWithSlowThreadLocal, nullptr, 0, nullptr));
  const HANDLE both[] = {first.get(), second.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(g_lastCodeRan);
}

TEST(Threads, SuspendedThreadStartsOnResume) {
  Gate gate;
  SetEvent(gate.go.get());
  UniqueHandle thread(CreateThread(nullptr, 0, WaitThenReturn42, &gate, CREATE_SUSPENDED, nullptr));
  ASSERT_TRUE(thread);
  EXPECT_TRUE(SetThreadPriority(thread.get(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_FALSE(SetThreadPriority(thread.get(), 7));
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(gate.seenId, 0u);  // has not run its function
  EXPECT_EQ(ResumeThread(thread.get()), 1u);
  EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(thread.get()), 0u);
}

TEST(Threads, ClosingTheHandleLetsTheThreadFinish) {
  static Gate gate;  // outlives the thread whose handle is closed early
  UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  static HANDLE doneHandle;
  doneHandle = done.get();
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        WaitForSingleObject(gate.go.get(), INFINITE);
        SetEvent(doneHandle);
        return 0;
      },
      nullptr, 0, nullptr);
  ASSERT_TRUE(CloseHandle(thread));
  SetEvent(gate.go.get());
  EXPECT_EQ(WaitForSingleObject(done.get(), INFINITE), WAIT_OBJECT_0);
}

TEST(Threads, WaitForTwoThreads) {
  Gate first, second;
  UniqueHandle a(CreateThread(nullptr, 0, WaitThenReturn42, &first, 0, nullptr));
  UniqueHandle b(CreateThread(nullptr, 0, WaitThenReturn42, &second, 0, nullptr));
  HANDLE both[] = {a.get(), b.get()};
  SetEvent(second.go.get());
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  SetEvent(first.go.get());
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
}

TEST(Threads, BadArgumentsAndIds) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(GetExitCodeThread(event.get(), &code));  // not a thread
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

// The id is kept per thread; a forked child must not keep its parent's.
TEST(Threads, CurrentIdIsTheKernelsAlsoInAForkedChild) {
  const DWORD parent = GetCurrentThreadId();
  EXPECT_EQ(parent, static_cast<DWORD>(::syscall(SYS_gettid)));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const DWORD id = GetCurrentThreadId();
    ::_exit(id != parent && id == static_cast<DWORD>(::syscall(SYS_gettid)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetCurrentThreadId(), parent);
}

}  // namespace
