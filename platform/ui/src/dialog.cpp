// Dialog windows, the modal loop, property sheets and data exchange.
#include "ui/dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "ui/front_end.h"
#include "ui/messages.h"
#include "ui/services.h"

namespace ui {
namespace {

// Which dialog is behind a window handle (any thread may ask).
struct Registry {
  std::mutex lock;
  // Entries are added in createWindow and removed in onWindowDestroyed, or by the destructor on a
  // foreign thread, so fromHandle finds only windows still registered.
  std::map<win::HWND, Dialog*> dialogs;
};

Registry& registry() {
  static Registry* r = new Registry;  // used by threads still ending at exit
  return *r;
}

// Private message whose wParam carries a ticket into TaskTable; handleMessage checks for it before
// any other handling.
constexpr UINT kRunTask = win::WM_APP + 0x7A04;

// Tasks waiting for their dialog's thread, by ticket. The posted message
// carries only the ticket, so a task whose message is discarded with its
// window can still be found and released.
struct TaskTable {
  std::mutex lock;
  // Tickets start at 1 and only grow, so a ticket is not reused while its entry can still be
  // looked up.
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::pair<win::HWND, std::function<void()>>> tasks;
};

TaskTable& taskTable() {
  static TaskTable table;
  return table;
}

// Called from onWindowDestroyed, so the closures of tasks whose messages will never be delivered
// are freed with the window.
void dropTasksOf(win::HWND hwnd) {
  TaskTable& t = taskTable();
  std::lock_guard guard(t.lock);
  std::erase_if(t.tasks, [hwnd](const auto& entry) { return entry.second.first == hwnd; });
}

// Top-level dialogs of this thread, oldest first.
thread_local std::vector<Dialog*> tlsOpen;

// Example: "dialog 101 has no button with id 1002".
std::string describe(const Dialog& d, int id, const char* what) {
  return "dialog " + std::to_string(d.templateId()) + " has no " + what + " with id " + std::to_string(id);
}

// A missing id and a control of another class both throw invalid_argument, so the typed accessors
// never return null.
template <class T>
T& typed(const Dialog& d, int id, const char* what) {
  Control* c = d.findControl(id);
  auto* t = dynamic_cast<T*>(c);
  if (t == nullptr) throw std::invalid_argument(describe(d, id, what));
  return *t;
}

// All four button kinds share Button; any unlisted kind becomes a plain Control, so asking for it
// through a typed accessor throws.
std::unique_ptr<Control> makeControl(Dialog& d, const ControlTemplate& t) {
  switch (t.kind) {
    case ControlKind::Button:
    case ControlKind::BitmapButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
      return std::make_unique<Button>(d, t);
    case ControlKind::Edit:
      return std::make_unique<Edit>(d, t);
    case ControlKind::ComboBox:
      return std::make_unique<ComboBox>(d, t);
    case ControlKind::ListView:
      return std::make_unique<ListView>(d, t);
    case ControlKind::TreeView:
      return std::make_unique<TreeView>(d, t);
    case ControlKind::ProgressBar:
      return std::make_unique<ProgressBar>(d, t);
    case ControlKind::Picture:
      return std::make_unique<Picture>(d, t);
    default:
      return std::make_unique<Control>(d, t);
  }
}

// Follows parent links up to the dialog with no parent; null stays null.
Dialog* topLevelOf(Dialog* d) {
  while (d != nullptr && d->parentDialog() != nullptr) d = d->parentDialog();
  return d;
}

// The focus belongs to one control of a top-level window and its children.
struct FocusState {
  // The dialog (top-level or one of its child pages) whose control holds the focus; null with id 0
  // means nothing is focused.
  Dialog* holder = nullptr;
  int id = 0;
};
std::map<const Dialog*, FocusState>& focusTable() {
  // Keyed by the top-level dialog and kept per thread, like tlsOpen.
  thread_local std::map<const Dialog*, FocusState> table;
  return table;
}

}  // namespace

// ---------------------------------------------------------------- Dialog

Dialog::Dialog(DialogTemplate dialogTemplate)
    : _template(std::move(dialogTemplate)), _caption(_template.caption), _rect(_template.rect) {}

// A window can only be destroyed by its owning thread. Elsewhere only the registry entry is
// removed, so fromHandle stops returning this object.
Dialog::~Dialog() {
  if (_hwnd == nullptr) return;
  if (win::IsWindowOwnedByCurrentThread(_hwnd)) {
    destroy();
  } else {
    (void)std::fprintf(stderr, "ui: dialog %d destroyed on a thread that does not own its window\n",
                       templateId());
    std::lock_guard guard(registry().lock);
    registry().dialogs.erase(_hwnd);
  }
}

Dialog* Dialog::fromHandle(win::HWND hwnd) {
  std::lock_guard guard(registry().lock);
  auto it = registry().dialogs.find(hwnd);
  return it == registry().dialogs.end() ? nullptr : it->second;
}

void Dialog::buildControls() {
  _controls.clear();
  for (const auto& t : _template.controls) _controls.push_back(makeControl(*this, t));
}

// Every piece of state is reset from the template, so one Dialog object can be opened again after
// it closed. The registry entry, list membership and children all exist before WM_INITDIALOG, so
// its handlers can use fromHandle and the child pages.
bool Dialog::createWindow(win::HWND owner, Dialog* parent, bool visible) {
  if (_hwnd != nullptr) return false;
  buildControls();
  _caption = _template.caption;
  _rect = _template.rect;
  _owner = owner;
  _parent = parent;
  _children.clear();
  _result = -1;
  _ended = false;
  _visible = false;
  _enabled = true;
  _dropShow = false;
  _minimized = false;
  _foreground = false;
  _destroying = false;
  _announced = false;
  _systemMenu = Menu::systemMenu();

  // Child dialogs get the parent's window as parent; every message is routed to handleMessage.
  win::HWND hwnd =
      win::CreateMessageWindow([this](win::HWND, UINT message, win::WPARAM wParam,
                                      win::LPARAM lParam) { return handleMessage(message, wParam, lParam); },
                               parent != nullptr ? parent->_hwnd : nullptr);
  if (hwnd == nullptr) return false;
  _hwnd = hwnd;
  {
    std::lock_guard guard(registry().lock);
    registry().dialogs[hwnd] = this;
  }
  if (parent != nullptr) {
    parent->_children.push_back(this);
  } else {
    tlsOpen.push_back(this);
    centerOnScreen();
  }
  // destroy sends WM_DESTROY, whose cleanup undoes the registration above.
  if (!createChildren()) {
    destroy();
    return false;
  }
  // The result is nonzero when onInitDialog returned true, asking for default focus.
  win::LRESULT defaultFocus = win::SendMessageW(hwnd, win::WM_INITDIALOG, 0, 0);
  // onInitDialog may already have ended or destroyed the dialog.
  if (!isOpen()) return false;
  // Only a top-level window places the first focus; its pages wait for the user.
  if (defaultFocus != 0 && parent == nullptr && focusId() == 0) {
    for (const auto& c : _controls) {
      if (c->canTakeFocus() && c->isEnabled() && c->isVisible()) {
        setFocus(c->id());
        break;
      }
    }
  }
  if (visible) show(true);
  return isOpen();
}

bool Dialog::createChild(Dialog& parent, bool visible) {
  if (!parent.isOpen()) return false;
  return createWindow(nullptr, &parent, visible);
}

bool Dialog::create(win::HWND owner) { return createWindow(owner, nullptr, true); }

// Returns -1 at once if the dialog is already open. The owner's top-level dialog is disabled for
// the duration, but only when it was enabled, so an owner disabled by someone else stays disabled.
std::intptr_t Dialog::runModal(win::HWND owner) {
  if (isOpen()) return -1;
  Dialog* ownerDialog = topLevelOf(fromHandle(owner));
  bool reenable = false;
  if (ownerDialog != nullptr && ownerDialog->isEnabled()) {
    ownerDialog->enable(false);
    reenable = true;
  }
  _modal = true;
  bool quit = false;
  int quitCode = 0;
  if (createWindow(owner, nullptr, true)) {
    while (!_ended && isOpen()) {
      win::MSG msg;
      // _ended and isOpen are checked again after each dispatch because any handler may end or
      // destroy the dialog.
      while (!_ended && isOpen() && win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        if (msg.message == win::WM_QUIT) {
          quit = true;
          quitCode = static_cast<int>(msg.wParam);
          // WM_QUIT stops only this loop; it is posted again below so the outer loop also exits,
          // and the dialog result becomes -1.
          break;
        }
        win::TranslateMessage(&msg);
        win::DispatchMessageW(&msg);
      }
      if (quit || _ended || !isOpen()) break;
      // Sleeps until the front end has more input for this dialog.
      frontEnd().waitForInput(*this);
    }
  }
  if (quit) {
    _result = -1;
    win::PostQuitMessage(quitCode);
  } else if (!_ended) {
    _result = -1;  // destroyed without endDialog
  }
  // The owner comes back before this window goes, so the focus has somewhere to return.
  if (reenable && Dialog::fromHandle(ownerDialog->hwnd()) == ownerDialog) ownerDialog->enable(true);
  _modal = false;
  // A modal endDialog only hides the window; this is where it goes away.
  destroy();
  return _result;
}

// A modeless dialog is destroyed at once. A modal one is hidden, and the loop in runModal sees
// _ended and returns the result.
void Dialog::endDialog(std::intptr_t result) {
  checkThread();
  _result = result;
  _ended = true;
  if (!_modal) {
    destroy();
  } else {
    show(false);
  }
}

void Dialog::destroy() {
  // _destroying stops a second DestroyWindow while WM_DESTROY is being handled; onWindowDestroyed
  // clears it again.
  if (_hwnd == nullptr || _destroying) return;
  checkThread();
  _destroying = true;
  // If DestroyWindow fails, the flag is cleared so a later destroy can try again.
  if (!win::DestroyWindow(_hwnd)) _destroying = false;
}

void Dialog::onWindowDestroyed() {
  // The front end is told first, while the handle is still set. dropTasksOf needs _hwnd too, so it
  // is cleared only at the end.
  frontEnd().dialogClosed(*this);
  dropTasksOf(_hwnd);
  {
    std::lock_guard guard(registry().lock);
    registry().dialogs.erase(_hwnd);
  }
  if (_parent != nullptr) {
    std::erase(_parent->_children, this);
  } else {
    std::erase(tlsOpen, this);
    focusTable().erase(this);
  }
  // A page that held the focus of another top-level dialog leaves that entry empty rather than
  // pointing at a closed window.
  for (auto& [top, state] : focusTable()) {
    if (state.holder == this) state = FocusState{};
  }
  _hwnd = nullptr;
  _visible = false;
  _destroying = false;
}

win::LRESULT Dialog::handleMessage(UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  // The task is moved out and erased under the lock and run after it is released, so the task may
  // post further tasks. A ticket no longer in the table was already dropped and is ignored.
  if (message == kRunTask) {
    std::function<void()> task;
    {
      TaskTable& t = taskTable();
      std::lock_guard guard(t.lock);
      auto it = t.tasks.find(static_cast<std::uint64_t>(wParam));
      if (it == t.tasks.end()) return 0;
      task = std::move(it->second.second);
      t.tasks.erase(it);
    }
    task();
    return 0;
  }
  // An onMessage override may answer any message; the WM_DESTROY bookkeeping still runs when it
  // does.
  if (auto answer = onMessage(message, wParam, lParam)) {
    if (message == win::WM_DESTROY) onWindowDestroyed();
    return *answer;
  }
  switch (message) {
    case win::WM_INITDIALOG:
      return onInitDialog() ? 1 : 0;
    case win::WM_COMMAND:
      onCommand(win::LOWORD(wParam), win::HIWORD(wParam));
      return 0;
    case win::WM_NOTIFY: {
      auto* n = reinterpret_cast<Notification*>(lParam);
      if (n == nullptr) return 0;
      onNotify(*n);
      // The handler reports its answer through the notification, which becomes the message result.
      return n->result;
    }
    case win::WM_CLOSE:
      onClose();
      return 0;
    case win::WM_SYSCOMMAND:
      // The low four bits of a system-command value are reserved by Win32, so they are masked off
      // before comparing with SC_ values.
      onSysCommand(static_cast<UINT>(wParam & 0xFFF0));
      return 0;
    case win::WM_DESTROY:
      onDestroy();
      onWindowDestroyed();
      return 0;
    default:
      return 0;
  }
}

void Dialog::onCommand(int id, UINT code) {
  // Only clicks on IDOK and IDCANCEL are handled here; other ids and codes are ignored.
  if (code != BN_CLICKED) return;
  if (id == IDOK) {
    onOK();
  } else if (id == IDCANCEL) {
    onCancel();
  }
}

// Checked only in debug builds, where the process aborts; release builds skip the check entirely.
void Dialog::checkThread() const {
#ifndef NDEBUG
  if (_hwnd != nullptr && !win::IsWindowOwnedByCurrentThread(_hwnd)) {
    std::fprintf(stderr,
                 "ui: dialog %d touched from a thread that does not own the dialog; "
                 "post a message to the dialog instead\n",
                 templateId());
    std::abort();
  }
#endif
}

void Dialog::onSysCommand(UINT command) {
  if (command == SC_CLOSE) {
    // Closing goes through WM_CLOSE, so an onClose override decides whether the dialog actually
    // closes.
    win::SendMessageW(_hwnd, win::WM_CLOSE, 0, 0);
  } else if (command == SC_MINIMIZE) {
    setMinimized(true);
  } else if (command == SC_RESTORE) {
    setMinimized(false);
  }
}

void Dialog::onOK() {
  // When validation fails, updateData has already moved focus to the failing control and the
  // dialog stays open.
  if (updateData(true)) endDialog(IDOK);
}

void Dialog::announceChange(const Control* control) {
  if (isOpen()) frontEnd().dialogChanged(*this, control);
}

void Dialog::setCaption(std::u16string caption) {
  checkThread();
  _caption = std::move(caption);
  announceChange(nullptr);
}

void Dialog::show(bool on) {
  checkThread();
  // _dropShow blocks showing only; hiding is still allowed.
  if (on && _dropShow) return;
  if (_visible == on) return;
  _visible = on;
  // The first show after createWindow reports dialogShown once. Every later show or hide reports
  // dialogChanged.
  if (on && !_announced && isOpen()) {
    _announced = true;
    frontEnd().dialogShown(*this);
  } else {
    announceChange(nullptr);
  }
}

void Dialog::enable(bool on) {
  checkThread();
  if (_enabled == on) return;
  _enabled = on;
  announceChange(nullptr);
}

void Dialog::setRect(win::RECT rect) {
  checkThread();
  _rect = rect;
  announceChange(nullptr);
}

// Moves the top-left corner and keeps the width and height.
void Dialog::moveTo(int x, int y) {
  win::LONG w = _rect.right - _rect.left;
  win::LONG h = _rect.bottom - _rect.top;
  setRect(win::RECT{x, y, x + w, y + h});
}

void Dialog::centerOnScreen() {
  ScreenSize screen = screenSize();
  win::LONG w = _rect.right - _rect.left;
  win::LONG h = _rect.bottom - _rect.top;
  // Example: a 400×300 dialog on a 1920×1080 screen goes to (760, 390). A dialog larger than the
  // screen is pinned at 0.
  moveTo(std::max<win::LONG>((screen.width - w) / 2, 0), std::max<win::LONG>((screen.height - h) / 2, 0));
}

void Dialog::setMinimized(bool on) {
  checkThread();
  _minimized = on;
  if (on) _foreground = false;
  // Restore is offered exactly while the window is minimised.
  _systemMenu.enableItem(SC_RESTORE, on);
  // Minimise and Move are offered only while the window is not minimised.
  _systemMenu.enableItem(SC_MINIMIZE, !on);
  _systemMenu.enableItem(SC_MOVE, !on);
  announceChange(nullptr);
}

void Dialog::setForeground() {
  checkThread();
  // Only top-level dialogs of this thread are in tlsOpen, so at most one of them is marked
  // foreground.
  for (Dialog* d : tlsOpen) d->_foreground = false;
  _foreground = true;
  announceChange(nullptr);
}

// With duplicate ids, the first control in template order wins.
Control* Dialog::findControl(int id) const {
  for (const auto& c : _controls) {
    if (c->id() == id) return c.get();
  }
  return nullptr;
}

Control& Dialog::control(int id) const { return typed<Control>(*this, id, "control"); }
Button& Dialog::button(int id) const { return typed<Button>(*this, id, "button"); }
Edit& Dialog::edit(int id) const { return typed<Edit>(*this, id, "edit"); }
ComboBox& Dialog::comboBox(int id) const { return typed<ComboBox>(*this, id, "combo box"); }
ListView& Dialog::listView(int id) const { return typed<ListView>(*this, id, "list view"); }
TreeView& Dialog::treeView(int id) const { return typed<TreeView>(*this, id, "tree view"); }
ProgressBar& Dialog::progressBar(int id) const { return typed<ProgressBar>(*this, id, "progress bar"); }
Picture& Dialog::picture(int id) const { return typed<Picture>(*this, id, "picture"); }

void Dialog::setItemText(int id, std::u16string text) const { control(id).setText(std::move(text)); }
std::u16string Dialog::itemText(int id) const { return control(id).text(); }
void Dialog::enableItem(int id, bool on) const { control(id).enable(on); }
void Dialog::showItem(int id, bool on) const { control(id).show(on); }
bool Dialog::isItemChecked(int id) const { return button(id).isChecked(); }
void Dialog::checkItem(int id, bool on) const { button(id).setChecked(on); }

// Only radio buttons inside the inclusive range change. Passing an id outside the range unchecks
// all of them.
void Dialog::checkRadioButton(int first, int last, int id) const {
  for (const auto& c : _controls) {
    if (c->id() >= first && c->id() <= last && c->kind() == ControlKind::RadioButton) {
      static_cast<Button&>(*c).setChecked(c->id() == id);
    }
  }
}

// Returns 0 unless this dialog is the one holding its top-level dialog's focus.
int Dialog::focusId() const {
  const Dialog* top = this;
  while (top->_parent != nullptr) top = top->_parent;
  auto it = focusTable().find(top);
  if (it == focusTable().end() || it->second.holder != this) return 0;
  return it->second.id;
}

// An id with no control here clears the focus of the whole top-level dialog. The table is updated
// before EN_KILLFOCUS and EN_SETFOCUS are sent synchronously, so their handlers already see the
// new state.
void Dialog::setFocus(int id) {
  checkThread();
  Dialog* top = this;
  while (top->_parent != nullptr) top = top->_parent;
  FocusState old = focusTable()[top];
  if (old.holder == this && old.id == id) return;
  Control* next = findControl(id);
  focusTable()[top] = next != nullptr ? FocusState{this, id} : FocusState{};
  if (old.holder != nullptr && old.holder->isOpen()) {
    Control* previous = old.holder->findControl(old.id);
    if (previous != nullptr && previous->kind() == ControlKind::Edit)
      old.holder->sendCommand(old.id, EN_KILLFOCUS);
  }
  if (next != nullptr && next->kind() == ControlKind::Edit && isOpen()) sendCommand(id, EN_SETFOCUS);
  announceChange(nullptr);
}

// Falls back to IDOK even when no such button exists.
int Dialog::defaultButtonId() const {
  for (const auto& c : _controls) {
    if (c->hasStyle(Style::DefaultButton)) return c->id();
  }
  return IDOK;
}

// True copies control values into members and validates them; false loads members into the
// controls. After the first failure, later exchange calls do nothing.
bool Dialog::updateData(bool saveAndValidate) {
  DataExchange dx(*this, saveAndValidate);
  doDataExchange(dx);
  if (dx.failed()) {
    setFocus(dx.failedControl());
    return false;
  }
  return true;
}

win::LRESULT Dialog::sendCommand(int id, UINT code) {
  if (_hwnd == nullptr) return 0;
  // The id goes in the low word and the code in the high word, matching the LOWORD/HIWORD split in
  // handleMessage. Ids are cut to 16 bits.
  return win::SendMessageW(_hwnd, win::WM_COMMAND,
                           win::MAKELONG(static_cast<win::WORD>(id), static_cast<win::WORD>(code)), 0);
}

bool Dialog::postCommand(int id, UINT code) {
  if (_hwnd == nullptr) return false;
  return win::PostMessageW(_hwnd, win::WM_COMMAND,
                           win::MAKELONG(static_cast<win::WORD>(id), static_cast<win::WORD>(code)), 0) != 0;
}

// The task is stored before posting, so its message can never arrive ahead of it. If the handle is
// not a registered dialog or posting fails, the entry is removed, the task never runs, and false
// is returned.
bool postTask(win::HWND hwnd, std::function<void()> task) {
  if (!task) return false;
  TaskTable& t = taskTable();
  std::uint64_t ticket = 0;
  {
    std::lock_guard guard(t.lock);
    // Tasks of windows that went away between their posting and the window's end.
    std::erase_if(t.tasks, [](const auto& entry) { return !win::IsWindow(entry.second.first); });
    ticket = t.next++;
    t.tasks.emplace(ticket, std::make_pair(hwnd, std::move(task)));
  }
  if (Dialog::fromHandle(hwnd) != nullptr &&
      win::PostMessageW(hwnd, kRunTask, static_cast<win::WPARAM>(ticket), 0)) {
    return true;
  }
  std::lock_guard guard(t.lock);
  t.tasks.erase(ticket);
  return false;
}

// Returns a copy, so the caller can iterate while dialogs open or close.
std::vector<Dialog*> openDialogs() { return tlsOpen; }

// Searches newest first. A modal dialog disables its owner, so the modal dialog itself is the one
// found.
Dialog* activeDialog() {
  for (auto it = tlsOpen.rbegin(); it != tlsOpen.rend(); ++it) {
    if ((*it)->isVisible() && (*it)->isEnabled()) return *it;
  }
  return nullptr;
}

// ---------------------------------------------------------------- Property sheet and pages

void PropertyPage::markChanged(bool on) {
  if (_sheet == nullptr || !_sheet->isOpen()) return;
  // Apply is enabled when a page reports a change; nothing happens when the sheet has no Apply
  // button.
  if (Control* apply = _sheet->findControl(ID_APPLY_NOW)) apply->enable(on);
}

// None adds no buttons, OkCancel adds OK and Cancel, and OkCancelApply also adds an Apply button
// that starts disabled.
DialogTemplate PropertySheet::sheetTemplate(std::u16string caption, Buttons buttons, int templateId) {
  DialogTemplate t(templateId, std::move(caption));
  if (buttons != Buttons::None) {
    t.add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton);
    t.add(ControlKind::Button, IDCANCEL, u"Cancel");
  }
  if (buttons == Buttons::OkCancelApply) t.add(ControlKind::Button, ID_APPLY_NOW, u"Apply", Style::Disabled);
  return t;
}

PropertySheet::PropertySheet(std::u16string caption, Buttons buttons, int templateId)
    : Dialog(sheetTemplate(std::move(caption), buttons, templateId)) {}

void PropertySheet::addPage(PropertyPage& page, std::u16string title) {
  // The title is cut to kMaxTitleLength UTF-16 code units.
  if (title.size() > kMaxTitleLength) title.resize(kMaxTitleLength);
  page._sheet = this;
  _pages.push_back(Entry{&page, std::move(title)});
}

PropertyPage* PropertySheet::activePage() const {
  return _active >= 0 && _active < pageCount() ? _pages[static_cast<std::size_t>(_active)].page : nullptr;
}

// Every page is created hidden, and the first is then shown and activated. If any page fails,
// false is returned and createWindow destroys the sheet.
bool PropertySheet::createChildren() {
  _active = -1;
  for (auto& entry : _pages) {
    if (!entry.page->createChild(*this, false)) return false;
  }
  if (!_pages.empty()) {
    _active = 0;
    _pages.front().page->show(true);
    _pages.front().page->onSetActive();
  }
  return true;
}

// The current page can refuse to be left: onKillActive returning false keeps it active.
bool PropertySheet::setActivePage(int index) {
  if (index < 0 || index >= pageCount()) return false;
  if (index == _active) return true;
  PropertyPage* current = activePage();
  if (current != nullptr) {
    if (!current->onKillActive()) return false;
    current->show(false);
  }
  _active = index;
  PropertyPage* next = activePage();
  next->show(true);
  next->onSetActive();
  announceChange(nullptr);
  return true;
}

bool PropertySheet::createEmbedded(Dialog& parent) { return createChild(parent, true); }

// The active page is validated first. Applying stops at the first page whose onApply fails, and
// Apply is disabled only after every page succeeded.
bool PropertySheet::applyPages() {
  if (PropertyPage* current = activePage(); current != nullptr && !current->onKillActive()) return false;
  for (auto& entry : _pages) {
    if (!entry.page->onApply()) return false;
  }
  if (Control* apply = findControl(ID_APPLY_NOW)) apply->enable(false);
  return true;
}

void PropertySheet::onCommand(int id, UINT code) {
  if (code != BN_CLICKED) return;
  if (id == IDOK) {
    if (applyPages()) endDialog(IDOK);
  } else if (id == IDCANCEL) {
    // Every page is reset, not just the active one, before the sheet ends with IDCANCEL.
    for (auto& entry : _pages) entry.page->onReset();
    endDialog(IDCANCEL);
  } else if (id == ID_APPLY_NOW) {
    applyPages();
  }
}

// ---------------------------------------------------------------- Data exchange

void DataExchange::text(int id, std::u16string& value) {
  if (failed()) return;
  Control& c = _dialog.control(id);
  if (_saving) {
    value = c.text();
  } else {
    c.setText(value);
  }
}

void DataExchange::check(int id, bool& value) {
  if (failed()) return;
  Button& b = _dialog.button(id);
  if (_saving) {
    value = b.isChecked();
  } else {
    b.setChecked(value);
  }
}

// The group starts at firstId and takes the radio buttons that follow it in template order,
// stopping at any other kind or at a later button with Style::Group. Saving stores the index of
// the last checked button, or -1: with the second of three checked, index is 1. Loading -1 or an
// out-of-range index unchecks all of them.
void DataExchange::radio(int firstId, int& index) {
  if (failed()) return;
  const auto& controls = _dialog.controls();
  auto it =
      std::find_if(controls.begin(), controls.end(), [firstId](const auto& c) { return c->id() == firstId; });
  if (it == controls.end() || (*it)->kind() != ControlKind::RadioButton) {
    throw std::invalid_argument(describe(_dialog, firstId, "radio button"));
  }
  std::vector<Button*> group;
  for (auto c = it; c != controls.end(); ++c) {
    if ((*c)->kind() != ControlKind::RadioButton || (c != it && (*c)->hasStyle(Style::Group))) break;
    group.push_back(static_cast<Button*>(c->get()));
  }
  if (_saving) {
    index = -1;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (group[i]->isChecked()) index = static_cast<int>(i);
    }
  } else {
    for (std::size_t i = 0; i < group.size(); ++i) group[i]->setChecked(static_cast<int>(i) == index);
  }
}

// An id of 0 is stored as -1, so a failure is still recorded; setFocus(-1) finds no control and
// clears the focus.
void DataExchange::fail(int controlId) { _failedId = controlId != 0 ? controlId : -1; }

}  // namespace ui

// The queue calls of ui/messages.h live here, beside the dialogs, so that
// every host that shows a dialog links them too and a plug-in's calls bind
// to the host's copies.
namespace ui {

win::BOOL peekMessage(win::MSG* msg, win::HWND hwnd, win::UINT filterMin, win::UINT filterMax,
                      win::UINT removeFlags) {
  return win::PeekMessageW(msg, hwnd, filterMin, filterMax, removeFlags);
}
win::BOOL translateMessage(const win::MSG* msg) { return win::TranslateMessage(msg); }
win::LRESULT dispatchMessage(const win::MSG* msg) { return win::DispatchMessageW(msg); }
void postQuitMessage(int exitCode) { win::PostQuitMessage(exitCode); }
win::BOOL postMessage(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  return win::PostMessageW(hwnd, message, wParam, lParam);
}
win::LRESULT sendMessage(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  return win::SendMessageW(hwnd, message, wParam, lParam);
}

}  // namespace ui
