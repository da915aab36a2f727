// The console front end's drawing: the active dialog control by control, the
// prompt waiting for an answer, and a progress bar redrawn in place.
#include <algorithm>
#include <set>

#include "console_internal.h"
#include "ui/console.h"
#include "ui/user_input.h"

namespace ui {

namespace {

// Every text drawn here may have come from data: it is drawn visible (controls as escapes).
using detail::visible;
using detail::visibleLines;

// Any control characters in the text are shown as escapes.
std::string quoted(const std::u16string& text) { return "\"" + visible(text) + "\""; }

// Only widens: a longer string comes back unchanged. "[12]" padded to 8 becomes "[12]" and four
// spaces.
std::string pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// A control's text as the user sees it: "&" marks the access key and "&&" is one "&".
std::string plain(const std::u16string& text) {
  // Drops each '&' and keeps the character after it, so "Save && &Exit" becomes "Save & Exit". A
  // trailing '&' is kept.
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return visible(out);
}

// A static text right before one of these is its label and is drawn with it.
bool takesLabel(ControlKind kind) {
  return kind == ControlKind::Edit || kind == ControlKind::ComboBox || kind == ControlKind::ListView ||
         kind == ControlKind::TreeView;
}

// Recurses into child dialogs, so password edits nested inside children are found too.
void collectPasswordIds(const Dialog& dialog, std::set<int>& ids) {
  for (const auto& c : dialog.controls()) {
    if (c->kind() == ControlKind::Edit && static_cast<const Edit&>(*c).isPassword()) ids.insert(c->id());
  }
  for (const Dialog* child : dialog.childDialogs()) collectPasswordIds(*child, ids);
}

// Integer arithmetic: 50% fills 15 of 30 cells, and 33% fills 33 * 30 / 100 = 9.
std::string bar(const ProgressBar& p) {
  constexpr int kWidth = 30;
  int filled = p.percent() * kWidth / 100;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(p.percent()) +
         "%";
}

}  // namespace

// Only top-level dialogs are tracked, by window handle. Any dialog shown still forces a full
// redraw.
void ConsoleFrontEnd::dialogShown(Dialog& dialog) {
  if (dialog.parentDialog() == nullptr) _shownDialogs.insert(dialog.hwnd());
  _dirty = true;
}

void ConsoleFrontEnd::dialogClosed(Dialog& dialog) {
  // Child dialogs closing are ignored here.
  if (dialog.parentDialog() != nullptr) return;
  if (_samplingDialog != nullptr && dialog.hwnd() == _samplingDialog) {
    // Keys typed from now on are commands again.
    _samplingDialog = nullptr;
    _collecting = false;
    _keysToRandomness = false;
    _sampled = false;
    // Keys still waiting in the cursor are dropped along with the sampling state.
    _cursor.discardPending();
  }
  // A dialog that never came on screen (ended while it was being set up) was never seen go.
  if (_shownDialogs.erase(dialog.hwnd()) != 0) {
    startOutput();
    _out << "(closed: " << visible(dialog.caption()) << ")" << std::endl;
  }
  _dirty = true;
  // Forgets a pending bar of this dialog so renderIfNeeded never reads it after the close.
  if (_progressDirty != nullptr && &_progressDirty->dialog() == &dialog) _progressDirty = nullptr;
}

// A progress change while no full redraw is pending only updates the bar line. Only the latest
// such bar is remembered; any other change forces a full redraw.
void ConsoleFrontEnd::dialogChanged(Dialog&, const Control* control) {
  if (control != nullptr && control->kind() == ControlKind::ProgressBar && !_dirty) {
    _progressDirty = static_cast<const ProgressBar*>(control);
    return;
  }
  _dirty = true;
}

// Ends the in-place bar line so the next output starts on a fresh line.
void ConsoleFrontEnd::finishInPlaceLine() {
  if (_inPlace) {
    _out << "\n";
    _inPlace = false;
  }
}

// Takes the same lock as showPrompt.
void ConsoleFrontEnd::hidePrompt() {
  std::lock_guard guard(_linesLock);
  if (!_promptShown) return;
  // A terminal gets the prompt line wiped (it comes back with the typed text); a transcript a new line.
  _out << (_terminal ? "\r\x1b[K" : "\n");
  _promptShown = false;
}

// Called before each block of output so it never lands on the prompt or on a bar line.
void ConsoleFrontEnd::startOutput() {
  hidePrompt();
  finishInPlaceLine();
}

void ConsoleFrontEnd::showPrompt() {
  // Collected before taking the lock. The masked ids are refreshed on every call, even when the
  // prompt is already on screen.
  std::set<int> ids = passwordIds();
  finishInPlaceLine();
  std::lock_guard guard(_linesLock);
  _editor.setMaskedIds(std::move(ids));
  if (_promptShown) return;
  _out << (_terminal ? _editor.redraw("> ") : std::string("> ")) << std::flush;
  _promptShown = true;
}

std::set<int> ConsoleFrontEnd::passwordIds() const {
  std::set<int> ids;
  if (Dialog* d = activeDialog()) collectPasswordIds(*d, ids);
  return ids;
}

// Resetting _promptDrawn makes a waiting prompt draw again unless its serial is 0.
void ConsoleFrontEnd::render() {
  _dirty = true;
  _promptDrawn = 0;
  renderIfNeeded();
}

// Checks three cases in turn: a waiting prompt (drawn once per serial), a full redraw, and
// otherwise only a bar line.
void ConsoleFrontEnd::renderIfNeeded() {
  if (_prompt != nullptr) {
    // The dialogs beneath a prompt are drawn again once it is answered.
    _dirty = false;
    _progressDirty = nullptr;
    if (_promptDrawn == _prompt->serial) return;
    _promptDrawn = _prompt->serial;
    startOutput();
    renderPrompt();
    _out << std::flush;
    return;
  }
  if (_dirty) {
    _dirty = false;
    _progressDirty = nullptr;
    startOutput();
    if (Dialog* d = activeDialog()) renderDialog(*d, 0);
    _out << std::flush;
    return;
  }
  if (_progressDirty != nullptr) {
    const ProgressBar* p = _progressDirty;
    _progressDirty = nullptr;
    // Nothing is drawn for a bar whose dialog has closed or that is hidden.
    if (!p->dialog().isOpen() || !p->isVisible()) return;
    hidePrompt();
    // The line opens with "\r" and ends with spaces so that the new text overwrites the old, for
    // example when "100%" becomes "99%".
    _out << "\r  [" << p->id() << "] " << bar(*p) << "   " << std::flush;
    _inPlace = true;
  }
}

void ConsoleFrontEnd::renderPrompt() {
  const Prompt& p = *_prompt;
  switch (p.kind) {
    case Prompt::Kind::Box: {
      _out << "== Message box: " << visible(p.box.caption) << " (" << iconName(p.box.type) << ") ==\n";
      for (const std::string& l : visibleLines(p.box.text)) _out << "  " << l << "\n";
      _out << "  buttons:";
      // The default button is drawn in brackets.
      int def = messageBoxDefault(p.box.type);
      for (int b : messageBoxButtons(p.box.type)) {
        _out << (b == def ? " [" : " ") << buttonName(b) << (b == def ? "]" : "");
      }
      _out << "   (answer <button>)\n";
      break;
    }
    case Prompt::Kind::File: {
      bool save = p.file.mode == FileDialogRequest::Mode::Save;
      _out << "== " << (save ? "Save" : "Open") << " file: " << visible(p.file.title) << " ==\n";
      std::u16string filter = p.file.filter;
      // The filter's parts are separated by NUL characters; they are shown as '|'.
      std::replace(filter.begin(), filter.end(), u'\0', u'|');
      if (!filter.empty()) _out << "  filter: " << visible(filter) << "\n";
      if (!p.file.defaultExtension.empty())
        _out << "  default extension: " << visible(p.file.defaultExtension) << "\n";
      if (!p.problem.empty()) _out << "  ! " << visible(p.problem) << "\n";
      _out << "  (file <name>, or file alone to cancel)\n";
      break;
    }
    case Prompt::Kind::Menu: {
      _out << "== Menu ==\n";
      for (const auto& item : p.menu.items()) {
        if (item.separator) {
          _out << "  ----\n";
          continue;
        }
        _out << "  " << pad(std::to_string(item.id), 6) << visible(item.text)
             << (item.enabled ? "" : "  (disabled)") << (item.id == p.menu.defaultItem() ? "  (default)" : "")
             << "\n";
      }
      _out << "  (menu <id>, or menu alone for none)\n";
      break;
    }
  }
}

// The header and the focus footer appear only at indent 0. Pages and child dialogs are drawn two
// columns deeper.
void ConsoleFrontEnd::renderDialog(Dialog& dialog, int indent) {
  std::string in(static_cast<std::size_t>(indent), ' ');
  if (indent == 0) {
    _out << "== " << visible(dialog.caption()) << " (dialog " << dialog.templateId() << ") ==\n";
  }
  const auto& controls = dialog.controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    Control& c = *controls[i];
    if (!c.isVisible()) continue;
    Control* next = i + 1 < controls.size() ? controls[i + 1].get() : nullptr;
    // A visible static with text, followed by a visible control that takes a label, is drawn on
    // that control's line and skipped as a control of its own.
    if (c.kind() == ControlKind::Static && !c.text().empty() && next != nullptr && next->isVisible() &&
        takesLabel(next->kind())) {
      renderControl(*next, indent + 2, plain(c.text()) + " ");
      ++i;
      continue;
    }
    renderControl(c, indent + 2, {});
  }
  // Page numbers are shown from 1, the active one in stars, and only the active page's controls
  // are drawn.
  if (auto* sheet = dynamic_cast<PropertySheet*>(&dialog)) {
    _out << in << "  pages:";
    for (int i = 0; i < sheet->pageCount(); ++i) {
      bool active = i == sheet->activeIndex();
      _out << " " << (active ? "*" : "") << (i + 1) << ":" << visible(sheet->pageTitle(i))
           << (active ? "*" : "");
    }
    _out << "   (page <n>)\n";
    if (PropertyPage* page = sheet->activePage()) {
      _out << in << "  -- " << visible(sheet->pageTitle(sheet->activeIndex())) << " --\n";
      renderDialog(*page, indent + 2);
    }
  }
  for (Dialog* child : dialog.childDialogs()) {
    // Property pages are left out here, since the sheet above draws its active page.
    if (child->isVisible() && dynamic_cast<PropertyPage*>(child) == nullptr) renderDialog(*child, indent);
  }
  if (indent == 0) {
    // A focus id of 0 is shown as "-".
    _out << "  focus: " << (dialog.focusId() != 0 ? std::to_string(dialog.focusId()) : std::string("-"))
         << "   enter: " << dialog.defaultButtonId() << "\n";
  }
}

void ConsoleFrontEnd::renderControl(Control& c, int indent, const std::string& label) {
  std::string in(static_cast<std::size_t>(indent), ' ');
  // A picture button with a text is drawn as the button it is to its user.
  std::string kind =
      c.kind() == ControlKind::BitmapButton && !c.text().empty() ? std::string("button") : kindName(c.kind());
  // The id column is 8 wide and the kind column 9, so `cont` (17 spaces) lines up continuation
  // lines under the label.
  std::string head = in + pad("[" + std::to_string(c.id()) + "]", 8) + pad(kind + " ", 9) + label;
  std::string cont = in + std::string(17, ' ');
  std::string flags = c.isEnabled() ? "" : "  (disabled)";
  switch (c.kind()) {
    case ControlKind::Line:
      _out << head << "----------\n";
      return;
    case ControlKind::GroupBox:
      _out << head << "-- " << plain(c.text()) << " --" << flags << "\n";
      return;
    case ControlKind::Static:
      _out << head << plain(c.text()) << flags << "\n";
      return;
    case ControlKind::Picture: {
      auto& p = static_cast<Picture&>(c);
      _out << head << "#" << p.imageId() << (p.isAnimated() ? " (animated)" : "") << "\n";
      return;
    }
    case ControlKind::Button:
      _out << head << "< " << plain(c.text()) << " >" << flags << "\n";
      return;
    case ControlKind::BitmapButton: {
      // The button's text says what it does; the pictures stand in when it has none.
      if (!c.text().empty()) {
        _out << head << "< " << plain(c.text()) << " >" << flags << "\n";
        return;
      }
      auto& b = static_cast<Button&>(c);
      _out << head << "< bitmap";
      for (int id : b.bitmaps()) _out << " #" << id;
      _out << " >" << flags << "\n";
      return;
    }
    case ControlKind::CheckBox:
      _out << head << (static_cast<Button&>(c).isChecked() ? "[x] " : "[ ] ") << plain(c.text()) << flags
           << "\n";
      return;
    case ControlKind::RadioButton:
      _out << head << (static_cast<Button&>(c).isChecked() ? "(o) " : "( ) ") << plain(c.text()) << flags
           << "\n";
      return;
    case ControlKind::Edit: {
      auto& e = static_cast<Edit&>(c);
      std::string more = flags + (e.isReadOnly() ? "  (read-only)" : "");
      if (e.isPassword()) {
        // Marked, and one star per character: the text itself never shows.
        _out << head << "\"" << std::string(e.text().size(), '*') << "\"  (password)" << more << "\n";
      } else if (e.isMultiLine()) {
        _out << head << "(lines)" << more << "\n";
        // The edit's own line breaks are its lines; any other control is shown.
        for (const std::string& l : visibleLines(e.text())) _out << cont << "| " << l << "\n";
      } else {
        _out << head << quoted(e.text()) << more << "\n";
      }
      return;
    }
    case ControlKind::ComboBox: {
      auto& combo = static_cast<ComboBox&>(c);
      _out << head << quoted(combo.text()) << flags << "\n" << cont << "items:";
      for (int i = 0; i < combo.count(); ++i) {
        // The current selection is marked with "*"; items are numbered from 0, as `select`
        // expects.
        _out << " " << i << ":" << visible(combo.itemText(i)) << (i == combo.curSel() ? "*" : "");
      }
      _out << "\n";
      return;
    }
    case ControlKind::ListView: {
      auto& list = static_cast<ListView&>(c);
      _out << head;
      for (int col = 0; col < list.columnCount(); ++col)
        _out << (col ? " | " : "") << visible(list.columnTitle(col));
      if (list.columnCount() == 0) _out << "(list)";
      _out << flags << "\n";
      int first = list.topIndex();
      // At least one row is drawn even when the list reports no visible rows. With topIndex 10, 5
      // visible rows and 12 items, last is min(12, 15) = 12, so rows 10 to 11 are drawn.
      int last = std::min(list.itemCount(), first + std::max(list.visibleRowCount(), 1));
      if (list.itemCount() > last - first) {
        _out << cont << "(rows " << first << "-" << (last - 1) << " of " << list.itemCount() << ")\n";
      }
      for (int row = first; row < last; ++row) {
        _out << cont << (list.isSelected(row) ? "> " : "  ") << pad(std::to_string(row), 4);
        int state = list.stateImage(row);
        // A state image of 2 is drawn checked, any other non-zero value unchecked, and 0 draws no
        // box.
        if (state != 0) _out << (state == 2 ? "[x] " : "[ ] ");
        // A list without columns still draws its first column.
        int columns = std::max(list.columnCount(), 1);
        for (int col = 0; col < columns; ++col)
          _out << (col ? " | " : "") << visible(list.itemText(row, col));
        _out << "\n";
      }
      if (list.itemCount() == 0) _out << cont << "(empty)\n";
      return;
    }
    case ControlKind::TreeView: {
      auto& tree = static_cast<TreeView&>(c);
      _out << head << "(tree)" << flags << "\n";
      auto shown = input::shownTreeItems(tree);
      // Items are numbered by their position among the shown items, from 0, which is the number
      // the help gives for trees.
      for (std::size_t i = 0; i < shown.size(); ++i) {
        TreeItem item = shown[i];
        bool hasChildren = tree.firstChild(item) != 0;
        _out << cont << (item == tree.selectedItem() ? "> " : "  ") << pad(std::to_string(i), 4)
             << std::string(static_cast<std::size_t>(tree.depth(item)) * 2, ' ')
             << (hasChildren ? (tree.isExpanded(item) ? "- " : "+ ") : "  ");
        int state = tree.stateImage(item);
        if (state != 0) _out << (state == 2 ? "[x] " : "[ ] ");
        _out << visible(tree.itemText(item)) << "\n";
      }
      if (shown.empty()) _out << cont << "(empty)\n";
      return;
    }
    case ControlKind::ProgressBar:
      _out << head << bar(static_cast<ProgressBar&>(c)) << "\n";
      return;
  }
}

}  // namespace ui
