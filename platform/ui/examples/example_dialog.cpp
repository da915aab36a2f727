// A small settings dialog to try the toolkit in a terminal:
//   ui_example                    interactive (type `help`)
//   ui_example --script FILE      run the commands of FILE and show each step
// It shows most control kinds, a message box, a save-file dialog and a
// progress dialog fed by a worker thread that samples the cursor (type keys
// to move it, or use `keys <text>` in a script).
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "ui/console.h"

namespace {

using namespace ui;

// Private messages from the worker thread to the dialog, placed above WM_APP so they cannot clash
// with system messages.
constexpr UINT WM_SAMPLE = win::WM_APP + 1;
constexpr UINT WM_COLLECTED = win::WM_APP + 2;

// Waits for 32 different cursor positions, sampled by a worker thread.
class EntropyDialog : public Dialog {
 public:
  // Also the progress bar's upper bound, so the bar is full exactly when collection ends.
  static constexpr int kSamples = 32;
  EntropyDialog()
      : Dialog(DialogTemplate(520, u"Collecting randomness")
                   .add(ControlKind::Static, 521, u"Type random keys to move the cursor.")
                   .add(ControlKind::ProgressBar, 522)
                   .add(ControlKind::Button, IDCANCEL, u"Cancel")) {}
  // Joining here keeps the worker from posting to, or reading _stop of, a dialog that is already
  // destroyed.
  ~EntropyDialog() override { stopWorker(); }

 protected:
  bool onInitDialog() override {
    progressBar(522).setRange(0, kSamples);
    win::HWND self = hwnd();
    _stop = false;
    // The handle is copied in for the thread, which touches the dialog only through PostMessageW.
    // Positions are polled every 20 ms and only distinct ones count, so a cursor that stays still
    // adds nothing.
    _worker = std::thread([this, self] {
      std::set<std::pair<int, int>> seen;
      while (!_stop && static_cast<int>(seen.size()) < kSamples) {
        // insert(...).second is true only for a new position; the value posted is the new set
        // size, e.g. 5 after five distinct positions.
        if (auto p = cursorPos(); p && seen.insert({p->x, p->y}).second) {
          win::PostMessageW(self, WM_SAMPLE, seen.size(), 0);  // the progress bar is the dialog's to touch
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // After a cancel the completion message is not posted, so a cancelled dialog never ends with
      // IDOK.
      if (!_stop) win::PostMessageW(self, WM_COLLECTED, 0, 0);
    });
    return true;
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM wParam, win::LPARAM) override {
    if (message == WM_SAMPLE) progressBar(522).setPos(static_cast<int>(wParam));
    if (message == WM_COLLECTED) endDialog(IDOK);
    // Returning nullopt leaves the default handling of every message, these two included, to the
    // dialog.
    return std::nullopt;
  }
  // The worker is joined before endDialog, so it is no longer running when the dialog ends.
  void onCancel() override {
    stopWorker();
    endDialog(IDCANCEL);
  }

 private:
  void stopWorker() {
    _stop = true;
    if (_worker.joinable()) _worker.join();
  }
  std::atomic<bool> _stop{false};
  std::thread _worker;
};

class SettingsDialog : public Dialog {
 public:
  SettingsDialog()
      : Dialog(DialogTemplate(500, u"Example settings")
                   .add(ControlKind::Static, 510, u"Settings of one mail rule.")
                   .add(ControlKind::Edit, 501)
                   .add(ControlKind::Edit, 502, u"", Style::Password)
                   .add(ControlKind::CheckBox, 503, u"Forward matching mail")
                   .add(ControlKind::RadioButton, 504, u"Inbox only", Style::Group)
                   .add(ControlKind::RadioButton, 505, u"Selected folders")
                   .add(ControlKind::ComboBox, 506)
                   .add(ControlKind::ListView, 507, u"", Style::SingleSelection, {0, 0, 300, 64})
                   .add(ControlKind::Button, 508, u"Collect randomness...")
                   .add(ControlKind::Static, 511, u"")
                   .add(ControlKind::Button, 509, u"Save as...")
                   .add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton)
                   .add(ControlKind::Button, IDCANCEL, u"Cancel")) {}

  // Public fields that doDataExchange loads into the controls and reads back from them.
  std::u16string name = u"Boss";
  bool forward = true;
  int folders = 0;

 protected:
  bool onInitDialog() override {
    // The name edit takes at most 40 characters.
    edit(501).setLimit(40);
    ComboBox& importance = comboBox(506);
    for (const char16_t* level : {u"Low", u"Normal", u"High"}) importance.addString(level);
    importance.setCurSel(1);
    ListView& rules = listView(507);
    rules.insertColumn(0, u"Rule", 180);
    rules.insertColumn(1, u"Action", 90);
    const char16_t* names[] = {u"Boss", u"Newsletters", u"Family", u"Build server"};
    for (int i = 0; i < 4; ++i) {
      rules.insertItem(i, names[i]);
      rules.setItemText(i, 1, i % 2 == 0 ? u"Forward" : u"Keep");
      // Even rows (Forward) start with state image 2 and odd rows (Keep) with 1; a click on the
      // icon toggles between the two.
      rules.setStateImage(i, i % 2 == 0 ? 2 : 1);
    }
    // false is the loading direction: the fields are copied into the controls.
    updateData(false);
    return true;
  }
  void doDataExchange(DataExchange& dx) override {
    dx.text(501, name);
    // When saving with an empty name, a warning is shown and dx.fail(501) marks the name edit as
    // the control that failed.
    if (dx.saving() && name.empty()) {
      messageBox(hwnd(), u"Please give the rule a name.", caption(), MB_OK | MB_ICONWARNING);
      dx.fail(501);
    }
    dx.check(503, forward);
    // folders holds the index of the checked button in the group that 504 starts.
    dx.radio(504, folders);
  }
  void onNotify(Notification& n) override {
    if (n.controlId == 507 && n.code == NotifyCode::Click && n.hit == HitArea::StateIcon) {
      ListView& rules = listView(507);
      // A click on a row's state icon flips it between images 2 and 1.
      rules.setStateImage(n.row, rules.stateImage(n.row) == 2 ? 1 : 2);
    }
  }
  void onCommand(int id, UINT code) override {
    if (id == 508) {
      EntropyDialog entropy;
      // The entropy dialog runs modally over this one; its result only changes the status text in
      // control 511.
      setItemText(511, entropy.runModal(hwnd()) == IDOK ? u"Randomness collected." : u"Cancelled.");
    } else if (id == 509) {
      FileDialogRequest request;
      request.mode = FileDialogRequest::Mode::Save;
      request.owner = hwnd();
      request.title = u"Save the rules";
      request.filter = u"Rule files (*.kfi)|*.kfi|All files|*.*";
      request.defaultExtension = u"kfi";
      request.flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
      // With no name chosen nothing is shown; this local `name` shadows the rule-name field.
      if (auto name = chooseFile(request)) {
        messageBox(hwnd(), u"The rules would be saved as\n" + *name, caption(), MB_OK | MB_ICONINFORMATION);
      }
    } else {
      // Every other id, OK and Cancel included, goes to the base handler.
      Dialog::onCommand(id, code);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* script = nullptr;
  for (int i = 1; i < argc; ++i) {
    // --script needs a following file name; anything else, including a bare --script, prints usage
    // and exits with 2.
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::cerr << "usage: ui_example [--script FILE]\n";
      return 2;
    }
  }
  // Commands are echoed only in script mode, with a 30-second command time-out and the default
  // screen size.
  ConsoleFrontEnd console(std::cout, ConsoleOptions{script != nullptr, 30000, ScreenSize{}});
  if (script != nullptr) {
    std::ifstream in(script);
    if (!in) {
      std::cerr << "ui_example: cannot read " << script << "\n";
      return 2;
    }
    console.addScript(in);
  } else {
    std::cout << "Type `help` for the commands.\n";
    // Interactive mode reads commands from file descriptor 0, the standard input.
    console.startReading(0);
  }
  SettingsDialog settings;
  std::intptr_t result = settings.runModal();
  // The reader is stopped once the modal loop has returned.
  console.stopReading();
  std::cout << "Result: " << (result == IDOK ? "OK" : result == IDCANCEL ? "Cancel" : "closed") << "\n";
  // Exit status: 0 for OK, 1 for Cancel or a dialog closed any other way.
  return result == IDOK ? 0 : 1;
}
