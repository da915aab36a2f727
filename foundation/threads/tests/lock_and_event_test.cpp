/*
 * Tests EventHandle wait results for manual- and auto-reset events, timed waits driven by a manual
 * clock, and CriticalSectionLock's owner and depth bookkeeping across nesting and threads.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "kvn/critical_section_lock.h"
#include "kvn/event_handle.h"
#include "win/clock.h"
#include "win/thread.h"

namespace {

TEST(EventHandleTest, WaitResultsForEachKindOfEvent) {
  kvn::EventHandle manual(true, false);
  EXPECT_EQ(manual.wait(0), 0);  // at once, no clock involved
  manual.set();
  EXPECT_EQ(manual.wait(0), 1);
  EXPECT_EQ(manual.wait(0), 1);  // stays signalled
  manual.reset();
  EXPECT_EQ(manual.wait(0), 0);

  kvn::EventHandle automatic(false, true);
  EXPECT_EQ(automatic.wait(0), 1);
  EXPECT_EQ(automatic.wait(0), 0);  // released one waiter and reset itself

  automatic.close();
  EXPECT_EQ(automatic.wait(0), -1);
  automatic.close();  // twice is harmless
}

TEST(EventHandleTest, TimedWaitEndsWhenTheClockPassesTheDeadline) {
  auto clock = std::make_shared<win::ManualClock>();
  win::ScopedClock scoped(clock);
  kvn::EventHandle event(true, false);
  // The advancer moves time only once the main thread is blocked in its timed wait, so the wait
  // sees its 200 ms deadline pass and returns 0.
  std::thread advancer([&] {
    clock->waitForTimedWaiters(1);
    clock->advance(200);
  });
  EXPECT_EQ(event.wait(200), 0);
  advancer.join();

  // This time the clock never moves, so only set can end the wait, which gives 1.
  std::thread setter([&] {
    clock->waitForTimedWaiters(1);
    event.set();
  });
  EXPECT_EQ(event.wait(200), 1);
  setter.join();
}

TEST(CriticalSectionLockTest, NestedLocksTrackOwnerAndDepth) {
  kvn::CriticalSectionLock lock;
  EXPECT_EQ(lock.owner(), 0u);
  lock.lock();
  lock.lock();
  EXPECT_EQ(lock.owner(), win::GetCurrentThreadId());
  EXPECT_EQ(lock.depth(), 2);
  win::DWORD seenOwner = 0;
  // A second thread reads the owner while this one holds the lock twice; the atomic owner makes
  // that read well defined.
  std::thread other([&] { seenOwner = lock.owner(); });
  other.join();
  EXPECT_EQ(seenOwner, win::GetCurrentThreadId());
  lock.unlock();
  // After one of the two unlocks, depth 1 remains, so the owner stays set.
  EXPECT_EQ(lock.owner(), win::GetCurrentThreadId());
  lock.unlock();
  EXPECT_EQ(lock.owner(), 0u);

  // Another thread gets it once released.
  win::DWORD otherOwner = 0;
  // lock_guard accepts the class because it has lock and unlock.
  std::thread taker([&] {
    std::lock_guard<kvn::CriticalSectionLock> guard(lock);
    otherOwner = lock.owner();
  });
  taker.join();
  EXPECT_NE(otherOwner, 0u);
  EXPECT_NE(otherOwner, win::GetCurrentThreadId());
}

}  // namespace
