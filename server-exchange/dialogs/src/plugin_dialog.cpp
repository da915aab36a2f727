/*
 * Runs a dialog's own message loop and handles the context-menu, system-command and menu-init
 * messages that subclasses pass on. runModalLoop and postOwnQuit share _looping and _quitPosted. A
 * window destroyed while the loop runs posts one quit, which the loop takes as its own; any other
 * quit is handed on to outer loops. The keyboard flag decides the system menu's default item at
 * the next WM_INITMENU, which clears it.
 */
#include "qvexch/plugin_dialog.h"

#include <algorithm>

#include "ui/constants.h"
#include "ui/front_end.h"
#include "ui/messages.h"
#include "ui/services.h"

namespace qvexch {

namespace {

constexpr win::UINT kNullMessage = 0x0000;  // WM_NULL
// Where a keyboard context menu opens: inside the fixed frame, below the caption.
constexpr int kFixedFrameWidth = 3;
constexpr int kFixedFrameHeight = 3;
constexpr int kCaptionHeight = 19;

// Sign-extends the 16-bit halves, so positions left of or above the primary monitor stay negative
// and a keyboard request's -1 survives.
int signedLow(win::LPARAM value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}
int signedHigh(win::LPARAM value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((value >> 16) & 0xFFFF));
}

}  // namespace

std::unique_ptr<ui::Menu> DIALOG::getContextMenu(win::HWND, win::POINT*) { return nullptr; }

bool DIALOG::preTranslateMessage(win::MSG*) { return false; }

const char16_t* DIALOG::loadString(win::HMODULE module, win::UINT id) {
  return _strings.loadStringW(module, id);
}

// Posts at most one quit per run of the loop.
void DIALOG::postOwnQuit() {
  if (!_looping || _quitPosted) return;
  _quitPosted = true;
  ui::postQuitMessage(0);
}

// Queued messages are drained before the loop waits. When the window is gone but its quit is
// already posted, the loop keeps peeking until that quit arrives.
bool DIALOG::runModalLoop() {
  _looping = true;
  _quitPosted = false;
  bool result = false;
  for (;;) {
    win::MSG msg;
    if (ui::peekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      if (msg.message == win::WM_QUIT) {
        if (_quitPosted) {
          result = msg.wParam == 0;
        } else {
          ui::postQuitMessage(static_cast<int>(msg.wParam));  // not ours: for the loops further out
        }
        break;
      }
      if (!preTranslateMessage(&msg) && !isDialogMessage(&msg)) {
        ui::translateMessage(&msg);
        ui::dispatchMessage(&msg);
      }
      continue;
    }
    // Nothing queued: the front end waits for the user (or a script acts).
    if (isOpen()) {
      ui::frontEnd().waitForInput(*this);
    } else if (!_quitPosted) {
      break;  // gone without its quit: nothing more will come
    }
  }
  _looping = false;
  return result;
}

bool DIALOG::handleCommonMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  switch (message) {
    case win::WM_CONTEXTMENU: {
      win::POINT at{signedLow(lParam), signedHigh(lParam)};
      std::unique_ptr<ui::Menu> own = getContextMenu(reinterpret_cast<win::HWND>(wParam), &at);
      // No own menu and a negative point mean a keyboard request. The system menu then opens below
      // the caption, 3 - 1 + 19 = 21 units under the window's top and 3 in from its left.
      if (own == nullptr && (at.x < 0 || at.y < 0)) {
        const win::RECT r = rect();
        at = win::POINT{r.left + kFixedFrameWidth, r.top + kFixedFrameHeight - 1 + kCaptionHeight};
        _menuFromKeyboard = true;
      }
      at.x = std::max<win::LONG>(at.x, 0);
      at.y = std::max<win::LONG>(at.y, 0);
      // An empty own menu is consumed without showing anything.
      if (own != nullptr && own->empty()) return true;
      setForeground();
      std::optional<win::UINT> chosen;
      if (own != nullptr) {
        chosen = ui::trackPopupMenu(*own, hwnd(), at);
      } else {
        // Refreshes the system menu's items through the WM_INITMENU case below before it opens.
        ui::sendMessage(hwnd(), win::WM_INITMENU, 0, 0);
        chosen = ui::trackPopupMenu(systemMenu(), hwnd(), at);
      }
      ui::postMessage(hwnd(), kNullMessage, 0, 0);
      // A choice from an own menu goes back as WM_COMMAND and a system-menu choice as
      // WM_SYSCOMMAND. The null message queued first stays ahead of it.
      if (chosen) ui::postMessage(hwnd(), own != nullptr ? win::WM_COMMAND : win::WM_SYSCOMMAND, *chosen, 0);
      return true;
    }
    case win::WM_SYSCOMMAND: {
      // The low four bits of a system command are masked off before comparing.
      const win::UINT command = static_cast<win::UINT>(wParam & 0xFFF0);
      if (command == ui::SC_KEYMENU || command == ui::SC_MOUSEMENU) _menuFromKeyboard = true;
      return false;
    }
    case win::WM_INITMENU: {
      ui::Menu& menu = systemMenu();
      if (hasMinimizeBox()) {
        const bool minimized = isMinimized();
        menu.enableItem(ui::SC_RESTORE, minimized);
        menu.enableItem(ui::SC_MOVE, !minimized);
        menu.enableItem(ui::SC_MINIMIZE, !minimized);
        menu.setDefaultItem(minimized ? ui::SC_RESTORE : 0);
      } else {
        menu.setDefaultItem(_menuFromKeyboard ? ui::SC_CLOSE : 0);
      }
      // Cleared so that a keyboard opening sets the default only once.
      _menuFromKeyboard = false;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace qvexch
