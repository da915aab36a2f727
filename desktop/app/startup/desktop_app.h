// The program: start-up up to the main dialog, then the dialog's modal loop,
// which is the program's main loop. The front end (console or test driver)
// is installed by the caller.
#pragma once

#include <string>

#include "controllers/application_controller.h"
#include "startup/single_instance.h"

namespace qvconfig {

class DesktopApp {
 public:
  explicit DesktopApp(AppOptions options = defaultOptions());
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // What run() gives when another instance already runs (it was asked to
  // come to the front; this one made no window).
  static constexpr int kAnotherInstanceRuns = 3;

  // Runs the program to its end and returns its exit code: 0 after a normal
  // close, kAnotherInstanceRuns, -1 when a module could not be loaded or the
  // program may not run, 1 for any other failed start (no place for the
  // single-instance lock among them).
  int run();
  // What failed, for the caller to name ("the logon to the mail system was
  // cancelled", "the calendar load was cut short: ..."); empty after a
  // normal close.
  [[nodiscard]] const std::string& failure() const { return _failure; }

  [[nodiscard]] ApplicationController& controller() { return _controller; }
  // The program's folder and the real single-instance names.
  static AppOptions defaultOptions();

 private:
  ApplicationController _controller;
  SingleInstance _instance;
  std::string _failure;
};

}  // namespace qvconfig
