/*
 * Tests kvn::Thread's start and stop rules, priority mapping, name registration and diagnostic
 * reports. Three subclasses are used: one waits on the stop event, one ignores it until released,
 * and one returns at once. A fixture captures report lines in place of the sink and restores the
 * previous sink afterwards. A manual clock lets timed stops expire without real delay.
 */
#include "kvn/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvn/thread_name_registry.h"
#include "win/clock.h"
#include "win/thread.h"

namespace {

using kvn::Thread;

// Runs until stopped, like every well-behaved worker.
class Worker : public Thread {
 public:
  explicit Worker(const char* name = "Worker") : Thread(name) {}
  // Each subclass stops in its own destructor, so the thread is joined while the derived object,
  // whose Run override the thread calls, still exists.
  ~Worker() override { StopNoTimeout(); }
  std::atomic<int> runs{0};

 protected:
  // Counts runs, then waits with no timeout until Stop or SignalStop sets the stop event.
  void Run() override {
    ++runs;
    (void)stopEvent().wait(0xFFFFFFFFu);
  }
};

// Ignores the stop event until the test releases it.
class Stubborn : public Thread {
 public:
  Stubborn() : Thread("Stubborn") {}
  ~Stubborn() override { StopNoTimeout(); }
  kvn::EventHandle release{true, false};

 protected:
  // Waits only on its own release event, so setting the stop event cannot end it.
  void Run() override { (void)release.wait(0xFFFFFFFFu); }
};

// Ends by itself at once.
class Quick : public Thread {
 public:
  Quick() : Thread("Quick") {}
  ~Quick() override { StopNoTimeout(); }

 protected:
  void Run() override {}
};

// Captures what threads report in place of the diagnostic channel.
class ThreadReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The captured lines and their mutex are function-local statics because the sink is a plain
    // function pointer with no object to reach.
    lines().clear();
    _previous = kvn::setThreadReportSink(&capture);
  }
  void TearDown() override { kvn::setThreadReportSink(_previous); }

  static std::vector<std::pair<int, std::string>> queued() {
    std::lock_guard<std::mutex> guard(lock());
    return lines();
  }
  static bool contains(const std::vector<std::pair<int, std::string>>& texts, int level,
                       const std::string& text) {
    for (const auto& [l, t] : texts)
      if (l == level && t == text) return true;
    return false;
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<int, std::string>>& lines() {
    static std::vector<std::pair<int, std::string>> captured;
    return captured;
  }
  static void capture(int level, const char* line) {
    std::lock_guard<std::mutex> guard(lock());
    lines().emplace_back(level, line);
  }

  kvn::ThreadReportSink _previous = nullptr;
};

TEST(ThreadTest, StartRefusesWhileRunningAndRestartsAfterStop) {
  Worker worker;
  Worker idle;
  idle.Stop(1000);  // idle: nothing happens
  EXPECT_FALSE(idle.IsRunning());

  ASSERT_TRUE(worker.Start());
  const win::DWORD firstId = worker.threadId();
  EXPECT_NE(firstId, 0u);
  EXPECT_TRUE(worker.IsRunning());
  EXPECT_FALSE(worker.Start());
  worker.StopNoTimeout();
  EXPECT_FALSE(worker.IsRunning());
  // StopNoTimeout waits for the thread to end and closes the handle, and that is what lets the
  // next Start succeed.
  EXPECT_EQ(worker.threadHandle(), nullptr);

  // The stop event was left signalled; Start resets it, so the new run waits.
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(worker.IsRunning());
  worker.SignalStop();
  worker.StopNoTimeout();
  EXPECT_EQ(worker.runs.load(), 2);

  // A thread that ended by itself still holds the object until it is stopped.
  Quick quick;
  ASSERT_TRUE(quick.Start());
  while (quick.IsRunning()) std::this_thread::yield();
  // The thread has ended but its handle is still held. Start reuses an ended thread's object only
  // after a timed-out stop, so here it refuses.
  EXPECT_FALSE(quick.Start());
  quick.StopNoTimeout();
  EXPECT_TRUE(quick.Start());
}

TEST(ThreadTest, PriorityIsStoredThenAppliedWithWindowsValues) {
  struct Case {
    int requested;
    int applied;
  };
  // Requests above 2 clamp to time-critical and below -2 to idle, while -2..2 pass through
  // unchanged, as 3, -3, 2 and -1 show.
  for (const Case c : {Case{3, win::THREAD_PRIORITY_TIME_CRITICAL}, Case{-3, win::THREAD_PRIORITY_IDLE},
                       Case{2, 2}, Case{-1, -1}}) {
    Worker worker;
    worker.SetPriority(c.requested);
    EXPECT_EQ(worker.priority(), c.requested);
    ASSERT_TRUE(worker.Start());
    // Start applies the stored priority between the suspended create and the resume, so the thread
    // already runs with it.
    EXPECT_EQ(win::GetThreadPriority(worker.threadHandle()), c.applied) << c.requested;
    worker.SetPriority(0);
    EXPECT_EQ(win::GetThreadPriority(worker.threadHandle()), 0);
  }
}

TEST_F(ThreadReports, ThreadsRegisterTheirNamesWhileTheyRun) {
  Worker unnamed(nullptr);
  EXPECT_EQ(unnamed.name(), nullptr);
  ASSERT_TRUE(unnamed.Start());
  // The registration happens on the new thread; wait for it without a clock.
  bool registered = false;
  // A null name registers as Unnamed, and the loop ends once that entry appears under this
  // thread's id.
  while (!registered) {
    kvn::threadNames().forEach([&](win::DWORD id, const std::string& name) {
      registered = registered || (id == unnamed.threadId() && name == "Unnamed");
    });
    if (!registered) std::this_thread::yield();
  }
  const win::DWORD id = unnamed.threadId();
  // Stopping lets Run return, after which the thread removes its entry and reports the
  // unregistration, so both lines are captured and the id leaves the registry.
  unnamed.StopNoTimeout();
  char hex[16];
  (void)std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(id));
  const auto texts = queued();
  EXPECT_TRUE(contains(
      texts, 4, std::string("[DIAG] EVENT=Register_thread, THREADID=") + hex + ", THREADNAME=\"Unnamed\""));
  EXPECT_TRUE(contains(
      texts, 4, std::string("[DIAG] EVENT=Unregister_thread, THREADID=") + hex + ", THREADNAME=\"Unnamed\""));
  bool still = false;
  kvn::threadNames().forEach([&](win::DWORD entry, const std::string&) { still = still || entry == id; });
  EXPECT_FALSE(still);
}

TEST_F(ThreadReports, TimedStopOfAHungThreadReportsItAndKeepsTheThread) {
  auto clock = std::make_shared<win::ManualClock>();
  win::ScopedClock scoped(clock);
  Stubborn stubborn;
  ASSERT_TRUE(stubborn.Start());
  // The advancer waits until Stop is blocked in its timed wait, then moves the clock by the full
  // 1000 ms so that wait times out.
  std::thread advancer([&] {
    clock->waitForTimedWaiters(1);
    clock->advance(1000);
  });
  stubborn.Stop(1000);
  advancer.join();

  // The expected line formats id and handle in hex the same way Stop does, at level 1.
  char expected[160];
  (void)std::snprintf(expected, sizeof expected,
                      "Thread::Stop() - hung thread Id=0x%X, Handle=0x%lX, timeout=1000 ms",
                      static_cast<unsigned>(stubborn.threadId()),
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(stubborn.threadHandle())));
  EXPECT_TRUE(contains(queued(), 1, expected));
  // The old run still uses the object: no second run may share it.
  EXPECT_TRUE(stubborn.IsRunning());
  EXPECT_FALSE(stubborn.Start());

  // Once the old thread has ended, the object may start again.
  stubborn.release.set();
  while (stubborn.IsRunning()) std::this_thread::yield();
  // release is manual-reset, so it is reset here; otherwise the next run would return at once.
  stubborn.release.reset();
  // This succeeds because the stop had timed out and the old thread has ended, so Start closes the
  // held handle first.
  ASSERT_TRUE(stubborn.Start());
  stubborn.release.set();
  stubborn.StopNoTimeout();
  EXPECT_FALSE(stubborn.IsRunning());
}

}  // namespace
