// The controls of a dialog. Controls are plain objects owned by their dialog
// (not windows of their own); they tell the dialog about changes the way the
// controls of the original platform do: WM_COMMAND with a notification code
// for buttons, edits and combo boxes, WM_NOTIFY with a Notification for list
// and tree views.
//
// Program changes notify only where the platform did: setting an edit's text
// sends EN_CHANGE (when the text really changes); setting a check state or a
// selection sends nothing. User actions (ui/user_input.h) notify always.
//
// Thread rule: only the thread that owns the dialog's window may touch its
// controls; other threads post messages to the dialog. Debug builds stop the
// program at the first call from another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/constants.h"
#include "ui/dialog_template.h"
#include "win/messages.h"

namespace ui {

class Dialog;

// WM_NOTIFY payload (lParam points at it; wParam is the control id).
enum class NotifyCode {
  Click,        // NM_CLICK: a row or tree item was clicked (see hit)
  KeyDown,      // LVN_KEYDOWN / TVN_KEYDOWN: key in `key`
  GetDispInfo,  // LVN_GETDISPINFO: fill `text` (and `image`) for a virtual row
  ItemChanged,  // LVN_ITEMCHANGED: the user changed the selection to `row`
  SelChanged,   // TVN_SELCHANGED: the user selected `item`
  FindItem,     // LVN_ODFINDITEM: a virtual list wants a row by its text
};

enum class HitArea { Nowhere, StateIcon, Icon, Label };

using TreeItem = std::uint32_t;
inline constexpr TreeItem kTreeRoot = 0;  // the invisible root: parent of top-level items

struct Notification {
  int controlId = 0;
  NotifyCode code = NotifyCode::Click;
  int row = -1;       // list views
  int column = 0;     // GetDispInfo: the column asked for
  TreeItem item = 0;  // tree views
  HitArea hit = HitArea::Nowhere;
  UINT key = 0;  // KeyDown: virtual-key code
  // GetDispInfo answers.
  std::u16string text;
  int image = -1;
  bool storeText = false;  // keep the text in the row so it is not asked again
  // Handlers set this to answer; WM_NOTIFY returns it.
  win::LRESULT result = 0;
};

class Control {
 public:
  Control(Dialog& dialog, const ControlTemplate& t);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control() = default;

  [[nodiscard]] int id() const { return _id; }
  [[nodiscard]] ControlKind kind() const { return _kind; }
  [[nodiscard]] Dialog& dialog() const { return _dialog; }
  [[nodiscard]] std::uint32_t style() const { return _style; }
  [[nodiscard]] bool hasStyle(std::uint32_t flag) const { return (_style & flag) != 0; }

  [[nodiscard]] virtual std::u16string text() const;
  virtual void setText(std::u16string text);
  [[nodiscard]] bool isEnabled() const { return _enabled; }
  void enable(bool on);
  [[nodiscard]] bool isVisible() const { return _visible; }
  void show(bool on);
  [[nodiscard]] bool isReadOnly() const { return hasStyle(Style::ReadOnly); }
  void setReadOnly(bool on);
  [[nodiscard]] win::RECT rect() const { return _rect; }
  void setRect(win::RECT rect);
  [[nodiscard]] bool hasFocus() const;
  // Static texts, group boxes, lines, pictures and progress bars never take the focus.
  [[nodiscard]] bool canTakeFocus() const;

 protected:
  // Aborts (debug builds) when called off the owner thread.
  void checkThread() const;
  // Tells the dialog (WM_COMMAND) and the front end.
  void notifyCommand(UINT code);
  win::LRESULT notify(Notification& n);
  // Something visible changed: lets the front end redraw.
  void changed();

  Dialog& _dialog;
  int _id;
  ControlKind _kind;
  std::uint32_t _style;
  std::u16string _text;
  bool _enabled;
  bool _visible;
  win::RECT _rect;
};

// Push buttons, bitmap buttons, check boxes and radio buttons.
class Button : public Control {
 public:
  using Control::Control;
  [[nodiscard]] int checkState() const { return _check; }
  [[nodiscard]] bool isChecked() const { return _check == BST_CHECKED; }
  void setCheck(int state);
  void setChecked(bool on) { setCheck(on ? BST_CHECKED : BST_UNCHECKED); }
  // Bitmap buttons keep their bitmap resource ids (normal, pressed, ...).
  void setBitmaps(std::vector<int> ids);
  [[nodiscard]] const std::vector<int>& bitmaps() const { return _bitmaps; }

 private:
  int _check = BST_UNCHECKED;
  std::vector<int> _bitmaps;
};

class Edit : public Control {
 public:
  using Control::Control;
  // Sends EN_CHANGE when the text changes.
  void setText(std::u16string text) override;
  // Most characters the user may type (UTF-16 units); 0: no limit. Program
  // changes are not cut, as on the original platform.
  void setLimit(std::size_t units);
  [[nodiscard]] std::size_t limit() const { return _limit; }
  [[nodiscard]] bool isMultiLine() const { return hasStyle(Style::MultiLine); }
  [[nodiscard]] bool isPassword() const { return hasStyle(Style::Password); }

 private:
  std::size_t _limit = 0;
};

class ComboBox : public Control {
 public:
  using Control::Control;
  // Text of the selection (drop list) or of the edit field (editable).
  [[nodiscard]] std::u16string text() const override;
  void setText(std::u16string text) override;
  int addString(std::u16string item);
  int insertString(int index, std::u16string item);  // -1 appends
  bool deleteString(int index);
  void resetContent();
  [[nodiscard]] int count() const { return static_cast<int>(_items.size()); }
  [[nodiscard]] std::u16string itemText(int index) const;
  void setItemData(int index, std::uintptr_t data);
  [[nodiscard]] std::uintptr_t itemData(int index) const;
  [[nodiscard]] int curSel() const { return _selection; }
  // -1 clears the selection; an index out of range clears it and answers false.
  bool setCurSel(int index);
  // First item equal to the text without regard to ASCII case, from `after`+1; -1 when none.
  [[nodiscard]] int findStringExact(const std::u16string& item, int after = -1) const;

 private:
  struct Item {
    std::u16string text;
    std::uintptr_t data = 0;
  };
  std::vector<Item> _items;
  int _selection = -1;
};

class ListView : public Control {
 public:
  ListView(Dialog& dialog, const ControlTemplate& t);

  int insertColumn(int index, std::u16string title, int width);
  [[nodiscard]] int columnCount() const { return static_cast<int>(_columns.size()); }
  [[nodiscard]] std::u16string columnTitle(int index) const;
  [[nodiscard]] int columnWidth(int index) const;
  void setColumnWidth(int index, int width);

  // Inserts a row at `row` (or at the end when row is beyond it); returns its index.
  int insertItem(int row, std::u16string text, int image = -1);
  bool deleteItem(int row);
  void deleteAllItems();
  [[nodiscard]] int itemCount() const { return static_cast<int>(_rows.size()); }
  bool setItemText(int row, int column, std::u16string text);
  // Virtual rows ask the dialog (GetDispInfo) for text they do not hold.
  [[nodiscard]] std::u16string itemText(int row, int column = 0);
  [[nodiscard]] int itemImage(int row);
  bool setItemImage(int row, int image);
  bool setItemData(int row, std::uintptr_t data);
  [[nodiscard]] std::uintptr_t itemData(int row) const;
  // State images: 0 none, 1 unchecked, 2 checked (as the check-box lists use them).
  bool setStateImage(int row, int image);
  [[nodiscard]] int stateImage(int row) const;

  // Virtual rows (Style::OwnerData): `count` rows without text of their own.
  void setVirtualItemCount(int count);

  bool select(int row, bool on = true);  // single selection drops the others
  [[nodiscard]] bool isSelected(int row) const;
  [[nodiscard]] std::vector<int> selectedRows() const;
  [[nodiscard]] int firstSelected() const;  // -1 when none
  [[nodiscard]] int focusedRow() const { return _focused; }
  void setFocusedRow(int row);

  // Scrolling: rows have a fixed height; the view shows the rows that fit.
  [[nodiscard]] int rowHeight() const { return kRowHeight; }
  [[nodiscard]] int visibleRowCount() const;
  [[nodiscard]] int topIndex() const { return _top; }
  [[nodiscard]] win::RECT itemRect(int row) const;
  void ensureVisible(int row);
  void scroll(int dyPixels);

  // Type-ahead on typed characters (off with Style::NoTypeAhead or here).
  void setTypeAhead(bool on) { _typeAhead = on; }
  [[nodiscard]] bool typeAhead() const { return _typeAhead; }

  // The user's actions (driven by the front ends through ui/user_input.h).
  void userClick(int row, HitArea hit);
  void userKey(UINT key);

  static constexpr int kRowHeight = 16;

 private:
  struct Row {
    std::vector<std::optional<std::u16string>> texts;
    int image = -1;
    int stateImage = 0;
    std::uintptr_t data = 0;
    bool selected = false;
  };
  struct Column {
    std::u16string title;
    int width = 0;
  };
  [[nodiscard]] bool valid(int row) const { return row >= 0 && row < itemCount(); }
  void askDispInfo(int row, int column);
  void clampTop();

  std::vector<Column> _columns;
  std::vector<Row> _rows;
  int _focused = -1;
  int _top = 0;
  bool _typeAhead = true;
  std::u16string _lastDispText;
};

class TreeView : public Control {
 public:
  using Control::Control;
  // Inserts as the last child of `parent` (kTreeRoot for a top-level item);
  // 0 when the parent does not exist.
  TreeItem insertItem(TreeItem parent, std::u16string text, std::uintptr_t data = 0, int stateImage = 0);
  void deleteAllItems();
  [[nodiscard]] int itemCount() const { return static_cast<int>(_items.size()); }
  [[nodiscard]] bool exists(TreeItem item) const;
  [[nodiscard]] std::u16string itemText(TreeItem item) const;
  [[nodiscard]] std::uintptr_t itemData(TreeItem item) const;
  [[nodiscard]] int stateImage(TreeItem item) const;
  bool setStateImage(TreeItem item, int image);
  [[nodiscard]] TreeItem parent(TreeItem item) const;
  [[nodiscard]] TreeItem firstChild(TreeItem item) const;  // kTreeRoot: first top-level item
  [[nodiscard]] TreeItem nextSibling(TreeItem item) const;
  bool expand(TreeItem item, bool on = true);
  [[nodiscard]] bool isExpanded(TreeItem item) const;
  [[nodiscard]] TreeItem selectedItem() const { return _selected; }
  bool selectItem(TreeItem item);
  // Every item in tree order (depth first, parents before children).
  [[nodiscard]] std::vector<TreeItem> depthFirst() const;
  // Depth of an item (top-level items 0).
  [[nodiscard]] int depth(TreeItem item) const;

  void userClick(TreeItem item, HitArea hit);
  void userKey(UINT key);

 private:
  struct Item {
    TreeItem handle = 0;
    TreeItem parent = kTreeRoot;
    std::u16string text;
    std::uintptr_t data = 0;
    int stateImage = 0;
    bool expanded = false;
  };
  [[nodiscard]] const Item* find(TreeItem item) const;
  Item* find(TreeItem item);
  std::vector<Item> _items;  // insertion order; children follow their parent's order of insertion
  TreeItem _next = 1;
  TreeItem _selected = 0;
};

class ProgressBar : public Control {
 public:
  using Control::Control;
  void setRange(int low, int high);
  [[nodiscard]] int low() const { return _low; }
  [[nodiscard]] int high() const { return _high; }
  // Clamped to the range; returns the previous position.
  int setPos(int pos);
  [[nodiscard]] int pos() const { return _pos; }
  void setStep(int step) { _step = step; }
  // Advances by the step; past the upper end it starts again at the lower end.
  int stepIt();
  // Position as a share of the range, 0..100.
  [[nodiscard]] int percent() const;

 private:
  int _low = 0;
  int _high = 100;
  int _pos = 0;
  int _step = 10;
};

class Picture : public Control {
 public:
  using Control::Control;
  // A picture resource (icon or GIF) by id; `animated` starts its animation.
  void setImage(int resourceId, bool animated = false);
  [[nodiscard]] int imageId() const { return _imageId; }
  [[nodiscard]] bool isAnimated() const { return _animated; }

 private:
  int _imageId = 0;
  bool _animated = false;
};

}  // namespace ui
