// The main dialog: the four settings pages in a property sheet and the
// Refresh, Apply, Connect, Close, Help and About buttons. Its message queue
// is the program's main loop; the link callbacks post their results here and
// the dialog hands each message to the ApplicationController.
#pragma once

#include <optional>

#include "dialogs/desktop_property_sheet.h"
#include "ui/dialog.h"
#include "ui/instance.h"

namespace qvconfig {

class ApplicationController;

class DesktopDlg final : public ui::Dialog {
 public:
  explicit DesktopDlg(ApplicationController& controller);
  ~DesktopDlg() override;

  [[nodiscard]] DesktopPropertySheet& sheet() { return _sheet; }

 protected:
  bool onInitDialog() override;
  void onCommand(int id, ui::UINT code) override;
  std::optional<win::LRESULT> onMessage(ui::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
  // Escape and the title-bar close take the same road as the Close button.
  void onCancel() override { close(); }
  void onClose() override { close(); }
  // The dialog has no OK button: Enter does not end it.
  void onOK() override {}
  void onDestroy() override;

 private:
  void setButtonText(int id, int stringId, const char* logFormat);
  // Saves the position, asks about pending changes, then stops the link,
  // ends the server session and ends the dialog; Cancel keeps it open.
  void close();

  ApplicationController& _controller;
  DesktopPropertySheet _sheet;
  ui::InstanceBeacon _beacon;
  ui::UINT _runningMessage = 0;
};

}  // namespace qvconfig
