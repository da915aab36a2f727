/*
 * Implements the main dialog. onInitDialog places it, attaches it and its sheet to the controller,
 * sets the caption and button texts (logging each), embeds the property sheet and registers the
 * instance message, then posts WM_START_PLUGINS. onMessage forwards each link and worker message
 * to the matching controller handler. close saves the position before asking the controller
 * whether the dialog may end, and onDestroy detaches the dialog from the controller again.
 */
#include "dialogs/desktop_dlg.h"

#include "controllers/application_controller.h"
#include "dialogs/dialog_position.h"
#include "dialogs/window_messages.h"
#include "kvn/text_convert.h"

namespace qvconfig {
namespace {

ui::DialogTemplate mainTemplate() {
  return ui::DialogTemplate(kMainDialogTemplate, u"", 480, 420)
      .add(ui::ControlKind::Button, kIdRefresh)
      .add(ui::ControlKind::Button, kIdApply)
      .add(ui::ControlKind::Button, kIdConnect, u"", ui::Style::Hidden)
      .add(ui::ControlKind::Button, kIdClose)
      .add(ui::ControlKind::Button, kIdHelp)
      .add(ui::ControlKind::Button, kIdAbout);
}

// Converts for the log only; a failed conversion logs an empty text instead of partial output.
std::string narrow(const std::u16string& text) {
  std::string out;
  if (!kvn::wideToMultiByte(text.c_str(), static_cast<int>(text.size()), out, 0)) out.clear();
  return out;
}

}  // namespace

DesktopDlg::DesktopDlg(ApplicationController& controller)
    : ui::Dialog(mainTemplate()), _controller(controller), _sheet(controller) {
  setIcon(kProgramIcon);
}

DesktopDlg::~DesktopDlg() { _beacon.stop(); }

void DesktopDlg::setButtonText(int id, int stringId, const char* logFormat) {
  const std::u16string text = _controller.getString(stringId);
  setItemText(id, text);
  Log(qvlog::kLogInfo, logFormat, narrow(text).c_str());
}

bool DesktopDlg::onInitDialog() {
  restoreDialogPosition(*this);
  // The controller holds the dialog and the sheet from here until onDestroy passes nullptr.
  _controller.attachDialog(this, &_sheet);
  Log(qvlog::kLogInfo, "LM_0115\tStart of WM_INITDIALOG case of MAIN_DIALOG::clientDialogProc.");

  const std::u16string title =
      _controller.getString(2000) + u" " + _controller.getString(2125) + u" Windows Mobile";
  setCaption(title);
  Log(qvlog::kLogInfo, "LM_0116\tSetting title bar text to: \"%s\"", narrow(title).c_str());

  setButtonText(kIdRefresh, 2101, "LM_0117\tSetting dialog item text to: \"%s\"");
  setButtonText(kIdApply, 2104, "LM_0118\tSetting dialog item text to: \"%s\"");
  setButtonText(kIdConnect, 2106, "LM_0119\tSetting dialog item text to: \"%s\"");
  // The Close button's text depends on whether the dialog has an owner window.
  setButtonText(kIdClose, owner() != nullptr ? 1003 : 2117, "LM_0120\tSetting dialog item text to: \"%s\"");
  setButtonText(kIdHelp, 1002, "LM_0121\tSetting dialog item text to: \"%s\"");
  setButtonText(kIdAbout, 2119, "LM_0122\tSetting dialog item text to: \"%s\"");

  // A failed embed returns false from initialisation before the beacon is started or the plug-in
  // start is posted.
  if (!_sheet.createEmbedded(*this)) return false;

  // A second instance finds this one through the registered message.
  const std::u16string& messageName = _controller.options().instanceMessageName;
  _runningMessage = win::RegisterWindowMessageW(messageName.c_str());
  (void)_beacon.listen(messageName, hwnd());

  enableItem(kIdRefresh, false);
  enableItem(kIdApply, false);
  show(true);
  // Posting defers the plug-in start until the dialog is shown and its message loop runs, rather
  // than doing it inside initialisation.
  win::PostMessageW(hwnd(), WM_START_PLUGINS, 0, 0);
  return true;
}

void DesktopDlg::onDestroy() {
  _beacon.stop();
  _controller.attachDialog(nullptr, nullptr);
}

void DesktopDlg::onCommand(int id, ui::UINT code) {
  if (code != ui::BN_CLICKED) return;
  switch (id) {
    case kIdRefresh:
      _controller.onRefreshButton();
      break;
    case kIdApply:
      _controller.onApplyButton();
      break;
    case kIdConnect:
      _controller.connect();
      break;
    case kIdClose:
      close();
      break;
    case kIdAbout:
      _controller.showAbout();
      break;
    case kIdHelp:
      _controller.showHelp();
      break;
    default:
      ui::Dialog::onCommand(id, code);
      break;
  }
}

std::optional<win::LRESULT> DesktopDlg::onMessage(ui::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  // A query with the registered message is answered with that message's own nonzero number, which
  // tells it apart from a zero result. It is tested before the switch because its value is only
  // known at run time and cannot be a case label.
  if (_runningMessage != 0 && message == _runningMessage) return static_cast<win::LRESULT>(_runningMessage);
  switch (message) {
    case WM_START_PLUGINS:
      _controller.startPlugins();
      // Whatever became of the start: the Advanced page's sent-items text.
      _controller.checkSentItemsRedirection();
      return 0;
    case WM_LINK_SIGNAL:
      // Each link message returns whatever the controller handler returns as the message result.
      return _controller.onLinkSignal(wParam != 0);
    case WM_LINK_GET_DEV_CAPS_COMPLETED:
      return _controller.onGetDevCapsCompleted(wParam, lParam);
    case WM_LINK_SET_DESKTOP_DATA_COMPLETED:
      return _controller.onSetDesktopDataCompleted(wParam);
    case WM_LINK_BULK_LOAD_START_COMPLETED:
      return _controller.onBulkLoadStartCompleted();
    case WM_LINK_BULK_LOAD_LOAD_COMPLETED:
      return _controller.onBulkLoadLoadCompleted();
    case WM_LINK_CICAL_BULK_LOAD_END_COMPLETED:
      return _controller.onBulkLoadEndCompleted();
    case WM_START_CALENDAR_THREAD:
      return _controller.onStartCalendarThread();
    case WM_DO_BULK_LOAD_START:
      return _controller.onDoBulkLoadStart();
    case WM_LINK_DEVICE_PASSWORD:
      return _controller.onDevicePassword();
    case WM_LINK_ERROR:
      return _controller.onLinkError(wParam);
    default:
      return std::nullopt;
  }
}

void DesktopDlg::close() {
  // The position is saved before mayClose, so it is stored even when the close is refused.
  saveDialogPosition(*this);
  if (!_controller.mayClose()) return;
  _controller.stopSession();
  endDialog(ui::IDOK);
}

}  // namespace qvconfig
