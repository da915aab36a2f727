// The control models. Every mutator checks the thread rule and tells the
// front end that something visible changed.
#include "ui/controls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ui/dialog.h"
#include "ui/front_end.h"

namespace ui {
namespace {

// Only the ASCII letters a to z are raised to upper case; every other code unit, including
// non-ASCII letters, passes through unchanged, so u'é' and u'É' still differ.
char16_t foldAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The sizes must match before any units are compared, so u"Ok" equals u"OK" but u"OK " does not.
bool equalsIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return foldAscii(x) == foldAscii(y);
         });
}

// The first prefix.size() units are copied and compared whole; an empty prefix matches any text.
bool startsWithIgnoringAsciiCase(const std::u16string& text, const std::u16string& prefix) {
  return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Gives the short lowercase name for each kind; a value outside the listed cases falls through to
// "control".
const char* kindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Static:
      return "static";
    case ControlKind::Picture:
      return "picture";
    case ControlKind::GroupBox:
      return "group";
    case ControlKind::Line:
      return "line";
    case ControlKind::Button:
      return "button";
    case ControlKind::BitmapButton:
      return "bitmap-button";
    case ControlKind::CheckBox:
      return "check";
    case ControlKind::RadioButton:
      return "radio";
    case ControlKind::Edit:
      return "edit";
    case ControlKind::ComboBox:
      return "combo";
    case ControlKind::ListView:
      return "list";
    case ControlKind::TreeView:
      return "tree";
    case ControlKind::ProgressBar:
      return "progress";
  }
  return "control";
}

// ---------------------------------------------------------------- Control

Control::Control(Dialog& dialog, const ControlTemplate& t)
    : _dialog(dialog),
      _id(t.id),
      _kind(t.kind),
      _style(t.style),
      _text(t.text),
      _enabled((t.style & Style::Disabled) == 0),
      _visible((t.style & Style::Hidden) == 0),
      _rect(t.rect) {}

std::u16string Control::text() const { return _text; }

// Unchanged text returns before changed(), so setting the same text again announces nothing; this
// base version sends no command to the dialog.
void Control::setText(std::u16string text) {
  checkThread();
  if (_text == text) return;
  _text = std::move(text);
  changed();
}

void Control::enable(bool on) {
  checkThread();
  if (_enabled == on) return;
  _enabled = on;
  changed();
}

void Control::show(bool on) {
  checkThread();
  if (_visible == on) return;
  _visible = on;
  changed();
}

// Unlike enable and show, the change is announced even when the read-only bit already had the
// asked value.
void Control::setReadOnly(bool on) {
  checkThread();
  _style = on ? (_style | Style::ReadOnly) : (_style & ~Style::ReadOnly);
  changed();
}

// The rectangle is stored without announcing a change; ListView reads it again on each call, so
// its visible row count and item rectangles follow the new size.
void Control::setRect(win::RECT rect) {
  checkThread();
  _rect = rect;
}

// Focus is decided by id alone, so two controls sharing an id would both report it.
bool Control::hasFocus() const { return _dialog.focusId() == _id; }

// Display-only kinds refuse focus; every other kind, including buttons, edits and lists, accepts
// it.
bool Control::canTakeFocus() const {
  switch (_kind) {
    case ControlKind::Static:
    case ControlKind::Picture:
    case ControlKind::GroupBox:
    case ControlKind::Line:
    case ControlKind::ProgressBar:
      return false;
    default:
      return true;
  }
}

// Checked only in builds without NDEBUG. Before the dialog has a window (hwnd null) any thread
// passes; afterwards a call from a thread not owning the window aborts.
void Control::checkThread() const {
#ifndef NDEBUG
  win::HWND hwnd = _dialog.hwnd();
  if (hwnd != nullptr && !win::IsWindowOwnedByCurrentThread(hwnd)) {
    std::fprintf(stderr,
                 "ui: control %d of dialog %d touched from a thread that does not own the dialog; "
                 "post a message to the dialog instead\n",
                 _id, _dialog.templateId());
    std::abort();
  }
#endif
}

// Commands are dropped while the dialog is not open, so mutators may run before the window exists
// without reaching any handler.
void Control::notifyCommand(UINT code) {
  if (_dialog.isOpen()) _dialog.sendCommand(_id, code);
}

// The control id is written into n even when nothing is sent. SendMessageW runs the handler before
// returning, so the handler may already have changed this control when the call returns; closed
// dialogs give 0.
win::LRESULT Control::notify(Notification& n) {
  n.controlId = _id;
  if (!_dialog.isOpen()) return 0;
  return win::SendMessageW(_dialog.hwnd(), win::WM_NOTIFY, static_cast<win::WPARAM>(_id),
                           reinterpret_cast<win::LPARAM>(&n));
}

void Control::changed() { _dialog.announceChange(this); }

// ---------------------------------------------------------------- Button

void Button::setCheck(int state) {
  // Setting the state it already has announces nothing.
  checkThread();
  if (_check == state) return;
  _check = state;
  changed();
}

// The list is replaced whole and the change is always announced.
void Button::setBitmaps(std::vector<int> ids) {
  checkThread();
  _bitmaps = std::move(ids);
  changed();
}

// ---------------------------------------------------------------- Edit

void Edit::setText(std::u16string text) {
  checkThread();
  if (_text == text) return;
  _text = std::move(text);
  changed();
  // EN_CHANGE goes out after the text is stored, so the handler reads the new value; a handler
  // that sets the same text again stops at the equality check above.
  notifyCommand(EN_CHANGE);
}

void Edit::setLimit(std::size_t units) {
  checkThread();
  _limit = units;
}

// ---------------------------------------------------------------- ComboBox

std::u16string ComboBox::text() const {
  // An editable combo reports its own text; a drop list reports the selected item's text, or empty
  // text when the selection is -1.
  if (hasStyle(Style::Editable)) return _text;
  return _selection >= 0 ? _items[static_cast<std::size_t>(_selection)].text : std::u16string();
}

void ComboBox::setText(std::u16string text) {
  checkThread();
  if (!hasStyle(Style::Editable)) {
    // A drop list shows only its items: setting the text selects the matching one.
    setCurSel(findStringExact(text));
    return;
  }
  Control::setText(std::move(text));
}

// An index of -1 is out of range, so insertString appends.
int ComboBox::addString(std::u16string item) { return insertString(-1, std::move(item)); }

int ComboBox::insertString(int index, std::u16string item) {
  checkThread();
  // Any index outside 0..count(), -1 included, appends at the end.
  if (index < 0 || index > count()) index = count();
  _items.insert(_items.begin() + index, Item{std::move(item), 0});
  // The selection follows its item: selection 2 with an insert at 1 becomes 3; a selection of -1
  // stays -1 because index is never negative here.
  if (_selection >= index) ++_selection;
  changed();
  return index;
}

bool ComboBox::deleteString(int index) {
  checkThread();
  if (index < 0 || index >= count()) return false;
  _items.erase(_items.begin() + index);
  // Removing the selected item clears the selection; a selection after the removed item moves down
  // by one.
  if (_selection == index) {
    _selection = -1;
  } else if (_selection > index) {
    --_selection;
  }
  changed();
  return true;
}

void ComboBox::resetContent() {
  checkThread();
  _items.clear();
  _selection = -1;
  // Only an editable combo keeps its own text; a drop list's text comes from the now cleared
  // selection.
  if (hasStyle(Style::Editable)) _text.clear();
  changed();
}

std::u16string ComboBox::itemText(int index) const {
  if (index < 0 || index >= count()) return {};
  return _items[static_cast<std::size_t>(index)].text;
}

// An index out of range is ignored without a report.
void ComboBox::setItemData(int index, std::uintptr_t data) {
  checkThread();
  if (index >= 0 && index < count()) _items[static_cast<std::size_t>(index)].data = data;
}

std::uintptr_t ComboBox::itemData(int index) const {
  if (index < 0 || index >= count()) return 0;
  return _items[static_cast<std::size_t>(index)].data;
}

bool ComboBox::setCurSel(int index) {
  checkThread();
  // -1 is a valid request for no selection and returns true; any other out-of-range index also
  // clears the selection but returns false. The change is announced either way.
  bool ok = index >= -1 && index < count();
  _selection = ok ? index : -1;
  // Selecting copies the item's text into an editable combo; clearing the selection leaves the
  // typed text as it was.
  if (hasStyle(Style::Editable) && _selection >= 0) _text = _items[static_cast<std::size_t>(_selection)].text;
  changed();
  return ok;
}

int ComboBox::findStringExact(const std::u16string& item, int after) const {
  // The search starts just after `after`; -1, or anything lower, starts at item 0. The first item
  // equal to the text with ASCII case ignored wins.
  for (int i = std::max(after + 1, 0); i < count(); ++i) {
    if (equalsIgnoringAsciiCase(_items[static_cast<std::size_t>(i)].text, item)) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- ListView

ListView::ListView(Dialog& dialog, const ControlTemplate& t) : Control(dialog, t) {
  _typeAhead = !hasStyle(Style::NoTypeAhead);
}

int ListView::insertColumn(int index, std::u16string title, int width) {
  checkThread();
  // Any index outside 0..columnCount() appends.
  if (index < 0 || index > columnCount()) index = columnCount();
  _columns.insert(_columns.begin() + index, Column{std::move(title), width});
  // Only rows whose texts already reach this column get an empty entry, shifting later columns
  // right: [a, b] with an insert at 1 becomes [a, "", b], while an insert at 2 leaves it
  // unchanged.
  for (auto& row : _rows) {
    if (static_cast<int>(row.texts.size()) > index)
      row.texts.insert(row.texts.begin() + index, std::u16string());
  }
  changed();
  return index;
}

std::u16string ListView::columnTitle(int index) const {
  return index >= 0 && index < columnCount() ? _columns[static_cast<std::size_t>(index)].title
                                             : std::u16string();
}

int ListView::columnWidth(int index) const {
  return index >= 0 && index < columnCount() ? _columns[static_cast<std::size_t>(index)].width : 0;
}

// The width is stored without announcing a change.
void ListView::setColumnWidth(int index, int width) {
  checkThread();
  if (index >= 0 && index < columnCount()) _columns[static_cast<std::size_t>(index)].width = width;
}

// A new row holds only its first-column text; inserting at or before the focused row moves the
// focus index down with its row.
int ListView::insertItem(int row, std::u16string text, int image) {
  checkThread();
  if (row < 0 || row > itemCount()) row = itemCount();
  Row r;
  r.texts.emplace_back(std::move(text));
  r.image = image;
  _rows.insert(_rows.begin() + row, std::move(r));
  if (_focused >= row) ++_focused;
  changed();
  return row;
}

bool ListView::deleteItem(int row) {
  checkThread();
  if (!valid(row)) return false;
  _rows.erase(_rows.begin() + row);
  // Same index rule as ComboBox::deleteString: the focused row's removal clears focus, a later
  // focused row moves up by one.
  if (_focused == row) {
    _focused = -1;
  } else if (_focused > row) {
    --_focused;
  }
  // After a removal the top row is pulled back so it does not lie past the last full page.
  clampTop();
  changed();
  return true;
}

void ListView::deleteAllItems() {
  checkThread();
  _rows.clear();
  _focused = -1;
  _top = 0;
  changed();
}

bool ListView::setItemText(int row, int column, std::u16string text) {
  checkThread();
  if (!valid(row) || column < 0) return false;
  auto& texts = _rows[static_cast<std::size_t>(row)].texts;
  // The row's texts grow to reach the column; skipped columns stay unset, so an owner-data list
  // still asks the handler for them.
  if (static_cast<int>(texts.size()) <= column) texts.resize(static_cast<std::size_t>(column) + 1);
  texts[static_cast<std::size_t>(column)] = std::move(text);
  changed();
  return true;
}

// The handler fills n during the synchronous notify; a non-negative image is kept, and the text is
// stored in the row only when storeText is set, otherwise it is kept only in _lastDispText and
// asked for again next time.
void ListView::askDispInfo(int row, int column) {
  Notification n;
  n.code = NotifyCode::GetDispInfo;
  n.row = row;
  n.column = column;
  notify(n);
  if (!valid(row)) return;  // the handler may have changed the list
  Row& r = _rows[static_cast<std::size_t>(row)];
  if (n.image >= 0) r.image = n.image;
  if (n.storeText) {
    if (static_cast<int>(r.texts.size()) <= column) r.texts.resize(static_cast<std::size_t>(column) + 1);
    r.texts[static_cast<std::size_t>(column)] = n.text;
  }
  _lastDispText = std::move(n.text);
}

// A stored text wins; only owner-data lists ask the handler for unset columns, others give empty
// text. Not const because asking may store into the row.
std::u16string ListView::itemText(int row, int column) {
  if (!valid(row) || column < 0) return {};
  const Row& r = _rows[static_cast<std::size_t>(row)];
  if (static_cast<int>(r.texts.size()) > column && r.texts[static_cast<std::size_t>(column)]) {
    return *r.texts[static_cast<std::size_t>(column)];
  }
  if (!hasStyle(Style::OwnerData)) return {};
  askDispInfo(row, column);
  return _lastDispText;
}

int ListView::itemImage(int row) {
  if (!valid(row)) return -1;
  // An owner-data row with no image yet asks with column 0, and the row is checked again because
  // the handler may have changed the list.
  if (hasStyle(Style::OwnerData) && _rows[static_cast<std::size_t>(row)].image < 0) askDispInfo(row, 0);
  return valid(row) ? _rows[static_cast<std::size_t>(row)].image : -1;
}

bool ListView::setItemImage(int row, int image) {
  checkThread();
  if (!valid(row)) return false;
  _rows[static_cast<std::size_t>(row)].image = image;
  changed();
  return true;
}

// Data is stored without announcing a change.
bool ListView::setItemData(int row, std::uintptr_t data) {
  checkThread();
  if (!valid(row)) return false;
  _rows[static_cast<std::size_t>(row)].data = data;
  return true;
}

std::uintptr_t ListView::itemData(int row) const {
  return valid(row) ? _rows[static_cast<std::size_t>(row)].data : 0;
}

bool ListView::setStateImage(int row, int image) {
  checkThread();
  if (!valid(row)) return false;
  _rows[static_cast<std::size_t>(row)].stateImage = image;
  changed();
  return true;
}

int ListView::stateImage(int row) const {
  return valid(row) ? _rows[static_cast<std::size_t>(row)].stateImage : 0;
}

void ListView::setVirtualItemCount(int count) {
  checkThread();
  // Every row is replaced by a blank one, dropping texts, images, data and selection; a negative
  // count gives an empty list.
  _rows.assign(static_cast<std::size_t>(std::max(count, 0)), Row{});
  _focused = -1;
  clampTop();
  changed();
}

bool ListView::select(int row, bool on) {
  checkThread();
  if (!valid(row)) return false;
  // With single selection, selecting one row clears the others; deselecting (on false) leaves them
  // alone.
  if (on && hasStyle(Style::SingleSelection)) {
    for (auto& r : _rows) r.selected = false;
  }
  _rows[static_cast<std::size_t>(row)].selected = on;
  changed();
  return true;
}

bool ListView::isSelected(int row) const {
  return valid(row) && _rows[static_cast<std::size_t>(row)].selected;
}

// Rows come back in ascending order.
std::vector<int> ListView::selectedRows() const {
  std::vector<int> rows;
  for (int i = 0; i < itemCount(); ++i) {
    if (_rows[static_cast<std::size_t>(i)].selected) rows.push_back(i);
  }
  return rows;
}

int ListView::firstSelected() const {
  for (int i = 0; i < itemCount(); ++i) {
    if (_rows[static_cast<std::size_t>(i)].selected) return i;
  }
  return -1;
}

void ListView::setFocusedRow(int row) {
  checkThread();
  // An invalid row clears the focus instead of failing.
  _focused = valid(row) ? row : -1;
  changed();
}

int ListView::visibleRowCount() const {
  int height = _rect.bottom - _rect.top;
  // Whole rows that fit, but at least one; a control with no height yet counts as 10 rows.
  return height > 0 ? std::max(height / kRowHeight, 1) : 10;
}

// Coordinates are relative to the control and to the top row, so rows above the top get a negative
// top and nothing is clipped.
win::RECT ListView::itemRect(int row) const {
  win::RECT r;
  r.left = 0;
  r.right = _rect.right - _rect.left;
  r.top = (row - _top) * kRowHeight;
  r.bottom = r.top + kRowHeight;
  return r;
}

void ListView::clampTop() {
  // The top may not pass the start of the last full page: 25 rows with 10 visible keep the top
  // within 0..15; fewer rows than fit keep it at 0.
  int maxTop = std::max(itemCount() - visibleRowCount(), 0);
  _top = std::clamp(_top, 0, maxTop);
}

void ListView::ensureVisible(int row) {
  checkThread();
  if (!valid(row)) return;
  // Scrolls as little as needed: a row above goes to the top, a row below becomes the last visible
  // one, so top 0, 10 visible and row 14 give top 5.
  if (row < _top) {
    _top = row;
  } else if (row >= _top + visibleRowCount()) {
    _top = row - visibleRowCount() + 1;
  }
  clampTop();
  changed();
}

void ListView::scroll(int dyPixels) {
  checkThread();
  // Pixels become whole rows, truncated toward zero, so a move of less than one row leaves the top
  // where it was.
  _top += dyPixels / kRowHeight;
  clampTop();
  changed();
}

void ListView::userClick(int row, HitArea hit) {
  checkThread();
  // Clicks on the state icon, or on no valid row, leave the selection alone; the Click
  // notification is sent in every case, even for row -1.
  if (valid(row) && hit != HitArea::StateIcon) {
    // A plain click selects only the clicked row, in either selection style.
    for (auto& r : _rows) r.selected = false;
    _rows[static_cast<std::size_t>(row)].selected = true;
    _focused = row;
    changed();
    Notification changedNote;
    changedNote.code = NotifyCode::ItemChanged;
    changedNote.row = row;
    notify(changedNote);
  }
  Notification click;
  click.code = NotifyCode::Click;
  click.row = row;
  click.hit = hit;
  notify(click);
}

void ListView::userKey(UINT key) {
  checkThread();
  Notification n;
  n.code = NotifyCode::KeyDown;
  n.key = key;
  n.row = _focused;
  // The handler sees the key first and may close the dialog, in which case nothing more is done.
  notify(n);
  if (!_dialog.isOpen()) return;
  // Arrow keys move the selection; a letter or digit searches the first column.
  int target = -1;
  // Down from -1 goes to 0 and stays on the last row at the end; on an empty list the target is -1
  // and nothing moves.
  if (key == VK_DOWN) {
    target = std::min(_focused + 1, itemCount() - 1);
  } else if (key == VK_UP) {
    target = std::max(_focused - 1, 0);
  } else if (_typeAhead && ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))) {
    std::u16string prefix(1, static_cast<char16_t>(key));
    for (int i = 0; i < itemCount(); ++i) {
      // The search starts at the row after the focused one and wraps: with 5 rows and focus 3 it
      // tries 4, 0, 1, 2, 3. Owner-data lists may ask the handler for each text.
      int row = (std::max(_focused, -1) + 1 + i) % itemCount();
      if (startsWithIgnoringAsciiCase(itemText(row, 0), prefix)) {
        target = row;
        break;
      }
    }
  }
  if (valid(target)) {
    for (auto& r : _rows) r.selected = false;
    _rows[static_cast<std::size_t>(target)].selected = true;
    _focused = target;
    // ensureVisible also announces the change, so the selection change above needs no changed() of
    // its own.
    ensureVisible(target);
    Notification changedNote;
    changedNote.code = NotifyCode::ItemChanged;
    changedNote.row = target;
    notify(changedNote);
  }
}

// ---------------------------------------------------------------- TreeView

const TreeView::Item* TreeView::find(TreeItem item) const {
  // A linear scan of the flat item list.
  for (const auto& i : _items) {
    if (i.handle == item) return &i;
  }
  return nullptr;
}

TreeView::Item* TreeView::find(TreeItem item) {
  return const_cast<Item*>(static_cast<const TreeView*>(this)->find(item));
}

TreeItem TreeView::insertItem(TreeItem parent, std::u16string text, std::uintptr_t data, int stateImage) {
  checkThread();
  // The parent must be the root or an existing item; otherwise 0 comes back, which the other
  // members treat as no item.
  if (parent != kTreeRoot && find(parent) == nullptr) return 0;
  Item item;
  // Handles come from a counter that deleteAllItems does not reset, so a handle from before a
  // clear never matches a new item.
  item.handle = _next++;
  item.parent = parent;
  item.text = std::move(text);
  item.data = data;
  item.stateImage = stateImage;
  _items.push_back(std::move(item));
  changed();
  return _items.back().handle;
}

void TreeView::deleteAllItems() {
  checkThread();
  _items.clear();
  _selected = 0;
  changed();
}

bool TreeView::exists(TreeItem item) const { return find(item) != nullptr; }

std::u16string TreeView::itemText(TreeItem item) const {
  const Item* i = find(item);
  return i ? i->text : std::u16string();
}

std::uintptr_t TreeView::itemData(TreeItem item) const {
  const Item* i = find(item);
  return i ? i->data : 0;
}

int TreeView::stateImage(TreeItem item) const {
  const Item* i = find(item);
  return i ? i->stateImage : 0;
}

bool TreeView::setStateImage(TreeItem item, int image) {
  checkThread();
  Item* i = find(item);
  if (i == nullptr) return false;
  i->stateImage = image;
  changed();
  return true;
}

TreeItem TreeView::parent(TreeItem item) const {
  const Item* i = find(item);
  // An unknown item reports the root as its parent, which also makes its depth 0.
  return i ? i->parent : kTreeRoot;
}

TreeItem TreeView::firstChild(TreeItem item) const {
  for (const auto& i : _items) {
    // The first item in insertion order with this parent; passing kTreeRoot gives the first
    // top-level item, and 0 means no children.
    if (i.parent == item && i.handle != item) return i.handle;
  }
  return 0;
}

TreeItem TreeView::nextSibling(TreeItem item) const {
  const Item* self = find(item);
  if (self == nullptr) return 0;
  bool seen = false;
  // Siblings follow insertion order: the scan looks past the item's own position for the next item
  // with the same parent. Each call is linear, so walking all children costs quadratic time.
  for (const auto& i : _items) {
    if (i.handle == item) {
      seen = true;
    } else if (seen && i.parent == self->parent) {
      return i.handle;
    }
  }
  return 0;
}

bool TreeView::expand(TreeItem item, bool on) {
  checkThread();
  Item* i = find(item);
  if (i == nullptr) return false;
  i->expanded = on;
  changed();
  return true;
}

bool TreeView::isExpanded(TreeItem item) const {
  const Item* i = find(item);
  return i != nullptr && i->expanded;
}

bool TreeView::selectItem(TreeItem item) {
  checkThread();
  // 0 is accepted and clears the selection.
  if (item != 0 && find(item) == nullptr) return false;
  _selected = item;
  changed();
  return true;
}

// Pre-order from the root: top-level A and B with C under A give A, C, B.
std::vector<TreeItem> TreeView::depthFirst() const {
  std::vector<TreeItem> order;
  std::vector<TreeItem> stack;
  // Children in insertion order: push them reversed so the first comes out first.
  auto pushChildren = [&](TreeItem parent) {
    std::vector<TreeItem> children;
    for (TreeItem c = firstChild(parent); c != 0; c = nextSibling(c)) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  };
  pushChildren(kTreeRoot);
  while (!stack.empty()) {
    TreeItem item = stack.back();
    stack.pop_back();
    order.push_back(item);
    pushChildren(item);
  }
  return order;
}

int TreeView::depth(TreeItem item) const {
  int d = 0;
  // Counts ancestors below the root, so a top-level item has depth 0.
  for (TreeItem p = parent(item); p != kTreeRoot; p = parent(p)) ++d;
  return d;
}

void TreeView::userClick(TreeItem item, HitArea hit) {
  checkThread();
  // Only a click on another existing item, not on its state icon, changes the selection and sends
  // SelChanged; clicking the selected item sends only Click.
  if (hit != HitArea::StateIcon && find(item) != nullptr && _selected != item) {
    _selected = item;
    changed();
    Notification sel;
    sel.code = NotifyCode::SelChanged;
    sel.item = item;
    notify(sel);
  }
  Notification n;
  n.code = NotifyCode::Click;
  n.item = item;
  n.hit = hit;
  notify(n);
}

void TreeView::userKey(UINT key) {
  checkThread();
  Notification n;
  n.code = NotifyCode::KeyDown;
  n.key = key;
  n.item = _selected;
  // The key is only reported; the tree itself never moves its selection on a key, unlike ListView.
  notify(n);
}

// ---------------------------------------------------------------- ProgressBar

void ProgressBar::setRange(int low, int high) {
  checkThread();
  _low = low;
  // A high below low is raised to low, so setRange(10, 5) gives 10..10, and the position is pulled
  // into the new range.
  _high = std::max(high, low);
  _pos = std::clamp(_pos, _low, _high);
  changed();
}

int ProgressBar::setPos(int pos) {
  checkThread();
  int previous = _pos;
  // The previous position is returned; the change is announced only when the clamped position
  // differs.
  _pos = std::clamp(pos, _low, _high);
  if (_pos != previous) changed();
  return previous;
}

int ProgressBar::stepIt() {
  checkThread();
  int previous = _pos;
  _pos += _step;
  // Overshooting wraps from the low end: range 0..100, position 95 and step 10 give 105, then 5.
  // The clamp after it catches negative steps and overshoots larger than the range.
  if (_pos > _high) _pos = _low + (_pos - _high);
  _pos = std::clamp(_pos, _low, _high);
  changed();
  return previous;
}

int ProgressBar::percent() const {
  if (_high <= _low) return 0;
  // Rounded down, with the product taken in long long so it cannot overflow int; 0..200 at 50
  // gives 25, and an empty range gives 0.
  return static_cast<int>((static_cast<long long>(_pos - _low) * 100) / (_high - _low));
}

// ---------------------------------------------------------------- Picture

void Picture::setImage(int resourceId, bool animated) {
  // The image id and animation flag are replaced and the change is always announced.
  checkThread();
  _imageId = resourceId;
  _animated = animated;
  changed();
}

}  // namespace ui
