// Dialogs, property sheets and property pages.
//
// A dialog is a plain C++ class: derive from Dialog, give the constructor a
// DialogTemplate built in code, and override the hooks (onInitDialog,
// onCommand, onNotify, onMessage, doDataExchange, ...). The dialog's window is
// a window of platform/win/messages owned by the thread that runs it, so other
// threads reach the dialog only by posting messages (PostMessageW to hwnd()),
// which arrive in onMessage on the dialog's own thread.
//
// runModal() creates the window and its controls, disables the owner, runs a
// nested message loop until endDialog() and gives back endDialog's code.
// Modal loops nest: a handler may run another dialog modally. When nothing is
// queued the loop lets the installed front end (ui/front_end.h) wait for the
// user, so the same dialog works under the test driver and in the console.
// create() opens a modeless dialog that the caller's own message loop drives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/dialog_template.h"
#include "ui/menu.h"
#include "win/messages.h"

namespace ui {

class DataExchange;
class PropertySheet;

struct ScreenSize {
  int width = 1024;
  int height = 768;
};

class Dialog {
 public:
  explicit Dialog(DialogTemplate dialogTemplate);
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  // Destroys the window when it is still open (call on the owner thread).
  virtual ~Dialog();

  [[nodiscard]] const DialogTemplate& dialogTemplate() const { return _template; }
  [[nodiscard]] int templateId() const { return _template.id; }

  // Runs the dialog modally over `owner` and returns the code given to
  // endDialog. -1 when the window could not be created, when the dialog
  // destroyed itself without endDialog, or when WM_QUIT ended the loop (the
  // quit is posted again for the outer loop).
  std::intptr_t runModal(win::HWND owner = nullptr);
  // Opens the dialog modelessly. false when it is already open or when it
  // destroyed itself during initialisation.
  bool create(win::HWND owner = nullptr);
  // Ends a modal run with `result`; a modeless dialog is destroyed at once.
  void endDialog(std::intptr_t result);
  void destroy();

  [[nodiscard]] bool isOpen() const { return _hwnd != nullptr; }
  [[nodiscard]] win::HWND hwnd() const { return _hwnd; }
  [[nodiscard]] win::HWND owner() const { return _owner; }
  [[nodiscard]] bool isModal() const { return _modal; }
  [[nodiscard]] bool hasEnded() const { return _ended; }
  [[nodiscard]] std::intptr_t result() const { return _result; }

  // Window state.
  [[nodiscard]] const std::u16string& caption() const { return _caption; }
  void setCaption(std::u16string caption);
  [[nodiscard]] bool isVisible() const { return _visible; }
  // A dialog whose hide flag is set (setShowRequestsDropped) ignores show(true).
  void show(bool on);
  void setShowRequestsDropped(bool on) { _dropShow = on; }
  [[nodiscard]] bool isEnabled() const { return _enabled; }
  void enable(bool on);
  [[nodiscard]] win::RECT rect() const { return _rect; }
  void setRect(win::RECT rect);
  void moveTo(int x, int y);
  void centerOnScreen();
  [[nodiscard]] bool isMinimized() const { return _minimized; }
  void setMinimized(bool on);
  [[nodiscard]] bool isForeground() const { return _foreground; }
  void setForeground();
  // The icon resource shown in the title bar and task switcher (0: none).
  void setIcon(int resourceId) { _icon = resourceId; }
  [[nodiscard]] int icon() const { return _icon; }

  // Controls (own controls only; pages and embedded sheets have their own).
  [[nodiscard]] Control* findControl(int id) const;
  // Throws std::invalid_argument naming the dialog and id when there is no
  // such control or it is of another kind: a programming error.
  [[nodiscard]] Control& control(int id) const;
  [[nodiscard]] Button& button(int id) const;
  [[nodiscard]] Edit& edit(int id) const;
  [[nodiscard]] ComboBox& comboBox(int id) const;
  [[nodiscard]] ListView& listView(int id) const;
  [[nodiscard]] TreeView& treeView(int id) const;
  [[nodiscard]] ProgressBar& progressBar(int id) const;
  [[nodiscard]] Picture& picture(int id) const;
  [[nodiscard]] const std::vector<std::unique_ptr<Control>>& controls() const { return _controls; }

  // Shorthands for the common control calls.
  void setItemText(int id, std::u16string text) const;
  [[nodiscard]] std::u16string itemText(int id) const;
  void enableItem(int id, bool on) const;
  void showItem(int id, bool on) const;
  [[nodiscard]] bool isItemChecked(int id) const;
  void checkItem(int id, bool on) const;
  // Checks `id` and clears the other radio buttons of ids first..last.
  void checkRadioButton(int first, int last, int id) const;

  // Focus (one control of the dialog). Moving it sends EN_KILLFOCUS to the
  // edit that had it and EN_SETFOCUS to the edit that gets it.
  [[nodiscard]] int focusId() const;
  void setFocus(int id);
  // The button Enter presses: the template's default button, else IDOK.
  [[nodiscard]] int defaultButtonId() const;

  bool updateData(bool saveAndValidate = true);

  // WM_COMMAND to this dialog, sent at once or posted.
  win::LRESULT sendCommand(int id, UINT code = BN_CLICKED);
  bool postCommand(int id, UINT code = BN_CLICKED);

  [[nodiscard]] Dialog* parentDialog() const { return _parent; }
  [[nodiscard]] const std::vector<Dialog*>& childDialogs() const { return _children; }
  [[nodiscard]] Menu& systemMenu() { return _systemMenu; }

  // The dialog behind a window handle, or nullptr.
  [[nodiscard]] static Dialog* fromHandle(win::HWND hwnd);

  // Why the dialog stayed open when its close box was used (work that runs
  // to its end first, and how far it is), for a front end to tell its user;
  // empty: nothing to say.
  [[nodiscard]] virtual std::u16string whyStillOpen() const { return {}; }

 protected:
  // Hooks, all called on the dialog's thread.
  virtual bool onInitDialog() { return true; }
  // Default: IDOK -> onOK, IDCANCEL -> onCancel (button clicks only).
  virtual void onCommand(int id, UINT code);
  // Default: updateData(true) and endDialog(IDOK) when it succeeds.
  virtual void onOK();
  virtual void onCancel() { endDialog(IDCANCEL); }
  virtual void onNotify(Notification& /*notification*/) {}
  // Sees every message first; an answer stops the default handling.
  virtual std::optional<win::LRESULT> onMessage(UINT /*message*/, win::WPARAM /*wParam*/,
                                                win::LPARAM /*lParam*/) {
    return std::nullopt;
  }
  // Default: the IDCANCEL command, as the platform's dialogs do on WM_CLOSE.
  virtual void onClose() { onCommand(IDCANCEL, BN_CLICKED); }
  // Default: SC_CLOSE sends WM_CLOSE, SC_MINIMIZE and SC_RESTORE change the
  // minimised state; other commands do nothing. Reached through WM_SYSCOMMAND.
  virtual void onSysCommand(UINT command);
  virtual void onDestroy() {}
  virtual void doDataExchange(DataExchange& /*dx*/) {}
  // Before WM_INITDIALOG, after the controls exist: sheets create their pages.
  virtual bool createChildren() { return true; }

  // Opens the dialog as a visible or hidden child of `parent` (pages, embedded sheets).
  bool createChild(Dialog& parent, bool visible);

 private:
  friend class Control;
  friend class PropertySheet;
  win::LRESULT handleMessage(UINT message, win::WPARAM wParam, win::LPARAM lParam);
  // Aborts (debug builds) when called off the thread that owns the window.
  void checkThread() const;
  bool createWindow(win::HWND owner, Dialog* parent, bool visible);
  void buildControls();
  void announceChange(const Control* control);
  void onWindowDestroyed();

  DialogTemplate _template;
  std::vector<std::unique_ptr<Control>> _controls;
  std::u16string _caption;
  win::HWND _hwnd = nullptr;
  win::HWND _owner = nullptr;
  Dialog* _parent = nullptr;
  std::vector<Dialog*> _children;
  win::RECT _rect{};
  Menu _systemMenu;
  std::intptr_t _result = -1;
  bool _modal = false;
  bool _ended = false;
  bool _visible = false;
  bool _enabled = true;
  bool _dropShow = false;
  bool _minimized = false;
  bool _foreground = false;
  bool _destroying = false;
  bool _announced = false;
  int _icon = 0;
};

class PropertyPage : public Dialog {
 public:
  explicit PropertyPage(DialogTemplate dialogTemplate) : Dialog(std::move(dialogTemplate)) {}
  [[nodiscard]] PropertySheet* sheet() const { return _sheet; }
  // Enables the sheet's Apply button (when it has one).
  void markChanged(bool on = true);

 protected:
  friend class PropertySheet;
  virtual bool onSetActive() { return true; }
  // Default: updateData(true); false keeps the page active.
  virtual bool onKillActive() { return updateData(true); }
  virtual bool onApply() { return true; }
  virtual void onReset() {}
  // OK and Cancel belong to the sheet; a page never ends a modal run itself.
  void onOK() override {}
  void onCancel() override {}

 private:
  PropertySheet* _sheet = nullptr;
};

class PropertySheet : public Dialog {
 public:
  enum class Buttons { None, OkCancel, OkCancelApply };
  static constexpr std::size_t kMaxTitleLength = 31;

  explicit PropertySheet(std::u16string caption, Buttons buttons = Buttons::OkCancelApply,
                         int templateId = 0);

  // Pages are added before the sheet is opened, in tab order; the title is
  // cut to kMaxTitleLength characters. All pages are created with the sheet.
  void addPage(PropertyPage& page, std::u16string title);
  [[nodiscard]] int pageCount() const { return static_cast<int>(_pages.size()); }
  [[nodiscard]] PropertyPage& page(int index) const {
    return *_pages.at(static_cast<std::size_t>(index)).page;
  }
  [[nodiscard]] const std::u16string& pageTitle(int index) const {
    return _pages.at(static_cast<std::size_t>(index)).title;
  }
  [[nodiscard]] int activeIndex() const { return _active; }
  [[nodiscard]] PropertyPage* activePage() const;
  // false when the index is out of range or the active page refuses to be left.
  bool setActivePage(int index);
  // Opens the sheet as a tab control inside `parent` (no buttons of its own).
  bool createEmbedded(Dialog& parent);
  // Kill-active on the active page, then onApply on every page; false at the first refusal.
  bool applyPages();

 protected:
  bool createChildren() override;
  void onCommand(int id, UINT code) override;

 private:
  struct Entry {
    PropertyPage* page;
    std::u16string title;
  };
  static DialogTemplate sheetTemplate(std::u16string caption, Buttons buttons, int templateId);
  std::vector<Entry> _pages;
  int _active = -1;
};

// Moves values between a dialog's controls and variables (updateData).
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saving) : _dialog(dialog), _saving(saving) {}
  [[nodiscard]] bool saving() const { return _saving; }
  [[nodiscard]] Dialog& dialog() const { return _dialog; }
  void text(int id, std::u16string& value);
  void check(int id, bool& value);
  // Radio group that starts at `firstId`: the index of the checked button
  // (-1 for none), counting the group's radio buttons in template order.
  void radio(int firstId, int& index);
  // Marks the exchange failed; updateData then gives the control the focus and answers false.
  void fail(int controlId);
  [[nodiscard]] bool failed() const { return _failedId != 0; }
  [[nodiscard]] int failedControl() const { return _failedId; }

 private:
  Dialog& _dialog;
  bool _saving;
  int _failedId = 0;
};

// Runs `task` on the thread that owns the dialog window `hwnd`, from its
// message loop, after the messages already queued. Any thread may call it;
// it is the easy way for workers to keep to the thread rule (for instance to
// move a progress bar). false when the window is gone: the task is dropped.
// Tasks still queued when the window is destroyed are dropped with it.
bool postTask(win::HWND hwnd, std::function<void()> task);

// The top-level dialogs of the calling thread that are open, oldest first.
[[nodiscard]] std::vector<Dialog*> openDialogs();
// The dialog the user works with: the newest visible and enabled top-level
// dialog of the calling thread, or nullptr.
[[nodiscard]] Dialog* activeDialog();

}  // namespace ui
