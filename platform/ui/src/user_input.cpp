// The user's actions on dialogs, with the checks a real user runs into.
#include "ui/user_input.h"

#include <string>

#include "text.h"

namespace ui::input {
namespace {

std::string idText(int id) { return std::to_string(id); }

// Checks the dialog is open, then climbs the parentDialog chain to the topmost dialog and judges
// visibility and enabled state there, so a page inside a hidden or disabled sheet is refused even
// if the page itself is shown.
Result usable(Dialog& dialog) {
  if (!dialog.isOpen()) return Result::failure("the dialog is not open");
  Dialog* top = &dialog;
  while (top->parentDialog() != nullptr) top = top->parentDialog();
  if (!top->isVisible()) return Result::failure("the dialog is not shown");
  // A disabled top dialog is taken to mean another window owns the input, as when a modal box is
  // open above it.
  if (!top->isEnabled()) return Result::failure("the dialog is waiting for another window to close");
  return {};
}

// A control the user can reach: exists, shown and enabled.
Result reach(Dialog& dialog, int id, Control*& out) {
  if (Result r = usable(dialog); !r) return r;
  // locate also searches visible child dialogs, so a control that sits only on a hidden page comes
  // back as null and is reported as missing.
  out = locate(dialog, id);
  if (out == nullptr) return Result::failure("there is no control " + idText(id));
  if (!out->isVisible()) return Result::failure("control " + idText(id) + " is hidden");
  if (!out->isEnabled()) return Result::failure("control " + idText(id) + " is disabled");
  return {};
}

void takeFocus(Control& c) {
  // Controls that cannot take the focus leave it where it was instead of failing the action.
  if (c.canTakeFocus()) c.dialog().setFocus(c.id());
}

// The radio buttons of the group that holds `radio`, in template order.
std::vector<Button*> radioGroup(Button& radio) {
  // The group runs back to the nearest control with the Group style or the start of the run of
  // radio buttons, and forward until a non-radio control or the next Group style. For example,
  // with [Static, R1(Group), R2, R3(Group)] and `radio` R2, the group is R1 and R2.
  const auto& controls = radio.dialog().controls();
  std::size_t at = 0;
  while (at < controls.size() && controls[at].get() != &radio) ++at;
  std::size_t first = at;
  while (first > 0 && !controls[first]->hasStyle(Style::Group) &&
         controls[first - 1]->kind() == ControlKind::RadioButton) {
    --first;
  }
  std::vector<Button*> group;
  for (std::size_t i = first; i < controls.size(); ++i) {
    if (controls[i]->kind() != ControlKind::RadioButton ||
        (i != first && controls[i]->hasStyle(Style::Group)))
      break;
    group.push_back(static_cast<Button*>(controls[i].get()));
  }
  return group;
}

Result wrongKind(const Control& c, const char* action) {
  // Builds a message such as "cannot click control 5 (<kind name>)", naming the action and the
  // control's kind.
  return Result::failure("cannot " + std::string(action) + " control " + idText(c.id()) + " (" +
                         kindName(c.kind()) + ")");
}

// Typed text without NUL characters: the program keeps texts as C strings,
// which would end at the first NUL while the control still showed the rest.
std::u16string withoutNul(std::u16string text) {
  // std::erase removes every NUL, not just the first, so no typed text ever reaches the control
  // cut short.
  std::erase(text, u'\0');
  return text;
}

}  // namespace

// Searches depth first: the dialog's own controls come before any child's, and hidden children are
// skipped, so with duplicate ids the outermost visible control wins.
Control* locate(Dialog& dialog, int id) {
  if (Control* c = dialog.findControl(id)) return c;
  for (Dialog* child : dialog.childDialogs()) {
    if (!child->isVisible()) continue;
    if (Control* c = locate(*child, id)) return c;
  }
  return nullptr;
}

// Returns the dialog itself or the first sheet found among its descendants; unlike locate, hidden
// children are searched too.
PropertySheet* findSheet(Dialog& dialog) {
  if (auto* sheet = dynamic_cast<PropertySheet*>(&dialog)) return sheet;
  for (Dialog* child : dialog.childDialogs()) {
    if (PropertySheet* sheet = findSheet(*child)) return sheet;
  }
  return nullptr;
}

// Keeps the items, in depthFirst order, whose ancestors up to kTreeRoot are all expanded. These
// are the rows an index counts in select, clickStateIcon and expand. For example, with A expanded
// holding B, and C collapsed holding D, the shown items are A, B and C.
std::vector<TreeItem> shownTreeItems(const TreeView& tree) {
  std::vector<TreeItem> shown;
  for (TreeItem item : tree.depthFirst()) {
    bool visible = true;
    for (TreeItem p = tree.parent(item); p != kTreeRoot; p = tree.parent(p)) {
      if (!tree.isExpanded(p)) {
        visible = false;
        break;
      }
    }
    if (visible) shown.push_back(item);
  }
  return shown;
}

Result click(Dialog& dialog, int id) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  auto* button = dynamic_cast<Button*>(c);
  if (button == nullptr) return wrongKind(*c, "click");
  takeFocus(*c);
  // The state changes before BN_CLICKED is sent, so the handler already reads the new state. A
  // radio button checks itself and unchecks the rest of its group.
  if (c->kind() == ControlKind::CheckBox) {
    button->setChecked(!button->isChecked());
  } else if (c->kind() == ControlKind::RadioButton) {
    for (Button* other : radioGroup(*button)) other->setChecked(other == button);
  }
  // The command goes to the button's own dialog, which may be a child page rather than `dialog`.
  button->dialog().sendCommand(id, BN_CLICKED);
  return {};
}

// Replaces the whole text rather than appending to it.
Result type(Dialog& dialog, int id, const std::u16string& text) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  if (auto* edit = dynamic_cast<Edit*>(c)) {
    if (edit->isReadOnly()) return Result::failure("control " + idText(id) + " is read-only");
    std::u16string typed = withoutNul(text);
    if (!edit->isMultiLine()) {
      // A single-line edit takes no line breaks.
      std::erase_if(typed, [](char16_t ch) { return ch == u'\r' || ch == u'\n'; });
    }
    // A limit of 0 means no limit. The limit counts UTF-16 units, so with a limit of 5, "abcdefg"
    // becomes "abcde".
    if (edit->limit() != 0 && typed.size() > edit->limit()) typed.resize(edit->limit());
    takeFocus(*c);
    edit->setText(typed);  // EN_CHANGE
    return {};
  }
  if (auto* combo = dynamic_cast<ComboBox*>(c); combo != nullptr && combo->hasStyle(Style::Editable)) {
    const std::u16string typed = withoutNul(text);
    takeFocus(*c);
    combo->setText(typed);
    // Clearing the selection can empty the edit field, so the typed text is set once more
    // afterwards, before CBN_EDITCHANGE is sent.
    combo->setCurSel(-1);
    combo->setText(typed);
    combo->dialog().sendCommand(id, CBN_EDITCHANGE);
    return {};
  }
  return wrongKind(*c, "type into");
}

Result select(Dialog& dialog, int id, int index) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  if (auto* combo = dynamic_cast<ComboBox*>(c)) {
    if (index < 0 || index >= combo->count())
      return Result::failure("combo box " + idText(id) + " has no item " + std::to_string(index));
    takeFocus(*c);
    combo->setCurSel(index);
    // setCurSel does not notify the dialog, so CBN_SELCHANGE is sent here as a user's choice
    // would.
    combo->dialog().sendCommand(id, CBN_SELCHANGE);
    return {};
  }
  if (auto* list = dynamic_cast<ListView*>(c)) {
    if (index < 0 || index >= list->itemCount())
      return Result::failure("list " + idText(id) + " has no row " + std::to_string(index));
    takeFocus(*c);
    // Lists and trees go through userClick on the label, so the control's own click handling
    // decides the selection and the notifications.
    list->userClick(index, HitArea::Label);
    return {};
  }
  if (auto* tree = dynamic_cast<TreeView*>(c)) {
    auto shown = shownTreeItems(*tree);
    if (index < 0 || index >= static_cast<int>(shown.size()))
      return Result::failure("tree " + idText(id) + " shows no item " + std::to_string(index));
    takeFocus(*c);
    tree->userClick(shown[static_cast<std::size_t>(index)], HitArea::Label);
    return {};
  }
  return wrongKind(*c, "select in");
}

Result selectAlso(Dialog& dialog, int id, int row) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  auto* list = dynamic_cast<ListView*>(c);
  if (list == nullptr) return wrongKind(*c, "add to the selection of");
  if (list->hasStyle(Style::SingleSelection))
    return Result::failure("list " + idText(id) + " takes one selected row only");
  if (row < 0 || row >= list->itemCount())
    return Result::failure("list " + idText(id) + " has no row " + std::to_string(row));
  takeFocus(*c);
  // Adds the row without clearing the rows already selected, then makes it the focused row.
  list->select(row, true);
  list->setFocusedRow(row);
  return {};
}

Result selectText(Dialog& dialog, int id, const std::u16string& item) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  auto* combo = dynamic_cast<ComboBox*>(c);
  if (combo == nullptr) return wrongKind(*c, "select text in");
  int index = combo->findStringExact(item);
  if (index < 0)
    return Result::failure("combo box " + idText(id) + " has no item \"" + detail::toUtf8(item) + "\"");
  // Goes through select, which checks reachability again before choosing the index found.
  return select(dialog, id, index);
}

Result clickStateIcon(Dialog& dialog, int id, int index) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  if (auto* list = dynamic_cast<ListView*>(c)) {
    if (index < 0 || index >= list->itemCount())
      return Result::failure("list " + idText(id) + " has no row " + std::to_string(index));
    takeFocus(*c);
    list->userClick(index, HitArea::StateIcon);
    return {};
  }
  if (auto* tree = dynamic_cast<TreeView*>(c)) {
    auto shown = shownTreeItems(*tree);
    if (index < 0 || index >= static_cast<int>(shown.size()))
      return Result::failure("tree " + idText(id) + " shows no item " + std::to_string(index));
    takeFocus(*c);
    tree->userClick(shown[static_cast<std::size_t>(index)], HitArea::StateIcon);
    return {};
  }
  return wrongKind(*c, "click a state image of");
}

// Takes an item handle instead of an index; the item must be on a shown row, not under a collapsed
// parent.
Result clickTreeStateIcon(Dialog& dialog, int id, TreeItem item) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  auto* tree = dynamic_cast<TreeView*>(c);
  if (tree == nullptr) return wrongKind(*c, "click a tree item of");
  auto shown = shownTreeItems(*tree);
  if (std::find(shown.begin(), shown.end(), item) == shown.end())
    return Result::failure("tree " + idText(id) + " does not show that item");
  takeFocus(*c);
  tree->userClick(item, HitArea::StateIcon);
  return {};
}

Result key(Dialog& dialog, int id, UINT keyCode) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  // Only ASCII letters change: 'a' (0x61) becomes 'A' (0x41). Other codes pass through unchanged.
  if (keyCode >= 'a' && keyCode <= 'z') keyCode -= 'a' - 'A';  // virtual keys name letters in upper case
  if (auto* list = dynamic_cast<ListView*>(c)) {
    takeFocus(*c);
    list->userKey(keyCode);
    return {};
  }
  if (auto* tree = dynamic_cast<TreeView*>(c)) {
    takeFocus(*c);
    tree->userKey(keyCode);
    return {};
  }
  return wrongKind(*c, "press a key in");
}

Result expand(Dialog& dialog, int id, int index, bool on) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  auto* tree = dynamic_cast<TreeView*>(c);
  if (tree == nullptr) return wrongKind(*c, "expand");
  auto shown = shownTreeItems(*tree);
  if (index < 0 || index >= static_cast<int>(shown.size()))
    return Result::failure("tree " + idText(id) + " shows no item " + std::to_string(index));
  // The index counts the rows shown before the change. This action does not move the focus.
  tree->expand(shown[static_cast<std::size_t>(index)], on);
  return {};
}

Result focus(Dialog& dialog, int id) {
  Control* c = nullptr;
  if (Result r = reach(dialog, id, c); !r) return r;
  if (!c->canTakeFocus()) return Result::failure("control " + idText(id) + " cannot take the focus");
  takeFocus(*c);
  return {};
}

Result pressEnter(Dialog& dialog) {
  if (Result r = usable(dialog); !r) return r;
  int id = dialog.defaultButtonId();
  Control* c = dialog.findControl(id);
  // When no control carries the default id, the command is still sent. A hidden default button
  // gets the same "disabled" message as a disabled one.
  if (c != nullptr && (!c->isEnabled() || !c->isVisible()))
    return Result::failure("the default button is disabled");
  dialog.sendCommand(id, BN_CLICKED);
  return {};
}

Result pressEscape(Dialog& dialog) {
  if (Result r = usable(dialog); !r) return r;
  // IDCANCEL is sent whether or not the dialog has a Cancel button, as the Escape key does.
  dialog.sendCommand(IDCANCEL, BN_CLICKED);
  return {};
}

Result close(Dialog& dialog) {
  if (Result r = usable(dialog); !r) return r;
  // SendMessageW returns only after the dialog has handled WM_CLOSE.
  win::SendMessageW(dialog.hwnd(), win::WM_CLOSE, 0, 0);
  return {};
}

Result contextMenu(Dialog& dialog, int id) {
  if (id != 0) {
    Control* c = nullptr;
    if (Result r = reach(dialog, id, c); !r) return r;
    takeFocus(*c);
  } else if (Result r = usable(dialog); !r) {
    return r;
  }
  // Coordinates of -1 and -1 (0xFFFF in each half) mark a context menu opened from the keyboard.
  // The dialog's own window is passed as the source, even when a control was named.
  win::SendMessageW(dialog.hwnd(), win::WM_CONTEXTMENU, reinterpret_cast<win::WPARAM>(dialog.hwnd()),
                    static_cast<win::LPARAM>(win::MAKELONG(0xFFFF, 0xFFFF)));
  return {};
}

Result systemCommand(Dialog& dialog, UINT command) {
  if (Result r = usable(dialog); !r) return r;
  // Refuses any command the system menu has disabled at the moment, as a user could not pick it.
  if (!dialog.systemMenu().isEnabled(command))
    return Result::failure("the system menu does not offer that command now");
  win::SendMessageW(dialog.hwnd(), win::WM_SYSCOMMAND, command, 0);
  return {};
}

Result selectPage(Dialog& dialog, int index) {
  if (Result r = usable(dialog); !r) return r;
  PropertySheet* sheet = findSheet(dialog);
  if (sheet == nullptr) return Result::failure("the dialog has no pages");
  if (index < 0 || index >= sheet->pageCount())
    return Result::failure("there is no page " + std::to_string(index));
  // setActivePage returns false when the current page refuses to be left; the page stays as it
  // was.
  if (!sheet->setActivePage(index)) return Result::failure("the current page cannot be left now");
  return {};
}

}  // namespace ui::input
