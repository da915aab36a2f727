// The front end shows dialogs to someone and turns their actions into input.
// One front end is installed per process; dialogs tell it what happened and
// the modal loops hand it control whenever they have nothing to do.
#pragma once

#include "ui/dialog.h"

namespace ui {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // A dialog (top-level or child) became visible after its initialisation.
  virtual void dialogShown(Dialog& /*dialog*/) {}
  // A dialog's window is about to go away.
  virtual void dialogClosed(Dialog& /*dialog*/) {}
  // Something visible changed: a control (or the dialog itself when null).
  virtual void dialogChanged(Dialog& /*dialog*/, const Control* /*control*/) {}
  // The modal loop of `modal` found its queue empty: wait for the user or for
  // a message. Returning without anything happening is allowed (the loop asks again).
  virtual void waitForInput(Dialog& modal);
};

// The installed front end (a headless one that only waits for messages when
// none is installed).
[[nodiscard]] FrontEnd& frontEnd();
// Installs a front end; nullptr restores the headless one. Returns the previous.
FrontEnd* setFrontEnd(FrontEnd* frontEnd);

}  // namespace ui
