/*
 * Scripted front end for UI tests: on construction it installs itself as the front end and as
 * every service, and restores the earlier ones on destruction. It answers message boxes, file
 * dialogs and menus from queues the test fills, records each request, and runs steps scripted per
 * dialog template. Each shown dialog takes the next step for its template, posted to a hidden
 * message window so it runs from the dialog's own loop after initialisation. A step whose dialog
 * is covered by a later modal waits in _deferred until that modal closes, and a required step that
 * never runs fails the test. A modal loop left waiting for _stuckMs with no input is ended.
 */
#include "ui/test_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "win/clock.h"

namespace ui {
namespace {
constexpr win::UINT kRunAction = win::WM_APP + 0x7A01;
}

TestDriver::TestDriver() {
  _hwnd =
      win::CreateMessageWindow([this](win::HWND, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
        return handleMessage(message, wParam, lParam);
      });
  _previousFrontEnd = setFrontEnd(this);
  Services mine;
  mine.messageBox = this;
  mine.fileDialogs = this;
  mine.help = this;
  mine.screen = this;
  mine.windows = this;
  mine.menus = this;
  // The cursor source is the _cursor member, not the driver.
  mine.cursor = &_cursor;
  _previousServices = installServices(mine);
}

TestDriver::~TestDriver() {
  // The earlier services and front end come back before queued steps are reported lost.
  installServices(_previousServices);
  setFrontEnd(_previousFrontEnd);
  // Actions still queued for this window go with it: none of them ran.
  win::MSG msg;
  while (win::PeekMessageW(&msg, _hwnd, kRunAction, kRunAction, win::PM_REMOVE)) {
    // Each queued message owns its PendingAction, freed here.
    const std::unique_ptr<PendingAction> pending(reinterpret_cast<PendingAction*>(msg.lParam));
    stepLost(*pending, "the test ended before it could run");
  }
  for (PendingAction* pending : _deferred) {
    stepLost(*pending, "the test ended while a dialog over its own was open");
    delete pending;
  }
  win::DestroyWindow(_hwnd);
}

void TestDriver::whenShown(int templateId, std::function<void(Dialog&)> action, const char* file, int line) {
  addStep(templateId, std::move(action), file, line, false);
}

void TestDriver::whenShownIfStillOpen(int templateId, std::function<void(Dialog&)> action, const char* file,
                                      int line) {
  addStep(templateId, std::move(action), file, line, true);
}

void TestDriver::addStep(int templateId, std::function<void(Dialog&)>&& action, const char* file, int line,
                         bool optional) {
  std::string place = file != nullptr ? file : "?";
  if (const auto slash = place.rfind('/'); slash != std::string::npos) place.erase(0, slash + 1);
  _actions[templateId].push_back(Step{std::move(action), place + ":" + std::to_string(line), optional});
}

void TestDriver::stepLost(const PendingAction& pending, const char* why) {
  // An optional step is only listed in _skipped as `<template> <place>`; a required one adds a
  // non-fatal gtest failure.
  if (pending.step.optional) {
    _skipped.push_back(std::to_string(pending.templateId) + " " + pending.step.place);
    return;
  }
  ADD_FAILURE() << "ui test driver: the step scripted at " << pending.step.place << " for dialog "
                << pending.templateId << " never ran: " << why;
}

// Scripted answers are used in order, one per request.
void TestDriver::answerMessageBox(int answer) { _boxAnswers.push_back(answer); }
void TestDriver::answerFile(std::optional<std::u16string> name) { _fileAnswers.push_back(std::move(name)); }
void TestDriver::answerMenu(std::optional<win::UINT> id) { _menuAnswers.push_back(id); }

std::size_t TestDriver::unusedScripts() const {
  // Counts answers and steps never used, so a test can check that its whole script was consumed.
  std::size_t n = _boxAnswers.size() + _fileAnswers.size() + _menuAnswers.size();
  for (const auto& [id, queue] : _actions) n += queue.size();
  return n;
}

std::size_t TestDriver::pumpUntilIdle() { return win::PumpMessagesUntilIdle(); }
bool TestDriver::waitForMessage(win::DWORD timeoutMs) { return win::WaitForQueuedMessage(timeoutMs) != 0; }
bool TestDriver::pumpUntil(const std::function<bool()>& done, win::DWORD timeoutMs) {
  return win::PumpMessagesUntil(done, timeoutMs) != 0;
}

void TestDriver::dialogShown(Dialog& dialog) {
  _shown.push_back(dialog.templateId());
  // _modalLoops holds running modal loops in nesting order, the innermost last.
  if (dialog.isModal()) _modalLoops.push_back(dialog.hwnd());
  auto it = _actions.find(dialog.templateId());
  if (it == _actions.end() || it->second.empty()) return;
  // The PendingAction owns the step from here on; the posted message carries it.
  auto* pending =
      new PendingAction{&dialog, dialog.hwnd(), dialog.templateId(), std::move(it->second.front())};
  it->second.pop_front();
  // Runs from the dialog's own loop, after its initialisation has finished.
  if (!win::PostMessageW(_hwnd, kRunAction, 0, reinterpret_cast<win::LPARAM>(pending))) {
    stepLost(*pending, "the driver's queue refused it");
    delete pending;
  }
}

void TestDriver::dialogClosed(Dialog& dialog) {
  const auto it = std::find(_modalLoops.begin(), _modalLoops.end(), dialog.hwnd());
  // Only a modal tracked in _modalLoops matters here.
  if (it == _modalLoops.end()) return;
  _modalLoops.erase(it);
  // The loop under it runs again: the actions that waited for it are tried
  // again from there.
  std::vector<PendingAction*> waiting;
  waiting.swap(_deferred);
  for (PendingAction* pending : waiting) {
    // Each deferred step goes back through the queue; one still covered is deferred again.
    if (!win::PostMessageW(_hwnd, kRunAction, 0, reinterpret_cast<win::LPARAM>(pending))) {
      stepLost(*pending, "the driver's queue refused it");
      delete pending;
    }
  }
}

bool TestDriver::coveredByAnotherModal(Dialog& dialog) const {
  // A page or an embedded dialog runs in the loop of its top-level dialog.
  Dialog* own = &dialog;
  while (own->parentDialog() != nullptr) own = own->parentDialog();
  const auto it = std::find(_modalLoops.begin(), _modalLoops.end(), own->hwnd());
  // True when the top-level dialog's loop is running and a modal opened after it is still running.
  return it != _modalLoops.end() && it + 1 != _modalLoops.end();
}

win::LRESULT TestDriver::handleMessage(win::UINT message, win::WPARAM, win::LPARAM lParam) {
  if (message != kRunAction) return 0;
  std::unique_ptr<PendingAction> pending(reinterpret_cast<PendingAction*>(lParam));
  // The dialog may have closed (or another may live at the same address) by now.
  if (Dialog::fromHandle(pending->hwnd) != pending->dialog) {
    stepLost(*pending, "its dialog closed first");
    return 0;
  }
  if (coveredByAnotherModal(*pending->dialog)) {
    // Ownership moves to _deferred.
    _deferred.push_back(pending.release());
    return 0;
  }
  // The step runs once; pending is freed on return.
  pending->step.action(*pending->dialog);
  return 0;
}

void TestDriver::waitForInput(Dialog& modal) {
  // The stuck time-out is a safety net in real time, whatever clock the test
  // installed: a manual clock that nobody advances must not hide a hang.
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // With a manual clock it polls with a zero wait and a 1 ms sleep so the real-time limit is
    // still checked; otherwise it waits up to _stuckMs at once.
    if (win::WaitForQueuedMessage(std::dynamic_pointer_cast<win::ManualClock>(win::GetClock()) ? 0
                                                                                               : _stuckMs))
      return;
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(_stuckMs)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  (void)std::fprintf(stderr, "ui test driver: dialog %d waited for input that no script gives; ending it\n",
                     modal.templateId());
  // Records the dialog in _stuck and ends its loop with kStuck.
  _stuck.push_back(modal.templateId());
  modal.endDialog(kStuck);
}

int TestDriver::show(const MessageBoxRequest& request) {
  MessageBoxRecord record;
  record.owner = request.owner;
  record.text = request.text;
  record.caption = request.caption;
  record.type = request.type;
  record.buttons = messageBoxButtons(request.type);
  record.defaultButton = messageBoxDefault(request.type);
  record.icon = iconName(request.type);
  // A scripted answer is returned as given, buttons or not; messageBox turns a stray answer into
  // the default.
  if (!_boxAnswers.empty()) {
    record.answer = _boxAnswers.front();
    record.scripted = true;
    _boxAnswers.pop_front();
  } else {
    record.answer = record.defaultButton;
  }
  _boxes.push_back(record);
  return record.answer;
}

std::optional<std::u16string> TestDriver::choose(const FileDialogRequest& request,
                                                 const std::u16string& problem) {
  FileDialogRecord record{request, problem, std::nullopt};
  // With no scripted answer the dialog comes back cancelled.
  if (!_fileAnswers.empty()) {
    record.answer = _fileAnswers.front();
    _fileAnswers.pop_front();
  }
  _files.push_back(record);
  return record.answer;
}

bool TestDriver::showTopic(win::HWND owner, const std::u16string& path, const std::u16string& topic) {
  _help.push_back(HelpRecord{owner, path, topic});
  return _helpResult;
}

// Records each request; unlike the default window service it does not check which thread owns the
// window.
bool TestDriver::bringToFront(win::HWND window) {
  _front.push_back(window);
  Dialog* d = Dialog::fromHandle(window);
  if (d == nullptr) return false;
  if (d->isMinimized()) d->setMinimized(false);
  d->setForeground();
  return true;
}

std::optional<win::UINT> TestDriver::track(const Menu& menu, win::HWND, win::POINT at) {
  MenuRecord record{menu, at, std::nullopt};
  // With no scripted answer no item is chosen.
  if (!_menuAnswers.empty()) {
    record.answer = _menuAnswers.front();
    _menuAnswers.pop_front();
  }
  _menus.push_back(record);
  return record.answer;
}

}  // namespace ui
