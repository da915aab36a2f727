// What a user can do to a dialog, shared by both front ends. Each action
// checks what a real user would run into (a closed or disabled dialog, a
// missing, hidden, disabled or read-only control) and refuses with a reason
// instead of acting. An action first moves the focus to its control, so an
// edit that loses the focus hears about it (EN_KILLFOCUS) before the click.
//
// Controls are looked up in the dialog and in its visible child dialogs (the
// active page of a property sheet).
#pragma once

#include <string>

#include "ui/dialog.h"

namespace ui::input {

struct [[nodiscard]] Result {
  bool ok = true;
  std::string error;
  explicit operator bool() const { return ok; }
  static Result failure(std::string why) { return Result{false, std::move(why)}; }
};

// The control with `id` in the dialog or its visible children, or nullptr.
[[nodiscard]] Control* locate(Dialog& dialog, int id);
// The property sheet that is the dialog or is embedded in it, or nullptr.
[[nodiscard]] PropertySheet* findSheet(Dialog& dialog);

// Buttons: a push button sends BN_CLICKED; a check box flips, a radio button
// becomes the checked one of its group; both then send BN_CLICKED.
Result click(Dialog& dialog, int id);
// Replaces an edit's (or editable combo box's) text as if typed: cut to the
// edit's limit; EN_CHANGE / CBN_EDITCHANGE. NUL characters are dropped, as a
// text stops at its first NUL wherever the program stores it.
Result type(Dialog& dialog, int id, const std::u16string& text);
// Combo box: item `index`, CBN_SELCHANGE. List view: row `index` becomes the
// selected and focused row (a click on its label). Tree view: the index-th
// shown item (depth first, children of collapsed items not counted).
Result select(Dialog& dialog, int id, int index);
// Adds a row to the selection of a multiple-selection list view.
Result selectAlso(Dialog& dialog, int id, int row);
// Combo box item by its text (ASCII case ignored).
Result selectText(Dialog& dialog, int id, const std::u16string& item);
// A click on the state image of a list row or of the index-th shown tree item.
Result clickStateIcon(Dialog& dialog, int id, int index);
Result clickTreeStateIcon(Dialog& dialog, int id, TreeItem item);
// A key pressed in a list or tree view (virtual-key code or 'A'..'Z').
Result key(Dialog& dialog, int id, UINT key);
Result expand(Dialog& dialog, int id, int index, bool on = true);
Result focus(Dialog& dialog, int id);
// Enter presses the default button; Escape sends IDCANCEL; close is the
// window's close box (WM_CLOSE).
Result pressEnter(Dialog& dialog);
Result pressEscape(Dialog& dialog);
Result close(Dialog& dialog);
// A context-menu request from the keyboard while control `id` (0: the
// dialog) has the focus: WM_CONTEXTMENU with the dialog's window in wParam and
// the point (-1, -1) in lParam, as the platform sends for the menu key.
Result contextMenu(Dialog& dialog, int id);
// A command of the window's system menu (SC_CLOSE, SC_MINIMIZE, ...): WM_SYSCOMMAND.
Result systemCommand(Dialog& dialog, UINT command);
// The tab of a property sheet (the dialog itself or the one embedded in it).
Result selectPage(Dialog& dialog, int index);

// Items of a tree view as shown: depth first, skipping children of collapsed items.
[[nodiscard]] std::vector<TreeItem> shownTreeItems(const TreeView& tree);

}  // namespace ui::input
