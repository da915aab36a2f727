// Windows and their message queues.
//
// A window is an opaque HWND owned by the thread that created it, with one
// handler (its window procedure). Every thread that owns windows, sends or
// waits for messages has a queue of its own:
//  - PostMessageW may be called from any thread; the message waits in the
//    owner thread's queue until that thread's pump (GetMessageW/PeekMessageW
//    + DispatchMessageW) hands it to the handler.
//  - SendMessageW calls the handler directly when the caller owns the window.
//    From another thread it queues the call for the owner and waits for the
//    result; while waiting, the sender still answers messages sent to its own
//    windows, so two threads sending to each other do not deadlock. A sent
//    call whose window is destroyed, or whose owner thread ends, returns 0.
//  - Handlers never run under an internal lock: they may post, send, create
//    and destroy windows and run nested message loops.
//
// HWND values are never reused, so a stale handle is reported as invalid
// (ERROR_INVALID_WINDOW_HANDLE) instead of reaching another window.
#pragma once

#include <cstddef>
#include <functional>

#include "win/error.h"
#include "win/types.h"

// Never dereferenced: an HWND is a number dressed as a pointer.
struct win::HWND__ {
  int unused;
};

namespace win {

using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// Messages beyond those in types.h that the system sends or handles.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_INITMENU = 0x0116;

// First and last id RegisterWindowMessageW hands out.
inline constexpr UINT kFirstRegisteredMessage = 0xC000;
inline constexpr UINT kLastRegisteredMessage = 0xFFFF;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt{};
};

// PeekMessageW options.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// SendMessageTimeoutW options. SMTO_BLOCK: do not answer messages sent to the
// caller while waiting. SMTO_ABORTIFHUNG is accepted; every owner here either
// answers or times out.
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

using WindowProc = std::function<LRESULT(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)>;

// For handlers written as classes; wrap with WindowProcFor.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual LRESULT handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};
// The handler must outlive the window.
inline WindowProc WindowProcFor(WindowHandler& handler) {
  return [&handler](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return handler.handleMessage(hwnd, message, wParam, lParam);
  };
}

// Creates a window owned by the calling thread. A child window is destroyed
// with its parent; the parent must belong to the same thread. Returns nullptr
// (ERROR_INVALID_PARAMETER / ERROR_INVALID_WINDOW_HANDLE) for an empty
// handler or a bad parent.
[[nodiscard]] HWND CreateMessageWindow(WindowProc proc, HWND parent = nullptr);

// Sends WM_DESTROY, destroys the children, then drops the window: its posted
// messages are discarded and calls still waiting in SendMessageW return 0.
// Only the owner thread may destroy a window (ERROR_ACCESS_DENIED otherwise).
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
// True when the calling thread owns the window (the thread rule of the UI).
BOOL IsWindowOwnedByCurrentThread(HWND hwnd);
// Calls `callback` for each top-level window of the process until it returns
// FALSE. Windows created or destroyed by the callback do not disturb the walk.
using WNDENUMPROC = BOOL (*)(HWND hwnd, LPARAM lParam);
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam);

// Posts to the window's owner thread. hwnd == nullptr posts a thread message
// to the calling thread. FALSE with ERROR_INVALID_WINDOW_HANDLE for a window
// that does not exist (any more).
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Like SendMessageW with a time-out in milliseconds. Returns non-zero and the
// handler's answer in *result on success; 0 with ERROR_TIMEOUT when the owner
// did not answer in time (the call is still delivered later, its answer is
// dropped) or ERROR_INVALID_WINDOW_HANDLE.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result);

// hwnd == nullptr takes messages of any window of the thread and thread
// messages; a window takes only its own. min == max == 0 takes every message.
// Returns FALSE when WM_QUIT is taken, -1 for a bad window, TRUE otherwise.
// Messages sent from other threads are answered while looking.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// WM_QUIT is handed out once the thread's other posted messages are taken.
void PostQuitMessage(int exitCode);
// Blocks until the calling thread's queue holds a message.
BOOL WaitMessage();

// Same name (compared without regard to ASCII case) gives the same id, in
// kFirstRegisteredMessage..kLastRegisteredMessage. 0 with
// ERROR_INVALID_PARAMETER for an empty name, ERROR_NOT_ENOUGH_MEMORY when the
// range is used up.
UINT RegisterWindowMessageW(const WCHAR* name);

// For tests and front ends that drive a thread's queue directly.
// Answers sent calls and dispatches posted messages of the calling thread until
// none is left; stops before WM_QUIT, which stays queued. Returns how many
// messages were handled.
std::size_t PumpMessagesUntilIdle();
// Waits up to timeoutMs (INFINITE: no limit) for the calling thread's queue to
// hold a message; the message stays queued. TRUE when one is there.
BOOL WaitForQueuedMessage(DWORD timeoutMs);
// Pumps (dispatching as above) until `done` returns true or timeoutMs passes.
// `done` is checked after each round of messages, so the state it reads must
// change through a message (post one to wake the pump). TRUE when `done`
// became true. WM_QUIT stays queued and ends the wait.
BOOL PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs);

}  // namespace win
