// The modal dialog that shows a device transaction's progress: the current
// step's text, an animated picture and, during the calendar bulk load, a
// progress bar. It is also the calendar upload listener the server plug-in
// reports to while it hands out calendar blocks.
//
// Every operation may be called from any thread: on the dialog's own thread
// it acts at once, from another thread it is posted to the dialog. All of
// them do nothing unless the dialog is shown.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "kvn/calendar_upload_listener.h"
#include "kvn/critical_section_lock.h"
#include "ui/dialog.h"

namespace qvconfig {

class ApplicationController;

inline constexpr int kProgressTemplate = 124;
inline constexpr int kIdProgressBar = 1107;
inline constexpr int kIdProgressPicture = 1108;
inline constexpr int kIdProgressText = 1109;
inline constexpr int kProgressPictureResource = 127;
// The bar's height: the window is this much shorter while the bar is hidden.
inline constexpr int kProgressBarHeight = 35;

// Steps of a transaction; step i shows locale string 3001 + i.
inline constexpr int kStepStart = 0;
inline constexpr int kStepConnected = 1;
inline constexpr int kStepDesktopDataSent = 2;
inline constexpr int kStepBulkLoadBegin = 3;
inline constexpr int kStepBulkLoadWaiting = 4;
inline constexpr int kStepCalendarUpload = 5;
inline constexpr int kStepCalendarBlocks = 6;
inline constexpr int kStepCalendarInit = 7;

class ConnectionProgressDialog final : public ui::Dialog, public kvn::CalendarUploadListener {
 public:
  explicit ConnectionProgressDialog(ApplicationController& controller);

  // Runs the dialog modally from `step` until closeProgress.
  bool run(int step, win::HWND owner);
  void closeProgress();
  [[nodiscard]] bool shown() const;

  void showStep(int step);
  void showStepCount(int step, int count);
  void fillProgress() override;
  void resetProgress() override;
  void setProgressRange(int n) override;
  void stepProgress() override;

  // Calendar upload listener.
  void showUploadStatus() override { showStep(kStepCalendarUpload); }
  void showUploadCount(int n) override { showStepCount(kStepCalendarUpload, n); }
  bool stopRequested() override;

  // What the user saw since the last run began: each step shown and
  // whether the progress bar was visible with it (dialog thread).
  struct ShownStep {
    int step;
    bool barVisible;
    bool operator==(const ShownStep&) const = default;
  };
  [[nodiscard]] const std::vector<ShownStep>& shownSteps() const { return _shownSteps; }

  // A close refused while the transaction runs tells what runs to its end first.
  [[nodiscard]] std::u16string whyStillOpen() const override;

 protected:
  bool onInitDialog() override;
  // Enter, Escape and the close box do not end a running transaction.
  void onOK() override;
  void onCancel() override;
  void onClose() override { onCancel(); }
  std::optional<win::LRESULT> onMessage(ui::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

 private:
  template <class Action>
  void act(Action action);
  void applyStep(int step, const std::u16string& text);

  ApplicationController& _controller;
  int _step = kStepStart;
  mutable kvn::CriticalSectionLock _lock;
  bool _shown = false;
  std::thread::id _owner;
  win::RECT _reducedRect{};
  win::RECT _fullRect{};
  std::vector<ShownStep> _shownSteps;
};

}  // namespace qvconfig
