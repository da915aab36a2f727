// Events, mutexes, semaphores and waits, timed by a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "win/clock.h"
#include "win/sync.h"

namespace {

using namespace win;

// Each test gets its own ManualClock, installed for the test. Members are built in declaration
// order, so _clock must stay above _installed, which is built from it.
class ManualClockTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>();
  ScopedClock _installed{_clock};
};

// Pairs a wait's result with the tick count read on the waiting thread right after it returned, so
// a test can check the exact tick a wait ended on.
struct TimedResult {
  DWORD result;
  std::uint64_t returnedAt;
};

// Runs a wait on another thread and reports its result and the tick at which
// it returned.
std::future<TimedResult> waitAsync(std::function<DWORD()> wait) {
  // std::launch::async forces a separate thread, so the wait can block while the test thread moves
  // the clock.
  return std::async(std::launch::async, [wait = std::move(wait)] {
    const DWORD result = wait();
    return TimedResult{result, GetTickCount64()};
  });
}

TEST_F(ManualClockTest, TimedWaitEndsExactlyWhenClockPassesDeadline) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const std::uint64_t start = GetTickCount64();
  auto waiter = waitAsync([&] { return WaitForSingleObject(event.get(), 1000); });
  // Advancing only after the waiter has registered matters: an earlier advance would let the wait
  // start later and count its 1000 ms from the moved clock.
  _clock->waitForTimedWaiters(1);
  // 999 leaves the wait 1 ms short of its deadline; the next 1 ms reaches start + 1000 exactly.
  _clock->advance(999);
  _clock->advance(1);
  TimedResult r = waiter.get();
  EXPECT_EQ(r.result, WAIT_TIMEOUT);
  // Real time plays no part: only reaching the deadline ends the wait.
  EXPECT_EQ(r.returnedAt, start + 1000);
}

TEST_F(ManualClockTest, RemainingTimeCarriesOverWhenClocksAreSwapped) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(event.get(), 1000); });
  _clock->waitForTimedWaiters(1);
  // 400 ms pass here, so 600 of the 1000 remain when the next clock, starting at 5000, is
  // installed; the wait then ends at 5000 + 600 = 5600.
  _clock->advance(400);
  auto next = std::make_shared<ManualClock>(5000);
  ScopedClock swapped(next);
  next->waitForTimedWaiters(1);  // the waiter moved over with 600 ms left
  next->advance(599);
  next->advance(1);
  EXPECT_EQ(waiter.get(), WAIT_TIMEOUT);
  EXPECT_EQ(next->nowMs(), 5600u);
}

TEST_F(ManualClockTest, ZeroTimeoutPollsWithoutBlocking) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
}

TEST_F(ManualClockTest, SetEventWakesTimedWaiterBeforeDeadline) {
  // Auto-reset, since the second argument is FALSE.
  UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const std::uint64_t start = GetTickCount64();
  auto waiter = waitAsync([&] { return WaitForSingleObject(event.get(), 1000); });
  _clock->waitForTimedWaiters(1);
  ASSERT_TRUE(SetEvent(event.get()));
  TimedResult r = waiter.get();
  EXPECT_EQ(r.result, WAIT_OBJECT_0);
  // Equal to start: the clock never moved, so the event alone ended the wait.
  EXPECT_EQ(r.returnedAt, start);
  // The auto-reset event released that one waiter and is unsignalled again.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, ResetModesAndInitialState) {
  struct Case {
    BOOL manual;
    BOOL initial;
    DWORD first, second;
  } cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual stays signalled
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto releases one wait
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  // Each row is an event's reset mode and initial state with the results of two polls in a row;
  // the second shows whether the first consumed the signal.
  for (const Case& c : cases) {
    UniqueHandle event(CreateEventW(nullptr, c.manual, c.initial, nullptr));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.first) << c.manual << c.initial;
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.second) << c.manual << c.initial;
  }
  UniqueHandle manual(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  ASSERT_TRUE(ResetEvent(manual.get()));
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, InfiniteWaitWokenFromAnotherThread) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(event.get(), INFINITE); });
  // SetEvent may run before or after the other thread starts waiting; either way the manual-reset
  // event stays signalled, so the result is the same.
  SetEvent(event.get());
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
}

TEST(Events, NamedEventIsSharedWithinProcess) {
  UniqueHandle first(CreateEventW(nullptr, TRUE, FALSE, u"qv-test-shared-event"));
  ASSERT_TRUE(first);
  // The second creation of the name, through the narrow variant, gets a distinct handle to the
  // same event and ERROR_ALREADY_EXISTS; that is why a signal set through first is seen through
  // second.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  UniqueHandle second(CreateEventA(nullptr, TRUE, FALSE, "qv-test-shared-event"));
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first.get(), second.get());
  SetEvent(first.get());
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
  // A name used by an event cannot be opened as a mutex.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"qv-test-shared-event"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, BadHandlesFailClearly) {
  // A raw HANDLE, not UniqueHandle, because the test closes it itself and then reuses the stale
  // value.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(nullptr));
  // A count of zero is refused as a bad parameter, not as a bad handle.
  EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ManualClockTest, WaitForAnyReportsLowestSignalledIndex) {
  UniqueHandle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle b(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE both[] = {a.get(), b.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(b.get());
  // The any-wait result is WAIT_OBJECT_0 plus the signalled index: b alone gives 1, and once a is
  // also set the lowest index, 0, wins.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(a.get());
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);

  // A request event and a stop event, one-second time-out: the worker pattern.
  ResetEvent(a.get());
  // Both events were left signalled above; without these resets the next waits would return at
  // once.
  ResetEvent(b.get());
  // The first wait ends only by time-out after the full 1000 ms; the second is woken by setting
  // the stop event b, giving index 1.
  auto waiter = waitAsync([&] { return WaitForMultipleObjects(2, both, FALSE, 1000); });
  _clock->waitForTimedWaiters(1);
  _clock->advance(1000);
  EXPECT_EQ(waiter.get().result, WAIT_TIMEOUT);
  waiter = waitAsync([&] { return WaitForMultipleObjects(2, both, FALSE, 1000); });
  _clock->waitForTimedWaiters(1);
  SetEvent(b.get());
  EXPECT_EQ(waiter.get().result, WAIT_OBJECT_0 + 1);
}

TEST_F(ManualClockTest, WaitForAllNeedsEveryObjectAndTakesThemTogether) {
  UniqueHandle autoEvent(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  UniqueHandle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE both[] = {autoEvent.get(), manual.get()};
  // One signalled is not enough, and the auto-reset event keeps its signal.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  // This poll also takes the auto-reset event's signal, so the SetEvent that follows restores it
  // before the timed wait-all.
  EXPECT_EQ(WaitForSingleObject(autoEvent.get(), 0), WAIT_OBJECT_0);
  SetEvent(autoEvent.get());

  auto waiter = waitAsync([&] { return WaitForMultipleObjects(2, both, TRUE, 500); });
  _clock->waitForTimedWaiters(1);
  // Setting manual completes the set; the wait-all takes both at once, so the auto-reset event is
  // consumed and the poll after it times out.
  SetEvent(manual.get());
  EXPECT_EQ(waiter.get().result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent.get(), 0), WAIT_TIMEOUT);

  HANDLE twice[] = {manual.get(), manual.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
}

TEST_F(ManualClockTest, SleepWaitsForTheClockOrAdvancesItInAutoMode) {
  const std::uint64_t start = GetTickCount64();
  auto sleeper = std::async(std::launch::async, [] {
    Sleep(500);
    return GetTickCount64();
  });
  _clock->waitForTimedWaiters(1);
  // Sleep(500) registers as a timed waiter like any wait; 200 + 300 ms bring it to start + 500.
  _clock->advance(200);
  _clock->advance(300);
  EXPECT_EQ(sleeper.get(), start + 500);

  // With auto-advance, a Sleep on the test thread returns with the clock moved by its own length:
  // 500 + 250 = start + 750.
  _clock->setAutoAdvance(true);
  Sleep(250);
  EXPECT_EQ(GetTickCount64(), start + 750);
}

TEST_F(ManualClockTest, ClockDrivesTickCountAndWallTime) {
  const std::int64_t before = time64();
  EXPECT_EQ(before, 1709251200);  // the manual clock's default start
  _clock->advance(61000);
  EXPECT_EQ(time64(), before + 61);
  // The tick count wraps at 32 bits like Windows.
  ManualClock nearWrap(0xFFFFFFF0ull);
  // nearWrap is constructed but never installed. 0xFFFFFFF0 + 0x20 = 0x100000010, whose low 32
  // bits are 0x10.
  nearWrap.advance(0x20);
  EXPECT_EQ(static_cast<DWORD>(nearWrap.nowMs()), 0x10u);
}

TEST_F(ManualClockTest, MutexIsRecursiveAndOwnedByOneThread) {
  // TRUE: the creating thread owns the mutex from the start.
  UniqueHandle mutex(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);  // owner again: depth 2
  auto other = waitAsync([&] { return WaitForSingleObject(mutex.get(), 100); });
  _clock->waitForTimedWaiters(1);
  _clock->advance(100);
  EXPECT_EQ(other.get().result, WAIT_TIMEOUT);
  // A thread that does not own the mutex cannot release it.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return ReleaseMutex(mutex.get()); }).get());

  // Depth 2 needs two releases; this one leaves depth 1, so the mutex is still held when taker
  // starts waiting.
  ASSERT_TRUE(ReleaseMutex(mutex.get()));
  auto taker = waitAsync([&] { return WaitForSingleObject(mutex.get(), 100); });
  _clock->waitForTimedWaiters(1);
  ASSERT_TRUE(ReleaseMutex(mutex.get()));  // now free: the waiter takes it
  EXPECT_EQ(taker.get().result, WAIT_OBJECT_0);
  // The mutex now belongs to taker's thread, so this thread's release fails.
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutexes, OwnerEndingWithoutReleaseAbandonsIt) {
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  UniqueHandle other(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0); }).join();
  HANDLE both[] = {other.get(), mutex.get()};
  // The mutex sits at index 1, so abandonment shows as WAIT_ABANDONED + 1 and this thread takes
  // ownership at depth 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED + 1);
  // Reported once; the mutex now belongs to this thread like any other.
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  // Depth 2 after the abandoned take plus the next wait: two releases succeed and a third fails.
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
}

TEST(Semaphores, CountAndMaximum) {
  // Count 1 of maximum 2: take 1 leaves 0; releasing 2 gives 2 and reports 0 as previous; one more
  // would exceed 2; an initial count above the maximum is refused.
  UniqueHandle semaphore(CreateSemaphoreW(nullptr, 1, 2, nullptr));
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(semaphore.get(), 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
}

TEST(CriticalSections, RecursiveAndExclusive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  {
    CriticalSectionGuard outer(section);
    CriticalSectionGuard inner(section);
    // Two nested guards on one thread give a recursion count of 2, and another thread cannot enter
    // while it is held.
    EXPECT_EQ(section.RecursionCount, 2);
    EXPECT_FALSE(std::async(std::launch::async, [&] { return TryEnterCriticalSection(&section); }).get());
    // Leaving from a thread that does not hold it changes nothing.
    std::async(std::launch::async, [&] { LeaveCriticalSection(&section); }).get();
    EXPECT_EQ(section.RecursionCount, 2);
  }
  // Both guards have left, so no thread owns the section and another thread can enter.
  EXPECT_EQ(section.OwningThread.load(), 0u);
  auto other = std::async(std::launch::async, [&] {
    const BOOL got = TryEnterCriticalSection(&section);
    if (got) LeaveCriticalSection(&section);
    return got;
  });
  EXPECT_TRUE(other.get());

  LONG counter = 0;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        CriticalSectionGuard guard(section);
        // A plain, non-atomic read-modify-write: the total of 4 × 1000 = 4000 holds only if the
        // section keeps the threads' increments apart.
        counter = counter + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 4000);
  DeleteCriticalSection(&section);
}

}  // namespace
