// The base of the Exchange plug-in's own dialogs: they run modelessly in a
// message loop of their own (the plug-in is a module of the host's
// process, and its dialogs reach the host's front end through the shared
// toolkit), and share the handling of context menus, the system menu and
// the keyboard menu flag.
#pragma once

#include <memory>
#include <optional>

#include "kvn/string_ring.h"
#include "ui/dialog.h"
#include "ui/menu.h"

namespace qvexch {

class DIALOG : public ui::Dialog {
 public:
  explicit DIALOG(ui::DialogTemplate dialogTemplate)
      : ui::Dialog(std::move(dialogTemplate)), _strings(1024) {}

  // The menu for a context-menu request (none: the window's system menu).
  virtual std::unique_ptr<ui::Menu> getContextMenu(win::HWND focus, win::POINT* point);
  // True when the message was consumed before dispatch.
  virtual bool preTranslateMessage(win::MSG* message);
  virtual bool isDialogMessage(win::MSG* message) = 0;

  // The locale string `id` of `module` (valid until a later load reuses its slot).
  const char16_t* loadString(win::HMODULE module, win::UINT id);

  // Runs the thread's messages until the dialog's own quit message, which
  // it consumes. True when that quit came with exit code 0. A quit posted
  // by someone else ends the loop with false and is posted again for the
  // loops further out.
  bool runModalLoop();

  // Context menu, keyboard-menu flag and system-menu state; true when handled.
  bool handleCommonMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

  [[nodiscard]] bool menuFromKeyboard() const { return _menuFromKeyboard; }

 protected:
  // The window's destruction: ends runModalLoop when it is running. A
  // window destroyed outside the loop posts nothing, so the caller's own
  // loop never sees a quit that is not meant for it.
  void postOwnQuit();
  // Whether the window has a minimise box (the system menu then follows
  // the minimised state).
  [[nodiscard]] virtual bool hasMinimizeBox() const { return false; }

 private:
  kvn::LocaleStrings _strings;
  bool _menuFromKeyboard = false;
  bool _looping = false;
  bool _quitPosted = false;
};

}  // namespace qvexch
