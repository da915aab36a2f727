// Refresh, apply and close: keeping the pages in step with the mail system.
#include "controllers/application_controller.h"
#include "dialogs/window_messages.h"
#include "kvn/tag_store.h"
#include "ui/dialog.h"
#include "ui/services.h"

namespace qvconfig {
namespace {

constexpr const char* kRefreshComponents[] = {"application", "general", "filters", "security", "advanced"};
constexpr const char* kApplyComponents[] = {"general", "filters", "security", "advanced", "mail server"};

}  // namespace

void ApplicationController::setSettingsChanged(bool changed) {
  _settingsChanged = changed;
  if (_dialog != nullptr && _dialog->isOpen()) {
    _dialog->enableItem(kIdRefresh, changed);
    _dialog->enableItem(kIdApply, changed);
  }
}

bool ApplicationController::waitForMailServer() {
  for (;;) {
    const int result = _server.checkMailServerReady();
    if (result == kvn::kSlotOk) return true;
    // Any answer but busy counts as not ready, so that the user can always
    // give up instead of the program asking again without end.
    const int text = result == kvn::kMailServerBusy ? 2134 : 2126;
    if (messageBox(text, ui::MB_RETRYCANCEL | ui::MB_ICONERROR) != ui::IDRETRY) {
      Log(qvlog::kLogInfo, "LM_1048\tMail server is not ready.");
      return false;
    }
  }
}

int ApplicationController::refreshApplication() {
  _storedPIN = 0;
  _pinPolicy = 0;
  const int result = _server.getPIN(&_storedPIN, &_pinPolicy);
  checkSentItemsRedirection();
  return result;
}

int ApplicationController::refresh() {
  if (_settingsChanged &&
      messageBox(2102, ui::MB_OKCANCEL | ui::MB_ICONWARNING | ui::MB_DEFBUTTON2) == ui::IDCANCEL) {
    return kRefreshNotDone;
  }
  if (!waitForMailServer()) return kRefreshNotDone;

  const int refreshed = _server.refreshSettings();
  if (refreshed != 0) {
    Log(qvlog::kLogInfo, "LM_1047\tFailed to refresh mail server.  Error code: %i", refreshed);
    if (refreshed == kRefreshNewProfile) return kRefreshNewProfile;
    if (refreshed == kRefreshNetworkLost) {
      Log(qvlog::kLogInfo, "LM_1042\tCan no longer connect to network. Exiting program.");
      messageBox(2139, ui::MB_OK | ui::MB_ICONERROR);
      endProgram(-1, "the connection to the mail server was lost");
      return kRefreshNetworkLost;
    }
    messageBox(2103, ui::MB_OK | ui::MB_ICONERROR);
    return kRefreshNotDone;
  }

  int failed = -1;
  int code = refreshApplication();
  if (code != 0) failed = 0;
  for (int page = 0; failed < 0 && page < 4; ++page) {
    code = pageController(page).load();
    if (code != 0) failed = page + 1;
  }
  if (failed < 0) {
    setSettingsChanged(false);
    return kRefreshDone;
  }
  Log(qvlog::kLogInfo, "LM_1049\t%s controller failed to refresh.  Error code: %i",
      kRefreshComponents[failed], code);
  messageBox(2103, ui::MB_OK | ui::MB_ICONERROR);
  return kRefreshNotDone;
}

bool ApplicationController::applySettings() {
  if (!_settingsChanged) return true;
  // A typed override address is checked here too, when the Apply came while
  // its field kept the focus: one that is no valid address (one the ANSI code
  // page cannot hold among them) is refused as a click elsewhere refuses it.
  for (int page = 0; page < 4; ++page) pageController(page).takeTypedText();
  if (!waitForMailServer()) return false;

  // The PIN is not sent back: the one read at the last refresh may be out
  // of date (another desktop may have taken a new handheld since), and the
  // PIN this program sets itself, on a change of handset, is stored by that
  // transaction's own commit. An apply writes only what the pages changed:
  // a page without changes (the Filters page's rules as loaded too) sends
  // nothing.
  for (int page = 0; page < 4; ++page) {
    if (!pageController(page).isModified()) continue;
    if (const std::u16string refusal = pageController(page).unheldTextRefusal(); !refusal.empty()) {
      Log(qvlog::kLogInfo, "LM_1052\tApplying settings failed for component %s.  Error code: %i",
          kApplyComponents[page], -1);
      messageBoxText(refusal, ui::MB_OK | ui::MB_ICONERROR);
      return false;
    }
  }
  int failed = -1;
  PageController* failedPage = nullptr;
  int code = 0;
  for (int page = 0; failed < 0 && page < 4; ++page) {
    if (!pageController(page).isModified()) continue;
    code = pageController(page).apply();
    if (code != 0) {
      failed = page;
      failedPage = &pageController(page);
    }
  }
  if (failed < 0) {
    code = _server.commitSettings(false);
    if (code != 0) failed = 4;
  }
  if (failed < 0) {
    // Only now has the mail server stored what the pages sent.
    for (int page = 0; page < 4; ++page) pageController(page).applyStored();
    setSettingsChanged(false);
    return true;
  }
  Log(qvlog::kLogInfo, "LM_1052\tApplying settings failed for component %s.  Error code: %i",
      kApplyComponents[failed], code);
  // A page that knows why it failed says so, and the Filters page what of
  // the signature and the rules the commit could not store; the rest get the
  // general text.
  messageBoxText(failedPage != nullptr ? failedPage->applyFailureText() : _filtersPC.commitFailureText(code),
                 ui::MB_OK | ui::MB_ICONERROR);
  return false;
}

bool ApplicationController::mayClose() {
  if (!_settingsChanged) return true;
  const int answer = messageBox(2118, ui::MB_YESNOCANCEL | ui::MB_ICONWARNING);
  if (answer == ui::IDCANCEL) return false;
  // A failed apply has told the user already; the program closes anyway.
  if (answer == ui::IDYES) (void)applySettings();
  return true;
}

void ApplicationController::stopSession() {
  // The worker runs inside the server plug-in and hands its blocks to the
  // link: it ends before either goes, whichever way the program ends.
  stopWorkers();
  if (_linkStarted) {
    _link.stop();
    _linkStarted = false;
  }
  if (_sessionOpen) {
    (void)_server.sessionEnd(mainWindow());
    _sessionOpen = false;
  }
}

void ApplicationController::checkSentItemsRedirection() {
  Log(qvlog::kLogInfo, "LM_0194\tChecking to see if device supports Sent Items Redirection.");
  Log(qvlog::kLogInfo, "LM_0195\tRetrieving device capabilities.");
  const std::uint8_t* raw = nullptr;
  int count = 0;
  _deviceCapabilities.getRawCapabilities(&raw, &count);
  if (raw != nullptr && count > 0 && _storedPIN != 0) {
    Log(qvlog::kLogInfo, "LM_0196\tParsing string of device capabilities.");
    TagStore items;
    (void)items.load(raw, count);
    _sentItemsRedirectionSupported = items.isSentItemsRedirectionSupported();
  } else {
    _sentItemsRedirectionSupported = true;
  }
  _advancedPC.updateSentItemsText();
}

void ApplicationController::onRefreshButton() { (void)refresh(); }

void ApplicationController::onApplyButton() {
  // applySettings reports its own failures; a cancelled wait for the mail
  // server needs no box.
  (void)applySettings();
}

}  // namespace qvconfig
