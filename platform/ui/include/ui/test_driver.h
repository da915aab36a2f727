// The in-process front end for tests. Installing a TestDriver (on the thread
// that runs the dialogs) makes it the front end and every service:
//  - scripted actions run when a dialog with a given template id is shown
//    (also dialogs opened modally from inside a handler, so modal nesting can
//    be tested step by step), from that dialog's own loop: an action whose
//    dialog has another modal dialog open over it by then (opened by a
//    message that came first) waits until that one has closed, so that a
//    step that pumps for a condition cannot hold up a loop above its own.
//    A step whose dialog closes before it could run (or that is still
//    waiting when the driver goes) fails the running test, naming the
//    dialog and where the step was scripted: a test must never judge a step
//    that did not happen. A step that may rightly find its dialog gone (a
//    dialog that can also end by itself) is scripted with
//    whenShownIfStillOpen and is then skipped;
//  - message-box answers, file-dialog answers and menu choices are queued in
//    advance; every request is recorded;
//  - help requests, bring-to-front requests and the screen size are recorded
//    or set; the cursor is a ScriptedCursor.
// Tests operate open dialogs with ui::input (ui/user_input.h) and pump the
// thread's queue with the helpers below.
//
// A modal loop with nothing queued and nothing scripted would wait forever;
// the driver waits at most the stuck time-out (real time, even under a manual
// clock) for a message such as a worker's post, then ends the dialog with
// kStuck and records it. The time-out only turns a lost message into a
// failure instead of a hang: by default it is the tests' limit on waiting for
// an event (qvtest::kLostEventLimit), which no machine, however busy, reaches.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qvtest/event_limit.h"
#include "ui/cursor.h"
#include "ui/dialog.h"
#include "ui/front_end.h"
#include "ui/services.h"
#include "ui/user_input.h"

namespace ui {

struct MessageBoxRecord {
  win::HWND owner = nullptr;
  std::u16string text;
  std::u16string caption;
  UINT type = 0;
  std::vector<int> buttons;
  int defaultButton = IDOK;
  std::string icon;
  int answer = IDOK;
  bool scripted = false;  // false: nobody scripted an answer; the default button was taken
};

struct FileDialogRecord {
  FileDialogRequest request;
  std::u16string problem;
  std::optional<std::u16string> answer;
};

struct HelpRecord {
  win::HWND owner = nullptr;
  std::u16string path;
  std::u16string topic;
};

struct MenuRecord {
  Menu menu;
  win::POINT at{};
  std::optional<win::UINT> answer;
};

class TestDriver final : public FrontEnd,
                         public MessageBoxService,
                         public FileDialogService,
                         public HelpService,
                         public ScreenService,
                         public WindowService,
                         public MenuService {
 public:
  static constexpr std::intptr_t kStuck = -2;

  TestDriver();
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;
  ~TestDriver() override;

  // Scripts. Actions for the same template id run one per showing, in order.
  // `file` and `line` default to the caller's place, which names the step in a failure.
  void whenShown(int templateId, std::function<void(Dialog&)> action, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE());
  void whenShownIfStillOpen(int templateId, std::function<void(Dialog&)> action,
                            const char* file = __builtin_FILE(), int line = __builtin_LINE());
  void answerMessageBox(int answer);
  void answerFile(std::optional<std::u16string> name);
  void answerMenu(std::optional<win::UINT> id);
  void setHelpResult(bool shown) { _helpResult = shown; }
  void setScreenSize(ScreenSize size) { _screen = size; }
  void setStuckTimeout(win::DWORD ms) { _stuckMs = ms; }
  [[nodiscard]] ScriptedCursor& cursor() { return _cursor; }

  // Records.
  [[nodiscard]] const std::vector<MessageBoxRecord>& messageBoxes() const { return _boxes; }
  [[nodiscard]] const std::vector<FileDialogRecord>& fileDialogs() const { return _files; }
  [[nodiscard]] const std::vector<HelpRecord>& helpRequests() const { return _help; }
  [[nodiscard]] const std::vector<MenuRecord>& menus() const { return _menus; }
  [[nodiscard]] const std::vector<win::HWND>& broughtToFront() const { return _front; }
  [[nodiscard]] const std::vector<int>& shownDialogs() const { return _shown; }
  [[nodiscard]] const std::vector<int>& stuckDialogs() const { return _stuck; }
  // Optional steps skipped because their dialog had closed, as "<dialog> <file>:<line>".
  [[nodiscard]] const std::vector<std::string>& skippedSteps() const { return _skipped; }
  // Scripted answers and actions nobody used yet.
  [[nodiscard]] std::size_t unusedScripts() const;

  // Pumping the calling thread's queue.
  std::size_t pumpUntilIdle();
  bool waitForMessage(win::DWORD timeoutMs);
  bool pumpUntil(const std::function<bool()>& done, win::DWORD timeoutMs);

  // FrontEnd
  void dialogShown(Dialog& dialog) override;
  void dialogClosed(Dialog& dialog) override;
  void waitForInput(Dialog& modal) override;
  // Services
  int show(const MessageBoxRequest& request) override;
  std::optional<std::u16string> choose(const FileDialogRequest& request,
                                       const std::u16string& problem) override;
  bool showTopic(win::HWND owner, const std::u16string& path, const std::u16string& topic) override;
  ScreenSize screenSize() override { return _screen; }
  bool bringToFront(win::HWND window) override;
  std::optional<win::UINT> track(const Menu& menu, win::HWND owner, win::POINT at) override;

 private:
  struct Step {
    std::function<void(Dialog&)> action;
    std::string place;  // "<file>:<line>" of the script
    bool optional = false;
  };
  struct PendingAction {
    Dialog* dialog;
    win::HWND hwnd;
    int templateId;
    Step step;
  };
  void addStep(int templateId, std::function<void(Dialog&)>&& action, const char* file, int line,
               bool optional);
  // A step that will never run: a failure of the test, or a skip when optional.
  void stepLost(const PendingAction& pending, const char* why);
  win::LRESULT handleMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
  [[nodiscard]] bool coveredByAnotherModal(Dialog& dialog) const;

  win::HWND _hwnd = nullptr;
  FrontEnd* _previousFrontEnd = nullptr;
  Services _previousServices;
  std::map<int, std::deque<Step>> _actions;
  std::deque<int> _boxAnswers;
  std::deque<std::optional<std::u16string>> _fileAnswers;
  std::deque<std::optional<win::UINT>> _menuAnswers;
  std::vector<MessageBoxRecord> _boxes;
  std::vector<FileDialogRecord> _files;
  std::vector<HelpRecord> _help;
  std::vector<MenuRecord> _menus;
  std::vector<win::HWND> _front;
  std::vector<int> _shown;
  std::vector<int> _stuck;
  std::vector<std::string> _skipped;
  // Modal dialogs open now, in the order their loops started (innermost last).
  std::vector<win::HWND> _modalLoops;
  // Actions waiting for a modal dialog over their own to close.
  std::vector<PendingAction*> _deferred;
  ScriptedCursor _cursor;
  ScreenSize _screen;
  win::DWORD _stuckMs = qvtest::kLostEventLimitMs;
  bool _helpResult = true;
};

}  // namespace ui
