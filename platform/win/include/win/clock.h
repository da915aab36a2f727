// The one clock every time-dependent call of the core reads: tick counts,
// Sleep, the time-outs of kernel waits and the wall-clock time behind
// GetSystemTime / GetLocalTime / time64.
//
// Production code uses SystemClock. Tests install a ManualClock (ScopedClock)
// so that nothing waits for real time:
//  - GetTickCount / GetSystemTime read the manual time; only advance() moves it.
//  - A timed wait (WaitForSingleObject, WaitForMultipleObjects, Sleep) takes
//    its deadline from the manual tick count when it starts and blocks until
//    its objects are signalled or until the test advances the clock to or past
//    the deadline; then it returns WAIT_TIMEOUT. A time-out of 0 never blocks,
//    INFINITE never times out.
//  - waitForTimedWaiters(n) lets a test wait (without time-outs) until n
//    threads sit in timed waits, so it can advance the clock knowing that the
//    deadlines are already taken.
//  - In auto-advance mode Sleep(ms) moves the clock forward by ms and returns
//    at once; timed waits on objects still wait for advance().
// A wait in progress when another clock is installed moves to the new clock
// with the time it had left.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "win/types.h"

namespace win {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic clock (the tick count before truncation).
  [[nodiscard]] virtual std::uint64_t nowMs() const = 0;
  // Wall-clock time in 100 ns units since 1601-01-01 UTC (FILETIME scale).
  [[nodiscard]] virtual std::uint64_t systemTime100ns() const = 0;
  // Called by the kernel waits with the kernel lock (win/handle.h) held.
  // Blocks on `condition` (whose mutex `lock` holds) until it is notified or
  // the tick count reaches `deadlineMs` (none: no deadline). Spurious returns
  // are allowed; callers re-check.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                         std::optional<std::uint64_t> deadlineMs) = 0;
  // Sleep(ms) for ms > 0.
  virtual void sleepMs(DWORD ms) = 0;
};

// Real time: CLOCK_MONOTONIC ticks and the system's wall clock.
class SystemClock final : public Clock {
 public:
  [[nodiscard]] std::uint64_t nowMs() const override;
  [[nodiscard]] std::uint64_t systemTime100ns() const override;
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 std::optional<std::uint64_t> deadlineMs) override;
  void sleepMs(DWORD ms) override;
};

// Time that moves only when told to.
class ManualClock final : public Clock {
 public:
  // 2024-03-01 00:00:00 UTC on the FILETIME scale.
  static constexpr std::uint64_t kDefaultSystemTime = 133537248000000000ull;

  explicit ManualClock(std::uint64_t startTickMs = 1000000,
                       std::uint64_t startSystemTime100ns = kDefaultSystemTime);

  [[nodiscard]] std::uint64_t nowMs() const override;
  [[nodiscard]] std::uint64_t systemTime100ns() const override;
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 std::optional<std::uint64_t> deadlineMs) override;
  void sleepMs(DWORD ms) override;

  // Moves both the tick count and the wall clock forward and wakes waiters.
  void advance(std::uint64_t ms);
  // Sets the wall clock (the tick count keeps going).
  void setSystemTime(std::uint64_t systemTime100ns);
  // Sleep advances the clock itself instead of waiting for advance().
  void setAutoAdvance(bool on) { _autoAdvance = on; }
  // Blocks until at least `count` threads are inside timed waits on this clock.
  void waitForTimedWaiters(int count);
  [[nodiscard]] int timedWaiters() const;

 private:
  std::atomic<std::uint64_t> _tickMs;
  std::atomic<std::uint64_t> _systemTime;
  std::atomic<bool> _autoAdvance{false};
  int _timedWaiters = 0;  // guarded by the kernel lock
  std::condition_variable _waitersChanged;
};

// The clock in use (SystemClock unless a test installed another).
[[nodiscard]] std::shared_ptr<Clock> GetClock();
// Installs a clock; nullptr restores the system clock. Returns the previous one.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock);

// Installs a clock for a scope and puts the previous one back.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock) : _previous(SetClock(std::move(clock))) {}
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
  ~ScopedClock() { SetClock(std::move(_previous)); }

 private:
  std::shared_ptr<Clock> _previous;
};

// Milliseconds since an arbitrary start; wraps after 49.7 days like Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD ms);
// Seconds since 1970-01-01 UTC from the current clock, like time().
std::int64_t time64(std::int64_t* out = nullptr);

}  // namespace win
