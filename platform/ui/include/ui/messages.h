// The calling thread's message queue, reached through the toolkit. A module
// that carries its own copy of the platform layer (a plug-in) but shows its
// windows through the host's toolkit (the toolkit's symbols are shared
// across modules) uses these for its own message loops and for messages to
// its dialogs, so that they run on the host's queue and reach the host's
// windows. Same meaning as the win:: calls of the same names.
#pragma once

#include "win/messages.h"

namespace ui {

win::BOOL peekMessage(win::MSG* msg, win::HWND hwnd, win::UINT filterMin, win::UINT filterMax,
                      win::UINT removeFlags);
win::BOOL translateMessage(const win::MSG* msg);
win::LRESULT dispatchMessage(const win::MSG* msg);
void postQuitMessage(int exitCode);
win::BOOL postMessage(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
win::LRESULT sendMessage(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

}  // namespace ui
