// Windows, per-thread queues and the pump. The kernel lock of platform/win
// guards the window table and every queue, and waits go through the kernel
// condition and the installed clock: time-outs follow a test's manual clock,
// and a wait for messages could one day also wait for kernel objects.
// Handlers are always called unlocked.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "win/clock.h"
#include "win/handle.h"
#include "win/messages.h"

namespace win {
namespace {

struct ThreadQueue;

// A SendMessageW call from another thread, waiting for the owner's answer.
struct SentCall {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;  // woken when done
};

struct ThreadQueue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentCall>> sent;
  bool quitPosted = false;
  int quitCode = 0;
  bool alive = true;
};

struct WindowRecord {
  std::shared_ptr<WindowProc> proc;
  std::shared_ptr<ThreadQueue> owner;
  HWND parent = nullptr;
  bool destroying = false;
};

struct State {
  std::map<std::uintptr_t, WindowRecord> windows;  // ordered: creation order
  std::uintptr_t nextWindow = 0x10010;
};

// Leaked on purpose: threads may still end (and clean up their queues) while
// static objects are being destroyed at process exit.
State& state() {
  static State* s = new State;
  return *s;
}

std::uintptr_t key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }
HWND toHwnd(std::uintptr_t k) { return reinterpret_cast<HWND>(k); }

// Wakes every thread waiting for messages (and kernel objects) to look again.
void wakeWaiters() { KernelCondition().notify_all(); }

void completeCall(const std::shared_ptr<SentCall>& call, LRESULT result) {
  call->result = result;
  call->done = true;
  if (call->sender) wakeWaiters();
}

// Drops the windows a finished thread still owned and answers calls still
// waiting for it, so that no sender waits forever.
void retireQueue(const std::shared_ptr<ThreadQueue>& queue) {
  State& s = state();
  KernelLock guard = LockKernel();
  queue->alive = false;
  for (auto it = s.windows.begin(); it != s.windows.end();) {
    if (it->second.owner == queue) {
      it = s.windows.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& call : queue->sent) completeCall(call, 0);
  queue->sent.clear();
  queue->posted.clear();
}

struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) retireQueue(queue);
  }
};

thread_local QueueHolder tlsQueue;

// The calling thread's queue; call with the state lock held.
std::shared_ptr<ThreadQueue> currentQueueLocked() {
  if (!tlsQueue.queue) tlsQueue.queue = std::make_shared<ThreadQueue>();
  return tlsQueue.queue;
}

WindowRecord* findLocked(HWND hwnd) {
  auto it = state().windows.find(key(hwnd));
  if (it == state().windows.end()) return nullptr;
  return &it->second;
}

DWORD messageTime() { return static_cast<DWORD>(GetClock()->nowMs()); }

// Answers every call sent to this thread. Takes and gives back `lock`.
// Returns how many calls were answered.
std::size_t answerSentCalls(std::unique_lock<std::mutex>& lock, ThreadQueue& queue) {
  std::size_t answered = 0;
  while (!queue.sent.empty()) {
    auto call = queue.sent.front();
    queue.sent.pop_front();
    WindowRecord* window = findLocked(call->hwnd);
    if (window == nullptr) {
      completeCall(call, 0);
      continue;
    }
    auto proc = window->proc;
    lock.unlock();
    LRESULT result = (*proc)(call->hwnd, call->message, call->wParam, call->lParam);
    lock.lock();
    completeCall(call, result);
    ++answered;
  }
  return answered;
}

bool matches(const MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd != nullptr && msg.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

enum class Take { Message, Quit, Nothing };

// Takes (or, with remove false, copies) the first posted message that fits the
// filter, or WM_QUIT when nothing else fits. Lock held.
Take takePostedLocked(ThreadQueue& queue, MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
  auto it = std::find_if(queue.posted.begin(), queue.posted.end(),
                         [&](const MSG& m) { return matches(m, hwnd, filterMin, filterMax); });
  if (it != queue.posted.end()) {
    *out = *it;
    if (remove) queue.posted.erase(it);
    return Take::Message;
  }
  bool quitFits = (filterMin == 0 && filterMax == 0) || (WM_QUIT >= filterMin && WM_QUIT <= filterMax);
  if (queue.quitPosted && quitFits) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(queue.quitCode);
    out->time = messageTime();
    if (remove) queue.quitPosted = false;
    return Take::Quit;
  }
  return Take::Nothing;
}

bool hasWorkLocked(const ThreadQueue& queue) {
  return !queue.sent.empty() || !queue.posted.empty() || queue.quitPosted;
}

// A time-out taken from the clock installed when the wait starts.
struct Deadline {
  std::shared_ptr<Clock> clock = GetClock();
  std::optional<std::uint64_t> at;
};

Deadline deadlineAfter(DWORD timeoutMs) {
  Deadline d;
  if (timeoutMs != INFINITE) d.at = d.clock->nowMs() + timeoutMs;
  return d;
}

// Waits until woken or the deadline passes. Returns false once it has passed.
bool waitLocked(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
  if (deadline.at && deadline.clock->nowMs() >= *deadline.at) return false;
  deadline.clock->waitUntil(lock, KernelCondition(), deadline.at);
  return !deadline.at || deadline.clock->nowMs() < *deadline.at;
}

void sendDestroy(HWND hwnd, const std::shared_ptr<WindowProc>& proc) { (*proc)(hwnd, WM_DESTROY, 0, 0); }

}  // namespace

HWND CreateMessageWindow(WindowProc proc, HWND parent) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  State& s = state();
  KernelLock guard = LockKernel();
  auto queue = currentQueueLocked();
  if (parent != nullptr) {
    WindowRecord* p = findLocked(parent);
    if (p == nullptr || p->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (p->owner != queue) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  std::uintptr_t k = s.nextWindow;
  s.nextWindow += 4;
  s.windows.emplace(k, WindowRecord{std::make_shared<WindowProc>(std::move(proc)), queue, parent, false});
  return toHwnd(k);
}

BOOL DestroyWindow(HWND hwnd) {
  State& s = state();
  KernelLock lock = LockKernel();
  WindowRecord* window = findLocked(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (window->owner != currentQueueLocked()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (window->destroying) return TRUE;  // WM_DESTROY handler destroying itself again
  window->destroying = true;
  auto proc = window->proc;
  lock.unlock();
  sendDestroy(hwnd, proc);

  // Children go after the parent's WM_DESTROY, newest first.
  std::vector<HWND> children;
  lock.lock();
  for (auto& [k, record] : s.windows) {
    if (record.parent == hwnd) children.push_back(toHwnd(k));
  }
  lock.unlock();
  for (auto it = children.rbegin(); it != children.rend(); ++it) DestroyWindow(*it);

  lock.lock();
  window = findLocked(hwnd);
  if (window == nullptr) return TRUE;
  auto owner = window->owner;
  s.windows.erase(key(hwnd));
  std::erase_if(owner->posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  // Calls sent from other threads to this window get their 0 now.
  std::erase_if(owner->sent, [hwnd](const std::shared_ptr<SentCall>& call) {
    if (call->hwnd != hwnd) return false;
    completeCall(call, 0);
    return true;
  });
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  KernelLock guard = LockKernel();
  return findLocked(hwnd) != nullptr ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  KernelLock guard = LockKernel();
  WindowRecord* window = findLocked(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return window->parent;
}

BOOL IsWindowOwnedByCurrentThread(HWND hwnd) {
  KernelLock guard = LockKernel();
  WindowRecord* window = findLocked(hwnd);
  return window != nullptr && window->owner == tlsQueue.queue ? TRUE : FALSE;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> topLevel;
  {
    State& s = state();
    KernelLock guard = LockKernel();
    for (auto& [k, record] : s.windows) {
      if (record.parent == nullptr && !record.destroying) topLevel.push_back(toHwnd(k));
    }
  }
  for (HWND hwnd : topLevel) {
    if (!IsWindow(hwnd)) continue;
    if (!callback(hwnd, lParam)) break;
  }
  return TRUE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  KernelLock guard = LockKernel();
  std::shared_ptr<ThreadQueue> target;
  if (hwnd == nullptr) {
    target = currentQueueLocked();
  } else {
    WindowRecord* window = findLocked(hwnd);
    if (window == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    target = window->owner;
  }
  MSG msg;
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = messageTime();
  target->posted.push_back(msg);
  wakeWaiters();
  return TRUE;
}

namespace {

// The common path of SendMessageW and SendMessageTimeoutW. Returns nullopt on
// a bad window or a time-out (last error set).
std::optional<LRESULT> sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                   DWORD timeoutMs) {
  KernelLock lock = LockKernel();
  WindowRecord* window = findLocked(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return std::nullopt;
  }
  auto self = currentQueueLocked();
  if (window->owner == self) {
    auto proc = window->proc;
    lock.unlock();
    return (*proc)(hwnd, message, wParam, lParam);
  }
  auto call = std::make_shared<SentCall>();
  call->hwnd = hwnd;
  call->message = message;
  call->wParam = wParam;
  call->lParam = lParam;
  call->sender = self;
  window->owner->sent.push_back(call);
  wakeWaiters();

  auto deadline = deadlineAfter(timeoutMs);
  while (!call->done) {
    if ((flags & SMTO_BLOCK) == 0 && !self->sent.empty()) {
      answerSentCalls(lock, *self);
      continue;
    }
    if (!waitLocked(lock, deadline) && !call->done) {
      call->sender.reset();  // the owner may still answer; nobody listens
      SetLastError(ERROR_TIMEOUT);
      return std::nullopt;
    }
  }
  return call->result;
}

}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return sendMessage(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE).value_or(0);
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
  auto answer = sendMessage(hwnd, message, wParam, lParam, flags, timeoutMs);
  if (!answer) return 0;
  if (result != nullptr) *result = static_cast<DWORD_PTR>(*answer);
  return 1;
}

namespace {

// GetMessageW and PeekMessageW: answer sent calls, then look at posted
// messages; wait when `wait` is set.
BOOL fetchMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove, bool wait) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  KernelLock lock = LockKernel();
  auto self = currentQueueLocked();
  if (hwnd != nullptr) {
    WindowRecord* window = findLocked(hwnd);
    if (window == nullptr || window->owner != self) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
  }
  for (;;) {
    answerSentCalls(lock, *self);
    switch (takePostedLocked(*self, msg, hwnd, filterMin, filterMax, remove)) {
      case Take::Message:
        return TRUE;
      case Take::Quit:
        return wait ? FALSE : TRUE;
      case Take::Nothing:
        break;
    }
    if (!wait) return FALSE;
    if (hwnd != nullptr && findLocked(hwnd) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    GetClock()->waitUntil(lock, KernelCondition(), std::nullopt);
  }
}

}  // namespace

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  return fetchMessage(msg, hwnd, filterMin, filterMax, true, true);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  BOOL got = fetchMessage(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false);
  return got == TRUE ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  std::shared_ptr<WindowProc> proc;
  {
    KernelLock guard = LockKernel();
    WindowRecord* window = findLocked(msg->hwnd);
    if (window == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    proc = window->proc;
  }
  return (*proc)(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  KernelLock guard = LockKernel();
  auto self = currentQueueLocked();
  self->quitPosted = true;
  self->quitCode = exitCode;
  wakeWaiters();
}

BOOL WaitMessage() { return WaitForQueuedMessage(INFINITE); }

std::size_t PumpMessagesUntilIdle() {
  std::size_t handled = 0;
  KernelLock lock = LockKernel();
  auto self = currentQueueLocked();
  for (;;) {
    handled += answerSentCalls(lock, *self);
    if (self->posted.empty()) return handled;
    MSG msg = self->posted.front();
    self->posted.pop_front();
    lock.unlock();
    DispatchMessageW(&msg);
    ++handled;
    lock.lock();
  }
}

BOOL WaitForQueuedMessage(DWORD timeoutMs) {
  KernelLock lock = LockKernel();
  auto self = currentQueueLocked();
  auto deadline = deadlineAfter(timeoutMs);
  while (!hasWorkLocked(*self)) {
    if (!waitLocked(lock, deadline)) return hasWorkLocked(*self) ? TRUE : FALSE;
  }
  return TRUE;
}

BOOL PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  auto deadline = deadlineAfter(timeoutMs);
  for (;;) {
    PumpMessagesUntilIdle();
    if (done()) return TRUE;
    KernelLock lock = LockKernel();
    auto self = currentQueueLocked();
    if (self->quitPosted && self->sent.empty() && self->posted.empty()) return FALSE;
    while (!hasWorkLocked(*self)) {
      if (!waitLocked(lock, deadline)) {
        if (!hasWorkLocked(*self)) {
          lock.unlock();
          return done() ? TRUE : FALSE;
        }
      }
    }
  }
}

}  // namespace win
