// The link's connection signal: it follows the handheld being plugged in and
// pulled out, and ends a transaction that loses its device.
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
  if (_transactionRunning && !connected) {
    Log(qvlog::kLogFailure, "LM_2003\tDevice is not connected. Stopping transaction.");
    endTransactionUi(true);
    (void)refresh();
  } else if (!_transactionRunning && connected) {
    Log(qvlog::kLogInfo, "LM_0006\tDevice is connected.");
  }
  bool permitted = false;
  MailServer::Directives* object = directives();
  if (object != nullptr) (void)object->getPermit(kvn::kPermitServiceBookInject, &permitted);
  if (permitted && _dialog != nullptr && _dialog->isOpen()) _dialog->enableItem(kIdConnect, connected);
  return 0;
}

}  // namespace qvconfig
