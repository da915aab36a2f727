// Context and system menus: a list of commands shown at a point, of which the
// user picks one or none (through the installed MenuService).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace ui {

struct MenuItem {
  win::UINT id = 0;
  std::u16string text;
  bool enabled = true;
  bool separator = false;
};

class Menu {
 public:
  Menu& add(win::UINT id, std::u16string text, bool enabled = true);
  Menu& addSeparator();
  [[nodiscard]] const std::vector<MenuItem>& items() const { return _items; }
  [[nodiscard]] int itemCount() const { return static_cast<int>(_items.size()); }
  [[nodiscard]] bool empty() const { return _items.empty(); }
  // false when no item has the id.
  bool enableItem(win::UINT id, bool enabled);
  [[nodiscard]] bool isEnabled(win::UINT id) const;
  [[nodiscard]] bool contains(win::UINT id) const;
  // 0 for no default item.
  void setDefaultItem(win::UINT id) { _default = id; }
  [[nodiscard]] win::UINT defaultItem() const { return _default; }

  // The menu every dialog window starts with: Restore, Move, Minimize, Close.
  static Menu systemMenu();

 private:
  std::vector<MenuItem> _items;
  win::UINT _default = 0;
};

// Shows `menu` for `owner` at `at` and returns the chosen command (only enabled
// items can be chosen), or nothing.
std::optional<win::UINT> trackPopupMenu(const Menu& menu, win::HWND owner, win::POINT at);

}  // namespace ui
