/*
 * Exercises the message layer from the test thread: posted and sent messages, cross-thread sends
 * and their timeouts, quit handling, Get/Peek filters, window destruction and nesting, and
 * registered message ids. Each test makes windows with CreateMessageWindow, whose handler runs on
 * the creating thread. It drives delivery by pumping on that thread with PumpMessagesUntilIdle or
 * PumpMessagesUntil. Worker threads post or send and are joined before the test checks what
 * arrived. Waits are bounded by kGenerous, so a lost message fails the test rather than hanging
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "qvtest/event_limit.h"
#include "win/clock.h"
#include "win/messages.h"

namespace win {
namespace {

constexpr UINT WM_TEST = WM_APP + 1;
// Only a safety net: each wait ends when its message arrives, and a message
// that never comes fails the test instead of hanging it.
constexpr DWORD kGenerous = qvtest::kLostEventLimitMs;

// A window on the calling thread that records what reaches it.
struct Recorder {
  struct Seen {
    UINT message;
    WPARAM wParam;
    std::thread::id thread;
  };
  std::vector<Seen> seen;
  LRESULT answer = 0;
  // Initialised after seen and answer by declaration order, so the handler captures this and finds
  // both ready; it answers answer plus wParam, e.g. 40 + 2 = 42.
  HWND hwnd = CreateMessageWindow([this](HWND, UINT m, WPARAM w, LPARAM) {
    seen.push_back({m, w, std::this_thread::get_id()});
    return answer + static_cast<LRESULT>(w);
  });
  // Tests that destroy the window themselves leave a stale handle, hence the IsWindow check.
  ~Recorder() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
};

TEST(MessageQueue, PostsFromWorkersArriveInOrderOnTheOwnerThread) {
  Recorder r;
  std::thread worker([&] {
    for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageW(r.hwnd, WM_TEST, i, 0));
  });
  // Every post is queued before the pump starts, so order and count are checked against a full
  // queue of 100.
  worker.join();
  EXPECT_TRUE(r.seen.empty());  // nothing runs before the pump
  EXPECT_EQ(PumpMessagesUntilIdle(), 100u);
  ASSERT_EQ(r.seen.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) {
    EXPECT_EQ(r.seen[i].wParam, i);
    EXPECT_EQ(r.seen[i].thread, std::this_thread::get_id());
  }
}

TEST(MessageQueue, WaitForQueuedMessageWakesOnAPostFromAnotherThread) {
  Recorder r;
  // A zero wait on the empty queue returns false at once.
  EXPECT_FALSE(WaitForQueuedMessage(0));
  std::promise<void> started;
  std::thread worker([&] {
    started.get_future().wait();
    PostMessageW(r.hwnd, WM_TEST, 7, 0);
  });
  // The worker posts only after this, so the wait below may begin before or after the post and
  // must see it either way.
  started.set_value();
  EXPECT_TRUE(WaitForQueuedMessage(kGenerous));
  worker.join();
  // The wait only reports a queued message; the pump is what dispatches it.
  EXPECT_TRUE(PumpMessagesUntil([&] { return !r.seen.empty(); }, kGenerous));
  EXPECT_EQ(r.seen.at(0).wParam, 7u);
}

TEST(MessageQueue, SendOnTheOwnerThreadCallsTheHandlerDirectly) {
  Recorder r;
  r.answer = 40;
  EXPECT_EQ(SendMessageW(r.hwnd, WM_TEST, 2, 0), 42);
  EXPECT_EQ(r.seen.size(), 1u);
  // A same-thread send leaves nothing queued.
  EXPECT_EQ(PumpMessagesUntilIdle(), 0u);
}

TEST(MessageQueue, SendFromAnotherThreadWaitsForTheOwnersAnswer) {
  Recorder r;
  r.answer = 100;
  auto result = std::async(std::launch::async, [&] { return SendMessageW(r.hwnd, WM_TEST, 5, 0); });
  // The handler runs here while this thread pumps, answering 100 + 5 = 105 to the waiting send.
  EXPECT_TRUE(PumpMessagesUntil([&] { return !r.seen.empty(); }, kGenerous));
  EXPECT_EQ(result.get(), 105);
  EXPECT_EQ(r.seen.at(0).thread, std::this_thread::get_id());
}

TEST(MessageQueue, ThreadsSendingToEachOtherDoNotDeadlock) {
  // The worker owns B and sends to A on this thread; A's handler sends back to
  // B, which the worker answers while it waits.
  std::atomic<HWND> b{nullptr};
  std::promise<void> bReady;
  LRESULT workerResult = 0;
  // Worked through: the worker sends 1 to A; A's handler sends 2 to B, which the worker answers
  // inside its own pending send; B returns 2 and A returns 2 * 10 = 20.
  HWND a = CreateMessageWindow([&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m != WM_TEST) return 0;
    return SendMessageW(b.load(), WM_TEST, w + 1, 0) * 10;
  });
  std::thread worker([&] {
    b = CreateMessageWindow([](HWND, UINT, WPARAM w, LPARAM) { return static_cast<LRESULT>(w); });
    bReady.set_value();
    workerResult = SendMessageW(a, WM_TEST, 1, 0);
    DestroyWindow(b.load());
    PostMessageW(a, WM_NULL, 0, 0);  // wakes the pump below to look again
  });
  bReady.get_future().wait();
  // The worker destroys B only after its send to A returns, so B vanishing means the whole
  // exchange finished.
  EXPECT_TRUE(PumpMessagesUntil([&] { return !IsWindow(b.load()); }, kGenerous));
  worker.join();
  EXPECT_EQ(workerResult, 20);
  DestroyWindow(a);
}

TEST(MessageQueue, PendingSendReturnsZeroWhenTheWindowOrItsThreadGoes) {
  // Window destroyed by its owner while a call to it waits.
  Recorder r;
  r.answer = 9;
  auto toDestroyed = std::async(std::launch::async, [&] { return SendMessageW(r.hwnd, WM_TEST, 1, 0); });
  ASSERT_TRUE(WaitForQueuedMessage(kGenerous));
  // The pending send is still queued, not dispatched, when its window goes; the handler sees only
  // WM_DESTROY and the sender gets 0.
  DestroyWindow(r.hwnd);
  EXPECT_EQ(toDestroyed.get(), 0);
  EXPECT_EQ(r.seen.size(), 1u);  // only WM_DESTROY
  EXPECT_EQ(r.seen[0].message, WM_DESTROY);

  // Owner thread ends without pumping.
  std::promise<HWND> created;
  std::promise<void> mayEnd;
  std::thread owner([&] {
    created.set_value(CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; }));
    mayEnd.get_future().wait();
  });
  HWND orphan = created.get_future().get();
  auto toOrphan = std::async(std::launch::async, [&] { return SendMessageW(orphan, WM_TEST, 0, 0); });
  // Let the call reach the owner's queue: a zero-time send times out once queued.
  DWORD_PTR ignored = 0;
  EXPECT_EQ(SendMessageTimeoutW(orphan, WM_TEST, 0, 0, SMTO_BLOCK, 0, &ignored), 0);
  mayEnd.set_value();
  // The owner ends without pumping; its window goes with it, and the send still queued to it
  // returns 0.
  owner.join();
  EXPECT_EQ(toOrphan.get(), 0);
  EXPECT_FALSE(IsWindow(orphan));
}

TEST(MessageQueue, SendTimeoutReportsTimeoutAndTheCallStillArrivesLater) {
  Recorder r;
  r.answer = 1;
  std::thread worker([&] {
    DWORD_PTR result = 77;
    // A zero timeout to a window whose thread is not pumping fails at once and leaves the result
    // untouched.
    EXPECT_EQ(SendMessageTimeoutW(r.hwnd, WM_TEST, 3, 0, SMTO_ABORTIFHUNG, 0, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(result, 77u);
  });
  worker.join();
  // The timed-out call is still queued and is dispatched here; its answer goes nowhere.
  EXPECT_EQ(PumpMessagesUntilIdle(), 1u);
  ASSERT_EQ(r.seen.size(), 1u);

  std::thread answered([&] {
    DWORD_PTR result = 0;
    // Answer 1 plus wParam 4 gives 5.
    EXPECT_NE(SendMessageTimeoutW(r.hwnd, WM_TEST, 4, 0, SMTO_NORMAL, kGenerous, &result), 0);
    EXPECT_EQ(result, 5u);
  });
  EXPECT_TRUE(PumpMessagesUntil([&] { return r.seen.size() == 2; }, kGenerous));
  answered.join();
}

TEST(MessageQueue, TimeOutsFollowTheInstalledClock) {
  // An owner that does not answer (this thread is not pumping): the sender
  // gives up once the manual clock passes its 200 ms, not before.
  auto clock = std::make_shared<ManualClock>();
  ScopedClock scoped(clock);
  Recorder r;
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutW(r.hwnd, WM_TEST, 1, 0, SMTO_ABORTIFHUNG, 200, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    returned = true;
  });
  // Advancing only after the sender is in its timed wait makes the 199 ms step a real check that
  // it has not given up early.
  clock->waitForTimedWaiters(1);
  clock->advance(199);
  EXPECT_FALSE(returned.load());
  clock->advance(1);
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(PumpMessagesUntilIdle(), 1u);  // the call still arrives; its answer is dropped

  // WaitForQueuedMessage also times out on the installed clock: 50 manual ms end it with false.
  std::thread waiter([&] { EXPECT_FALSE(WaitForQueuedMessage(50)); });
  clock->waitForTimedWaiters(1);
  clock->advance(50);
  waiter.join();
}

TEST(MessageQueue, QuitComesAfterThePostedMessagesAndIdlePumpLeavesIt) {
  Recorder r;
  PostMessageW(r.hwnd, WM_TEST, 1, 0);
  PostQuitMessage(3);
  PostMessageW(r.hwnd, WM_TEST, 2, 0);
  // The quit is not counted; only the two WM_TEST posts are dispatched, including the one posted
  // after it.
  EXPECT_EQ(PumpMessagesUntilIdle(), 2u);
  EXPECT_FALSE(PumpMessagesUntil([] { return false; }, kGenerous));  // ends on the queued quit

  MSG msg;
  // Both pumps above left the quit in the queue, so GetMessageW finds it and returns FALSE.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // taken once only
}

TEST(MessageQueue, GetAndPeekHonourWindowAndRangeFilters) {
  Recorder first;
  Recorder second;
  PostMessageW(first.hwnd, WM_TEST, 1, 0);
  PostMessageW(second.hwnd, WM_TEST + 1, 2, 0);
  PostMessageW(nullptr, WM_TEST + 2, 3, 0);  // thread message

  MSG msg;
  // A window filter skips the earlier message to first; PM_NOREMOVE leaves the match queued for
  // the GetMessageW below.
  ASSERT_TRUE(PeekMessageW(&msg, second.hwnd, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // A range of one message id selects the thread message, although it was posted last.
  ASSERT_EQ(GetMessageW(&msg, nullptr, WM_TEST + 2, WM_TEST + 2), TRUE);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(DispatchMessageW(&msg), 0);  // thread messages have no handler
  ASSERT_EQ(GetMessageW(&msg, second.hwnd, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, first.hwnd);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  HWND other = nullptr;
  std::thread([&] {
    other = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  }).join();
  // GetMessageW on a window this thread does not own returns -1 rather than waiting.
  EXPECT_EQ(GetMessageW(&msg, other, 0, 0), -1);  // not ours (and gone with its thread)
}

TEST(MessageQueue, DestroyTakesChildrenAndQueuedMessagesAndLeavesAStaleHandle) {
  std::vector<std::pair<int, UINT>> log;
  auto logging = [&log](int who) {
    return [&log, who](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      log.emplace_back(who, m);
      return 0;
    };
  };
  HWND parent = CreateMessageWindow(logging(0));
  HWND child = CreateMessageWindow(logging(1), parent);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent);
  PostMessageW(child, WM_TEST, 0, 0);

  std::thread([&] {
    // Refused before anything is destroyed, so the owner can still destroy the window below.
    EXPECT_FALSE(DestroyWindow(parent));  // only the owner may
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(IsWindowOwnedByCurrentThread(parent));
  }).join();
  EXPECT_TRUE(IsWindowOwnedByCurrentThread(parent));

  ASSERT_TRUE(DestroyWindow(parent));
  // The parent gets WM_DESTROY before its child.
  EXPECT_EQ(log, (std::vector<std::pair<int, UINT>>{{0, WM_DESTROY}, {1, WM_DESTROY}}));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  // The WM_TEST queued to the child went away with it.
  EXPECT_EQ(PumpMessagesUntilIdle(), 0u);

  // Calls through stale handles fail: a post sets ERROR_INVALID_WINDOW_HANDLE, a send answers 0
  // and a second destroy returns false, and new windows do not reuse those handles.
  EXPECT_FALSE(PostMessageW(child, WM_TEST, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageW(parent, WM_TEST, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(parent));
  HWND next = CreateMessageWindow(logging(2));
  EXPECT_NE(next, parent);
  EXPECT_NE(next, child);
  DestroyWindow(next);
}

TEST(MessageQueue, HandlersMayNestLoopsAndDestroyThemselves) {
  // A modal-style handler: runs its own loop until a nested window says done,
  // then destroys its window from inside its own dispatch.
  bool nestedDone = false;
  HWND nested = CreateMessageWindow([&](HWND self, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_TEST) nestedDone = true;
    return 0;
  });
  int destroyed = 0;
  HWND outer = CreateMessageWindow([&](HWND self, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_DESTROY) ++destroyed;
    if (m != WM_TEST) return 0;
    // Posted before the inner loop, which dispatches it and then ends on nestedDone, before the
    // handler destroys its own window.
    PostMessageW(nested, WM_TEST, 0, 0);
    MSG msg;
    while (!nestedDone && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(self);
    return 0;
  });
  PostMessageW(outer, WM_TEST, 0, 0);
  EXPECT_EQ(PumpMessagesUntilIdle(), 1u);  // the nested message went through the inner loop
  EXPECT_TRUE(nestedDone);
  // WM_DESTROY reaches the outer handler once, even though it is delivered from within that
  // handler's own dispatch.
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(IsWindow(outer));
  DestroyWindow(nested);
}

TEST(MessageQueue, EnumWindowsListsTopLevelWindowsOnly) {
  Recorder top;
  HWND child = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, top.hwnd);
  std::vector<HWND> found;
  EnumWindows(
      [](HWND hwnd, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  // Only the top-level window appears; its child is left out of the enumeration.
  EXPECT_NE(std::find(found.begin(), found.end(), top.hwnd), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), child), found.end());
  // Creation gives nullptr for a missing handler and for the parent handle given below.
  EXPECT_EQ(CreateMessageWindow(nullptr), nullptr);
  EXPECT_EQ(CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; },
                                reinterpret_cast<HWND>(std::uintptr_t{0x7fff0})),
            nullptr);
}

TEST(RegisteredMessages, SameNameSameIdInTheRegisteredRange) {
  UINT a = RegisterWindowMessageW(u"QV_TEST_RUNNING");
  UINT b = RegisterWindowMessageW(u"QV_TEST_OTHER");
  EXPECT_GE(a, kFirstRegisteredMessage);
  EXPECT_GE(b, kFirstRegisteredMessage);
  EXPECT_NE(a, b);
  // Names match regardless of ASCII case, and the id is shared with other threads.
  EXPECT_EQ(RegisterWindowMessageW(u"qv_test_running"), a);
  UINT fromThread = 0;
  std::thread([&] { fromThread = RegisterWindowMessageW(u"QV_TEST_RUNNING"); }).join();
  EXPECT_EQ(fromThread, a);
  // An empty name is refused with ERROR_INVALID_PARAMETER, and so is a null one.
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

}  // namespace
}  // namespace win
