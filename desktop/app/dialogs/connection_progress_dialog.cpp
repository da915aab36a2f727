/*
 * Runs the modal progress window for a device transaction and lets worker threads update it. run
 * records the starting step and the calling thread as owner, marks the dialog shown and blocks in
 * runModal; closeProgress ends it by posting a private message. Every update goes through act,
 * which runs the change at once on the owner thread and otherwise posts it to the window. The
 * window grows or shrinks by the bar's height as steps with and without the progress bar are
 * applied.
 */
#include "dialogs/connection_progress_dialog.h"

#include <string>

#include "controllers/application_controller.h"

namespace qvconfig {
namespace {

// Posted by closeProgress: ends the modal run (WM_CLOSE would be the user's).
constexpr win::UINT kCloseProgressMessage = win::WM_APP + 6100;

// Widens the decimal digits to UTF-16; e.g. 42 gives u"42".
std::u16string toText(int n) {
  const std::string digits = std::to_string(n);
  return {digits.begin(), digits.end()};
}

}  // namespace

ConnectionProgressDialog::ConnectionProgressDialog(ApplicationController& controller)
    : ui::Dialog(ui::DialogTemplate(kProgressTemplate, u"", 320, 120)
                     .add(ui::ControlKind::Static, kIdProgressText)
                     .add(ui::ControlKind::Picture, kIdProgressPicture)
                     .add(ui::ControlKind::ProgressBar, kIdProgressBar)),
      _controller(controller) {}

bool ConnectionProgressDialog::run(int step, win::HWND owner) {
  {
    std::lock_guard guard(_lock);
    // onInitDialog reads _step, so it must be set before runModal creates the window.
    _step = step;
    _shown = true;
    _shownSteps.clear();
    _owner = std::this_thread::get_id();
  }
  (void)runModal(owner);
  std::lock_guard guard(_lock);
  // Cleared once the modal loop returns, so later updates through act do nothing.
  _shown = false;
  return true;
}

bool ConnectionProgressDialog::shown() const {
  std::lock_guard guard(_lock);
  return _shown;
}

void ConnectionProgressDialog::closeProgress() {
  std::lock_guard guard(_lock);
  if (!_shown) return;
  _shown = false;
  // Posts kCloseProgressMessage instead of calling endDialog, so the call works from any thread;
  // onMessage then ends the modal run.
  if (isOpen()) win::PostMessageW(hwnd(), kCloseProgressMessage, 0, 0);
}

// Runs `action` on the dialog's thread while the dialog is shown.
template <class Action>
void ConnectionProgressDialog::act(Action action) {
  std::lock_guard guard(_lock);
  if (!_shown || !isOpen()) return;
  if (std::this_thread::get_id() == _owner) {
    action();
    return;
  }
  (void)ui::postTask(hwnd(), [this, action] {
    std::lock_guard inner(_lock);
    // The check is repeated when the posted task runs because closeProgress may have cleared
    // _shown after the task was posted.
    if (_shown && isOpen()) action();
  });
}

bool ConnectionProgressDialog::onInitDialog() {
  picture(kIdProgressPicture).setImage(kProgressPictureResource, true);
  // The full size is the window as laid out by the template; the reduced size is that height minus
  // kProgressBarHeight.
  _fullRect = rect();
  _reducedRect = _fullRect;
  _reducedRect.bottom -= kProgressBarHeight;
  setCaption(_controller.getString(2000));
  applyStep(_step, _controller.getString(3001 + _step));
  enable(true);
  show(true);
  setForeground();
  return true;
}

void ConnectionProgressDialog::onOK() {
  // While the controller reports a running transaction, Enter does nothing and the window stays
  // until closeProgress.
  if (!_controller.transactionRunning()) endDialog(ui::IDOK);
}

void ConnectionProgressDialog::onCancel() {
  if (!_controller.transactionRunning()) endDialog(ui::IDCANCEL);
}

bool ConnectionProgressDialog::stopRequested() { return _controller.workersStopping(); }

std::u16string ConnectionProgressDialog::whyStillOpen() const {
  const std::string why = _controller.transactionWait();
  return {why.begin(), why.end()};  // plain ASCII
}

std::optional<win::LRESULT> ConnectionProgressDialog::onMessage(ui::UINT message, win::WPARAM /*wParam*/,
                                                                win::LPARAM /*lParam*/) {
  if (message != kCloseProgressMessage) return std::nullopt;
  endDialog(ui::IDOK);
  return 0;
}

void ConnectionProgressDialog::applyStep(int step, const std::u16string& text) {
  _step = step;
  setItemText(kIdProgressText, text);
  // Only the two calendar steps show the bar; e.g. step 5 keeps the full height, step 3 uses the
  // reduced rect.
  const bool bar = step == kStepCalendarUpload || step == kStepCalendarBlocks;
  showItem(kIdProgressBar, bar);
  _shownSteps.push_back({step, bar});
  const win::RECT now = rect();
  const win::RECT& size = bar ? _fullRect : _reducedRect;
  // Keeps the top-left corner and changes only the width and height.
  setRect({now.left, now.top, now.left + (size.right - size.left), now.top + (size.bottom - size.top)});
}

void ConnectionProgressDialog::showStep(int step) {
  // Steps outside 0..7 are ignored, so 3001 + step stays within 3001..3008.
  if (step < kStepStart || step > kStepCalendarInit) return;
  const std::u16string text = _controller.getString(3001 + step);
  act([this, step, text] { applyStep(step, text); });
}

void ConnectionProgressDialog::showStepCount(int step, int count) {
  if (step < kStepStart || step > kStepCalendarInit) return;
  // E.g. step 5 with count 12 shows the step's string followed by " ( 12 )".
  const std::u16string text = _controller.getString(3001 + step) + u" ( " + toText(count) + u" )";
  act([this, step, text] { applyStep(step, text); });
}

void ConnectionProgressDialog::fillProgress() {
  act([this] {
    ui::ProgressBar& bar = progressBar(kIdProgressBar);
    bar.setPos(bar.high());
  });
}

void ConnectionProgressDialog::resetProgress() {
  act([this] { progressBar(kIdProgressBar).setPos(0); });
}

void ConnectionProgressDialog::setProgressRange(int n) {
  act([this, n] {
    ui::ProgressBar& bar = progressBar(kIdProgressBar);
    // The bar runs from 0 to n and stepIt advances it by one, so n calls to stepProgress fill it.
    bar.setRange(0, n);
    bar.setStep(1);
  });
}

void ConnectionProgressDialog::stepProgress() {
  act([this] { (void)progressBar(kIdProgressBar).stepIt(); });
}

}  // namespace qvconfig
