// The handlers of the link's messages and of the Connect button: the connect,
// provisioning and calendar bulk-load flow, driven one message at a time on
// the main thread.
#include "controllers/application_controller.h"
#include "dialogs/window_messages.h"
#include "ui/dialog.h"

namespace qvconfig {

win::LRESULT ApplicationController::onLinkSignal(bool connected) {
  if (_linkMode == kLinkModeNotStarted) {
    Log(qvlog::kLogInfo, "LM_0004\tIgnoring signal - it was not supposed to come.");
    return 0;
  }
  deviceDisconnected = !connected;
  if (!_transactionRunning && connected) Log(qvlog::kLogInfo, "LM_0006\tDevice is connected.");
  bool permitted = false;
  MailServer::Directives* object = directives();
  if (object != nullptr) (void)object->getPermit(kvn::kPermitServiceBookInject, &permitted);
  if (permitted && _dialog != nullptr && _dialog->isOpen()) _dialog->enableItem(kIdConnect, connected);
  return 0;
}

void ApplicationController::connect() {}

win::LRESULT ApplicationController::onGetDevCapsCompleted(win::WPARAM /*status*/, win::LPARAM /*pin*/) {
  return 0;
}

win::LRESULT ApplicationController::onSetDesktopDataCompleted(win::WPARAM /*status*/) { return 0; }

win::LRESULT ApplicationController::onBulkLoadStartCompleted() { return 0; }

win::LRESULT ApplicationController::onBulkLoadLoadCompleted() { return 0; }

win::LRESULT ApplicationController::onBulkLoadEndCompleted() { return 0; }

win::LRESULT ApplicationController::onStartCalendarThread() { return 0; }

win::LRESULT ApplicationController::onDoBulkLoadStart() { return 0; }

win::LRESULT ApplicationController::onDevicePassword() { return 0; }

win::LRESULT ApplicationController::onLinkError(win::WPARAM /*error*/) { return 0; }

}  // namespace qvconfig
