// The calendar bulk load: the begin request, one calendar block per request
// and the end request. Calendar preparation and each block run on a worker
// thread so that the server plug-in's calendar work does not block the main
// thread; whatever a worker must show or end is handed to the main thread.
#include <string>

#include "controllers/application_controller.h"
#include "controllers/link_callbacks.h"
#include "dialogs/connection_progress_dialog.h"
#include "dialogs/window_messages.h"
#include "kvn/hex.h"
#include "qvconfig/device_requests.h"
#include "ui/dialog.h"
#include "ui/services.h"
#include "win/sync.h"

namespace qvconfig {
namespace {

// Milliseconds the watchdog waits, here 10 seconds, for the transaction to end before it shows the
// waiting step.
constexpr win::DWORD kWatchdogMs = 10000;
// Only this count from initializeCalendar brings the error box; any other negative count ends the
// load without one.
constexpr int kNoCalendar = -1;

// Gives an empty text for null data, a size of zero or less, or a failed conversion, so the log
// line never holds a partial hex string.
std::string hexOf(const std::uint8_t* data, int size) {
  std::string text;
  if (data == nullptr || size <= 0 || !kvn::bytesToHex(text, data, size)) text.clear();
  return text;
}

}  // namespace

// Every place that starts a worker calls this first, because assigning to a std::thread that is
// still joinable calls std::terminate.
void ApplicationController::joinWorkers() {
  if (_worker.joinable()) _worker.join();
}

// The flag is set before the join so that a worker returning from a long plug-in call sees it and
// posts nothing to the main thread or the link.
void ApplicationController::stopWorkers() {
  _workersStopping = true;
  if (_worker.joinable())
    Log(qvlog::kLogInfo, "LM_0292\tStopping the bulk load worker before the session ends.");
  stopWatchdog();
  joinWorkers();
}

// The stop event is reset after the old watchdog is stopped; otherwise the event set by that stop
// would end the new wait at once.
void ApplicationController::startWatchdog() {
  stopWatchdog();
  (void)win::ResetEvent(_watchdogStop);
  bulkLoadWatchdog = true;
  _watchdog = std::thread([this, wait = watchdogWait] {
    // Ends early only when the transaction ends; a late reply just clears the flag.
    if (wait(_watchdogStop, kWatchdogMs) == win::WAIT_TIMEOUT && bulkLoadWatchdog)
      _progress->showStep(kStepBulkLoadWaiting);
  });
}

// Setting the event first ends the watchdog's wait early, so the join does not sit out the full
// timeout.
void ApplicationController::stopWatchdog() {
  if (_watchdogStop != nullptr) (void)win::SetEvent(_watchdogStop);
  if (_watchdog.joinable()) _watchdog.join();
}

// A message that arrives after the transaction or bulk load ended, or while the session is
// stopping, starts no worker.
win::LRESULT ApplicationController::onStartCalendarThread() {
  if (!_transactionRunning || !_bulkLoadRunning || _workersStopping) return 0;
  joinWorkers();
  _worker = std::thread([this] { initCalendarForBulkLoad(); });
  return 0;
}

// Runs on the worker thread. A negative count ends the transaction without a begin or end request.
// A count of zero marks the last block as sent, so the begin reply leads straight to the end
// request. A positive count posts the begin request to the main thread.
void ApplicationController::initCalendarForBulkLoad() {
  _lastCalendarBlockSent = false;
  Log(qvlog::kLogInfo, "LM_0397\tInitializing calendar for bulk load.");
  _progress->showStep(kStepCalendarInit);
  const int count = callSlot(_server.initializeCalendar, "initializeCalendar", -2);
  // The session ends: nothing more goes to the main thread or the link.
  if (_workersStopping) return;
  _calendarEntryCount = count;
  _calendarCounted = true;
  Log(qvlog::kLogInfo, "LM_0217\tCalendar initialisation complete. There are %d calendar entries.", count);
  if (count < 0) {
    Log(qvlog::kLogFailure, "LM_2031\tNo entries to bulk load! Stopping bulk load.");
    _lastCalendarBlockSent = true;
    // The transaction is finished here: no begin or end request follows.
    runOnMain([this, count] {
      if (count == kNoCalendar) {
        (void)ui::messageBox(mainWindow(), getString(3103), getString(3102), ui::MB_OK | ui::MB_ICONERROR);
      }
      _bulkLoadRunning = false;
      (void)finishTransaction(false, false);
      (void)_link.done(0);
      Log(qvlog::kLogInfo, "LM_0218\tEnd of MAIN_DIALOG::doBulkLoadStart(). Return: 1");
    });
    return;
  }
  // With zero entries, nextBulkLoadStep sees the flag on the begin completion and calls
  // doBulkLoadEnd, so no block is sent.
  if (count == 0) _lastCalendarBlockSent = true;
  win::PostMessageW(mainWindow(), WM_DO_BULK_LOAD_START, 0, 0);
}

win::LRESULT ApplicationController::onDoBulkLoadStart() {
  if (!_transactionRunning || !_bulkLoadRunning || _workersStopping) return 0;
  joinWorkers();
  Log(qvlog::kLogInfo, "LM_0214\tStart of MAIN_DIALOG::doBulkLoadStart().");
  TreeEncoderUID encoder(_server);
  int size = 0;
  // A failed encoding leaves data null and result at -1, so it takes the same failure path as a
  // request the link refuses.
  const std::uint8_t* data = encoder.prepare() ? encoder.getBuffer(size) : nullptr;
  int result = -1;
  if (data != nullptr) {
    result = _link.ioctl(static_cast<unsigned char>(kCommandBeginBulkLoad), data, size,
                         &bulkLoadStartCallback, &_linkCallbacks);
  }
  Log(qvlog::kLogInfo, "LM_0220\tioctl returned: %d", result);
  if (result != 0) {
    Log(qvlog::kLogFailure, "LM_2032\tioctl command failed in the link layer.");
    Log(qvlog::kLogInfo, "LM_0223\tStopping bulk load and transaction.");
    endTransactionUi(true);
    (void)refresh();
  } else {
    Log(qvlog::kLogInfo,
        "LM_0221\tOutput to progress bar: \"Sending...\". Updating progress bar. Setting _nCurrentCicalBlock "
        "to 0.");
    _progress->showStep(kStepBulkLoadBegin);
    // The range is the entry count, and each accepted block steps the bar once.
    _progress->setProgressRange(_calendarEntryCount);
    _blocksSent = 0;
    // The watchdog starts only after the link has taken the begin request.
    startWatchdog();
  }
  Log(qvlog::kLogInfo, "LM_0226\tEnd of MAIN_DIALOG::doBulkLoadStart().\tresult: %d", result);
  return 0;
}

win::LRESULT ApplicationController::onBulkLoadStartCompleted() {
  nextBulkLoadStep();
  return 0;
}

win::LRESULT ApplicationController::onBulkLoadLoadCompleted() {
  nextBulkLoadStep();
  return 0;
}

// Both the begin and block completions come here. The previous worker is joined before the next
// one is assigned. When the last block is out, the end request is sent on the main thread;
// otherwise a new worker encodes and sends the next block.
void ApplicationController::nextBulkLoadStep() {
  // A completion that arrives after the transaction ended starts nothing.
  if (!_transactionRunning || !_bulkLoadRunning) {
    Log(qvlog::kLogInfo, "LM_0260\tIgnoring a bulk load reply: no bulk load is running.");
    return;
  }
  joinWorkers();
  if (_lastCalendarBlockSent) {
    doBulkLoadEnd();
    return;
  }
  // This check comes after the end branch, so a stopping session still lets an end request go out
  // but starts no new block worker.
  if (_workersStopping) return;
  _worker = std::thread([this] { doAnotherBulkLoadLoad(); });
}

// The report runs first. _bulkLoadRunning is cleared before finishTransaction because
// finishTransaction closes the transaction UI only when no bulk load is running.
void ApplicationController::abandonBulkLoad(const std::function<void()>& report) {
  runOnMain([this, report] {
    // A transaction that ended meanwhile (the handheld was pulled out) was
    // reported and closed already.
    if (!_transactionRunning) return;
    if (report) report();
    _bulkLoadRunning = false;
    (void)finishTransaction(false, false);
    (void)_link.done(0);
  });
}

// Runs on the worker thread. Every failure reaches the user through abandonBulkLoad, which does
// its UI work on the main thread.
void ApplicationController::doAnotherBulkLoadLoad() {
  Log(qvlog::kLogInfo, "LM_0244\tStart of MAIN_DIALOG::doAnotherBulkLoadLoad().");
  if (!_bulkLoadControl.letsLoadContinue()) {
    Log(qvlog::kLogInfo,
        "LM_0251\tOutput message box: \"Bulk load transfer failed on device.\tBulk load aborted.\tContinuing "
        "with "
        "device initialization.\"");
    Log(qvlog::kLogFailure,
        "LM_2036\tBulk load transfer failed. Stopping bulk load. Continuing with device initialization.");
    abandonBulkLoad([this] {
      (void)ui::messageBox(
          mainWindow(),
          u"Bulk load transfer failed on device.\nBulk load aborted.\nContinuing with device "
          u"initialization.",
          u"Bulk Load Status", ui::MB_OK | ui::MB_ICONWARNING);
    });
  } else {
    TreeEncoderCICAL encoder(_server, &_deviceCapabilities, _progress.get());
    const int prepared = encoder.prepareCicalLoadData();
    // Encoding can take long; a block encoded after the session began stopping is dropped unsent.
    if (_workersStopping) {
      Log(qvlog::kLogInfo, "LM_0293\tThe session ends: the calendar block is not sent.");
      return;
    }
    // This is stored before the block is sent so that the completion of this block makes
    // nextBulkLoadStep choose doBulkLoadEnd.
    _lastCalendarBlockSent = encoder.lastBlockSent();
    int size = 0;
    // Any result other than kCicalLoadOk is treated like an empty buffer.
    const std::uint8_t* data = prepared == kCicalLoadOk ? encoder.getBuffer(size) : nullptr;
    if (data == nullptr) {
      Log(qvlog::kLogFailure,
          "LM_2035\tError was encountered while preparing CICAL load data. Stopping bulk load.");
      // The user learns that the calendar did not reach the device.
      abandonBulkLoad([this] { (void)messageBox(2116, ui::MB_OK | ui::MB_ICONWARNING); });
    } else {
      const std::string hex = hexOf(data, size);
      Log(qvlog::kLogInfo, "LM_0246\tEncoded CICAL Entry: %s", hex.c_str());
      Log(qvlog::kLogInfo, "LM_0247\tQVLink calling ioctl function.");
      const int result = _link.ioctl(static_cast<unsigned char>(kCommandCalendarBlock), data, size,
                                     &bulkLoadLoadCallback, &_linkCallbacks);
      Log(qvlog::kLogInfo, "LM_0248\tioctl returned: %d", result);
      if (handleBulkLoadResult(result)) {
        _progress->stepProgress();
        // For example, the third accepted block makes _blocksSent 3, and 3 is shown with the step.
        _progress->showStepCount(kStepCalendarBlocks, ++_blocksSent);
      }
    }
  }
  Log(qvlog::kLogInfo, "LM_0252\tEnd of MAIN_DIALOG::doAnotherBulkLoadLoad().");
}

// A non-zero ioctl result abandons the load with the failure box and a refresh on the main thread;
// only 0 returns true.
bool ApplicationController::handleBulkLoadResult(int result) {
  if (result != 0) {
    abandonBulkLoad([this] {
      endTransactionUi(true);
      (void)refresh();
    });
    return false;
  }
  _progress->showStep(kStepCalendarBlocks);
  return true;
}

// The progress bar is filled and calendar sync set before the commit. _bulkLoadRunning is still
// true here, so finishTransaction does not close the UI, and the end request goes out only after a
// good commit.
void ApplicationController::doBulkLoadEnd() {
  Log(qvlog::kLogInfo, "LM_0253\tStart of void MAIN_DIALOG::doBulkLoadEnd().");
  _progress->fillProgress();
  (void)callSlot(_server.setEnableCalendarSync, "setEnableCalendarSync", 3);
  if (!finishTransaction(false, false)) {
    // The mail system did not take the end of the load (a full disk, a locked
    // mailbox). finishTransaction leaves the UI to a running load, so the load
    // ends here as a failure: no end request, the handheld's session ends and
    // the next connect loads the calendar again.
    Log(qvlog::kLogFailure, "LM_2076\tThe end of the bulk load could not be committed.");
    Log(qvlog::kLogInfo, "LM_0258\tStopping transaction.");
    endTransactionUi(true);
    (void)_link.done(0);
  } else {
    Log(qvlog::kLogInfo, "LM_0254\tQVLink calling ioctl function.");
    const int result = _link.ioctl(static_cast<unsigned char>(kCommandEndBulkLoad), nullptr, 0,
                                   &bulkLoadEndCallback, &_linkCallbacks);
    Log(qvlog::kLogInfo, "LM_0255\tioctl returned: %d", result);
    if (result != 0) {
      Log(qvlog::kLogFailure,
          "LM_2037\tQVLink call to ioctl function failed. ioctl function failed in the link layer.");
      Log(qvlog::kLogInfo, "LM_0258\tStopping transaction.");
      endTransactionUi(true);
      (void)refresh();
    }
  }
  Log(qvlog::kLogInfo, "LM_0259\tEnd of void MAIN_DIALOG::doBulkLoadEnd().");
}

win::LRESULT ApplicationController::onBulkLoadEndCompleted() {
  // A late reply after a failure or a pulled handheld finds the flags cleared and is dropped.
  if (!_transactionRunning || !_bulkLoadRunning) {
    Log(qvlog::kLogInfo, "LM_0260\tIgnoring a bulk load reply: no bulk load is running.");
    return 0;
  }
  Log(qvlog::kLogInfo,
      "LM_0067\tStart of WM_LINK_CICAL_BULK_LOAD_END_COMPLETED case of MAIN_DIALOG::clientDialogProc.");
  // Success path: the UI closes without the failure box, the link is told 1, and the completion
  // message follows.
  endTransactionUi(false);
  (void)_link.done(1);
  showTransactionComplete();
  Log(qvlog::kLogInfo,
      "LM_0068\tEnd of WM_LINK_CICAL_BULK_LOAD_END_COMPLETED case of MAIN_DIALOG::clientDialogProc.");
  return 0;
}

// Runs only while a transaction is running; it ends the UI and tells the server, but does not call
// the link's done.
win::LRESULT ApplicationController::onLinkError(win::WPARAM error) {
  if (!_transactionRunning) {
    Log(qvlog::kLogInfo, "LM_0261\tIgnoring a link error: no transaction is running.");
    return 0;
  }
  // The message string is chosen by the error kind; for example, kLinkErrorNoReply selects 4002,
  // and an unknown error keeps 4000.
  int text = 4000;
  if (error == kLinkErrorBadReply) {
    Log(qvlog::kLogFailure, "LM_2073\tLink response control book is invalid.");
    text = 4001;
  } else if (error == kLinkErrorNoReply) {
    Log(qvlog::kLogFailure, "LM_2074\tLink response contained no data.");
    text = 4002;
  } else {
    Log(qvlog::kLogFailure, "LM_2075\tLink communication failed.");
  }
  (void)ui::messageBox(mainWindow(), getString(text), getString(4109), ui::MB_OK | ui::MB_ICONERROR);
  _progress->fillProgress();
  endTransactionUi(false);
  // The transaction failed: the server hears so.
  (void)callSlot(_server.endDeviceTransaction, "endDeviceTransaction", false);
  return 0;
}

}  // namespace qvconfig
