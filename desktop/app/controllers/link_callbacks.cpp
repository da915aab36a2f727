/*
 * Turns each link reply into a window message for the main dialog, since these bodies run on the
 * link's worker thread. The capabilities reply is parsed into the application's
 * DeviceCapabilitiesDataBook and reduced to one wParam. The three bulk-load steps share one helper
 * that parses the control book and either forwards the step's own message or posts WM_LINK_ERROR.
 * The context is cast back to the LinkCallbackController: its mainWindow receives each post, and
 * its application holds the books, bulkLoadWatchdog and the deviceDisconnected flag that
 * onLinkSignal sets.
 */
#include "controllers/link_callbacks.h"

#include "controllers/application_controller.h"
#include "dialogs/window_messages.h"
#include "win/messages.h"

namespace qvconfig {
namespace {

// Callers check the context for null before this cast; it must point to the LinkCallbackController
// handed to the link.
LinkCallbackController* controllerOf(void* context) { return static_cast<LinkCallbackController*>(context); }

// A reply pointer and its length must agree: a buffer with a negative length, or no buffer with a
// nonzero length, is malformed. For example (nullptr, 0) and (buffer, 0) both pass.
bool badReplyPair(const unsigned char* reply, int length) {
  return (reply != nullptr && length < 0) || (reply == nullptr && length != 0);
}

// `message` is the step's own completion message, posted only on success. A non-OK status skips
// straight to the failure path with kLinkErrorFailed (1001).
int bulkLoadCompleted(LinkCallbackController& controller, win::UINT message, int status,
                      const unsigned char* reply, int length) {
  ApplicationController& app = controller.application();
  int result = kLinkErrorFailed;
  if (status == QVL_STATUS_OK) {
    // Only the start step clears the watchdog, and it does so before the reply is checked, so an
    // unreadable start reply still clears it.
    if (message == WM_LINK_BULK_LOAD_START_COMPLETED) app.bulkLoadWatchdog = false;
    if (reply != nullptr && length > 0) {
      if (app.bulkLoadControl().parse(reply, length) == kBookOk) {
        // exchange reads and clears the flag in one step. A disconnect seen since the last step
        // turns this good reply into a 1001 failure once, and the next reply is not failed again
        // for the same disconnect.
        if (app.deviceDisconnected.exchange(false)) {
          win::PostMessageW(controller.mainWindow(), WM_LINK_ERROR, kLinkErrorFailed, 0);
          return kLinkErrorFailed;
        }
        win::PostMessageW(controller.mainWindow(), message, 0, 0);
        return 0;
      }
      Log(qvlog::kLogInfo, "LM_6510\tInvalid Control Book returned.");
      result = kLinkErrorBadReply;
    } else {
      Log(qvlog::kLogInfo, "LM_6511\tNo Data returned by device.");
      result = kLinkErrorNoReply;
    }
  }
  // Reached for a failed status (1001), an unparsable book (1002) or an empty reply (1003). The
  // code travels in wParam.
  Log(qvlog::kLogInfo, "LM_6512\tLinkError.");
  win::PostMessageW(controller.mainWindow(), WM_LINK_ERROR, static_cast<win::WPARAM>(result), 0);
  return result;
}

}  // namespace

int linkSignalCallback(void* context, unsigned char connected) {
  if (context == nullptr) return -1;
  win::PostMessageW(controllerOf(context)->mainWindow(), WM_LINK_SIGNAL, connected, 0);
  return 0;
}

int getDevCapsCallback(void* context, int status, const unsigned char* reply, int length) {
  if (context == nullptr) return -1;
  if (badReplyPair(reply, length)) return -2;
  LinkCallbackController& controller = *controllerOf(context);
  DeviceCapabilitiesDataBook& book = controller.application().deviceCapabilities();
  // wParam starts as the link status, so a failed status is posted unchanged; only an OK status is
  // replaced by the parse result and then the checks below.
  int wParam = status;
  win::LPARAM lParam = 0;
  if (status == QVL_STATUS_OK) {
    wParam = book.parse(reply, length);
    if (wParam == kBookOk) {
      // The checks are taken in order: unsupported password encoding (751), flag bit 0 (747), no
      // device password, then a password with zero attempts (750). A protected device posts
      // WM_LINK_DEVICE_PASSWORD instead and returns 0.
      if (book.isPasswordEncodingUnsupported()) {
        Log(qvlog::kLogDetail, "LM_5040\tDevice password encoding is not supported.");
        wParam = kDevCapsPasswordEncoding;
      } else if (book.isDeviceFlagBit0Set()) {
        wParam = kDevCapsFlagBit0;
      } else if (!book.isDevicePasswordSet()) {
        // Without a device password the PIN rides in lParam. A PIN of 0 also turns wParam into
        // 748; otherwise wParam stays kBookOk.
        lParam = static_cast<win::LPARAM>(book.getPIN());
        if (book.getPIN() == 0) wParam = kDevCapsNoPin;
      } else if (book.passwordAttemptCount() == 0) {
        wParam = kDevCapsNoPasswordCheck;
      } else {
        Log(qvlog::kLogDetail, "LM_5036\tDevice is password protected");
        win::PostMessageW(controller.mainWindow(), WM_LINK_DEVICE_PASSWORD, 0, 0);
        return 0;
      }
    }
  }
  win::PostMessageW(controller.mainWindow(), WM_LINK_GET_DEV_CAPS_COMPLETED, static_cast<win::WPARAM>(wParam),
                    lParam);
  return wParam;
}

// The reply is ignored: only the status is forwarded and returned.
int setDesktopDataCallback(void* context, int status, const unsigned char* /*reply*/, int /*length*/) {
  if (context == nullptr) return -1;
  win::PostMessageW(controllerOf(context)->mainWindow(), WM_LINK_SET_DESKTOP_DATA_COMPLETED,
                    static_cast<win::WPARAM>(status), 0);
  return status;
}

int bulkLoadStartCallback(void* context, int status, const unsigned char* reply, int length) {
  if (context == nullptr) return -1;
  Log(qvlog::kLogInfo, "LM_6515\tLink BulkLoadStartCompleted Stub");
  return bulkLoadCompleted(*controllerOf(context), WM_LINK_BULK_LOAD_START_COMPLETED, status, reply, length);
}

int bulkLoadLoadCallback(void* context, int status, const unsigned char* reply, int length) {
  if (context == nullptr) return -1;
  Log(qvlog::kLogInfo, "LM_6514\tLink Bulk LoadLoad Completed Stub.");
  return bulkLoadCompleted(*controllerOf(context), WM_LINK_BULK_LOAD_LOAD_COMPLETED, status, reply, length);
}

int bulkLoadEndCallback(void* context, int status, const unsigned char* reply, int length) {
  if (context == nullptr) return -1;
  Log(qvlog::kLogInfo, "LM_6513\tLink BulkLoad Process.");
  return bulkLoadCompleted(*controllerOf(context), WM_LINK_CICAL_BULK_LOAD_END_COMPLETED, status, reply,
                           length);
}

}  // namespace qvconfig
