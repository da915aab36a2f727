/*
 * Supplies one shared, replaceable Clock that the tick counts, Sleep, time64 and kernel waits all
 * read through GetClock. SystemClock follows the steady and system clocks. ManualClock moves only
 * when advance or setSystemTime is called, and each of these wakes kernel waiters through
 * SignalKernelChange. waitOnKernel loops between a readiness check and the current clock's
 * waitUntil, and carries the remaining time over when SetClock swaps clocks in the middle of a
 * wait.
 */
#include "win/clock.h"

#include <chrono>
#include <thread>

#include "kernel_wait.h"
#include "win/handle.h"

namespace win {
namespace {

// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr std::uint64_t kUnixEpoch100ns = 116444736000000000ull;

struct ClockSlot {
  std::mutex mutex;
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
};

ClockSlot& clockSlot() {
  // The slot is allocated and never freed, so it stays usable from code that runs during static
  // destruction.
  static ClockSlot* slot = new ClockSlot;
  return *slot;
}

}  // namespace

std::uint64_t SystemClock::nowMs() const {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint64_t SystemClock::systemTime100ns() const {
  using namespace std::chrono;
  auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return kUnixEpoch100ns + static_cast<std::uint64_t>(since1970);
}

void SystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                            std::optional<std::uint64_t> deadlineMs) {
  if (!deadlineMs) {
    condition.wait(lock);
    return;
  }
  // The time point is built from the same steady-clock millisecond count that nowMs returns, so
  // deadlines and nowMs share one time base.
  std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(*deadlineMs)};
  condition.wait_until(lock, deadline);
}

void SystemClock::sleepMs(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ManualClock::ManualClock(std::uint64_t startTickMs, std::uint64_t startSystemTime100ns)
    : _tickMs(startTickMs), _systemTime(startSystemTime100ns) {}

std::uint64_t ManualClock::nowMs() const { return _tickMs.load(); }

std::uint64_t ManualClock::systemTime100ns() const { return _systemTime.load(); }

void ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                            std::optional<std::uint64_t> deadlineMs) {
  // Only advance() or a state change can end the wait, never real time.
  if (deadlineMs) {
    // Counting timed waiters lets waitForTimedWaiters block until a given number of threads are
    // parked on a deadline, so a caller can wait for them before it advances the clock.
    ++_timedWaiters;
    _waitersChanged.notify_all();
  }
  condition.wait(lock);
  if (deadlineMs) {
    --_timedWaiters;
    _waitersChanged.notify_all();
  }
}

void ManualClock::sleepMs(DWORD ms) {
  if (_autoAdvance) {
    advance(ms);
    return;
  }
  KernelLock lock = LockKernel();
  // The readiness check never succeeds, so the call returns only once other threads advance the
  // clock past a deadline ms from now.
  detail::waitOnKernel(
      lock, [] { return false; }, ms);
}

void ManualClock::advance(std::uint64_t ms) {
  KernelLock lock = LockKernel();
  _tickMs += ms;
  // One millisecond is 10000 units of 100 ns, so advance(5) adds 5 to the tick count and 50000 to
  // the system time.
  _systemTime += ms * 10000;
  SignalKernelChange(lock);
}

void ManualClock::setSystemTime(std::uint64_t systemTime100ns) {
  KernelLock lock = LockKernel();
  _systemTime = systemTime100ns;
  SignalKernelChange(lock);
}

void ManualClock::waitForTimedWaiters(int count) {
  KernelLock lock = LockKernel();
  _waitersChanged.wait(lock, [&] { return _timedWaiters >= count; });
}

int ManualClock::timedWaiters() const {
  KernelLock lock = LockKernel();
  return _timedWaiters;
}

namespace detail {

bool waitOnKernel(KernelLock& lock, const std::function<bool()>& ready, DWORD timeoutMs) {
  std::shared_ptr<Clock> clock = GetClock();
  std::optional<std::uint64_t> deadline;
  if (timeoutMs != INFINITE) deadline = clock->nowMs() + timeoutMs;
  for (;;) {
    if (ready()) return true;
    std::shared_ptr<Clock> current = GetClock();
    if (current != clock) {
      if (deadline) {
        const std::uint64_t now = clock->nowMs();
        // Only the time still left carries over: with 300 ms remaining on the old clock and the
        // new clock reading 1000, the deadline becomes 1300.
        deadline = current->nowMs() + (*deadline > now ? *deadline - now : 0);
      }
      clock = std::move(current);
    }
    if (deadline && clock->nowMs() >= *deadline) return false;
    clock->waitUntil(lock, KernelCondition(), deadline);
  }
}

}  // namespace detail

std::shared_ptr<Clock> GetClock() {
  ClockSlot& slot = clockSlot();
  std::lock_guard guard(slot.mutex);
  return slot.clock;
}

std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock) {
  // A null clock puts the system clock back. The signal below wakes every kernel waiter so that
  // waitOnKernel notices the swap and moves to the new clock.
  if (!clock) clock = std::make_shared<SystemClock>();
  std::shared_ptr<Clock> previous;
  {
    ClockSlot& slot = clockSlot();
    std::lock_guard guard(slot.mutex);
    previous = std::exchange(slot.clock, std::move(clock));
  }
  KernelLock lock = LockKernel();
  SignalKernelChange(lock);
  return previous;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetClock()->nowMs()); }

ULONGLONG GetTickCount64() { return GetClock()->nowMs(); }

void Sleep(DWORD ms) {
  if (ms == 0) {
    // A zero wait only yields the thread and never consults the clock.
    std::this_thread::yield();
    return;
  }
  GetClock()->sleepMs(ms);
}

std::int64_t time64(std::int64_t* out) {
  const std::uint64_t now = GetClock()->systemTime100ns();
  const std::int64_t seconds =
      (static_cast<std::int64_t>(now) - static_cast<std::int64_t>(kUnixEpoch100ns)) / 10000000;
  if (out) *out = seconds;
  return seconds;
}

}  // namespace win
