// Connect and provisioning: from the Connect button to the end of a device
// transaction. Every step runs on the main thread; the link callbacks post
// the messages that move it on.
#include <array>
#include <cstdio>
#include <cstring>

#include "controllers/application_controller.h"
#include "controllers/link_callbacks.h"
#include "controllers/server_callbacks.h"
#include "dialogs/connection_progress_dialog.h"
#include "dialogs/key_generation_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/window_messages.h"
#include "kvn/byte_block.h"
#include "kvn/server_settings.h"
#include "kvn/tag_store.h"
#include "kvn/transaction_data.h"
#include "qvconfig/device_requests.h"
#include "qvconfig/key_store.h"
#include "qvconfig/secure_bytes.h"
#include "qvlog/RegistryKey.h"
#include "ui/dialog.h"
#include "ui/services.h"

namespace qvconfig {
namespace {

constexpr int kDevCapsNoPassword = 749;
constexpr int kDevCapsNoAlgorithm = 753;
constexpr std::uint32_t kUnknownPin = 0xFFFFFFFFu;
constexpr std::uint16_t kAlpPolicyBit = 0x400;

int devCapsText(int status) {
  switch (status) {
    case kDevCapsFlagBit0:
      return 2140;
    case kDevCapsNoPin:
      return 2141;
    case kDevCapsNoPassword:
      return 4104;
    case kDevCapsNoPasswordCheck:
      return 2145;
    case kDevCapsPasswordEncoding:
      return 4107;
    case 752:
      return 2122;
    case kDevCapsNoAlgorithm:
      return 4108;
    default:
      return 2121;
  }
}

const char* yesNo(bool yes) { return yes ? "Yes" : "No"; }

}  // namespace

void ApplicationController::connect() {
  Log(qvlog::kLogInfo, "LM_0157\tStart of MAIN_DIALOG::connect().");
  if (_transactionRunning) {
    Log(qvlog::kLogInfo, "LM_0158\tTransaction is still occuring. End of MAIN_DIALOG::connect().");
    return;
  }
  bool permitted = false;
  MailServer::Directives* object = directives();
  if (object != nullptr) (void)object->getPermit(kvn::kPermitServiceBookInject, &permitted);
  if (!permitted) {
    Log(qvlog::kLogInfo, "LM_1044\tDesktop directive permit-sb-inject is false, cannot provision.");
    (void)messageBox(2143, ui::MB_OK | ui::MB_ICONWARNING);
    return;
  }
  if (_settingsChanged) {
    const std::string text = getStringAnsi(2107);
    Log(qvlog::kLogInfo, "LM_0159\tOutput message box: \"%s\"", text.c_str());
    if (messageBox(2107, ui::MB_OKCANCEL | ui::MB_ICONWARNING) != ui::IDOK || !applySettings()) {
      Log(qvlog::kLogFailure,
          "LM_2011\tChanges made by user were not applied succesfully. End of MAIN_DIALOG::connect().");
      return;
    }
  }
  if (!readDeviceRecord()) return;
  if (callSlot(_server.commitSettings, "commitSettings", true) != 0) {
    // The mail system could not store the service book's name (and told
    // why): the device is not asked anything for an account that cannot
    // be written.
    Log(qvlog::kLogFailure,
        "LM_2087\tThe service book could not be committed. End of MAIN_DIALOG::connect().");
    (void)messageBox(2116, ui::MB_OK | ui::MB_ICONWARNING);
    return;
  }
  if (sendConnectRequest(nullptr) != 0) return;
  _transactionRunning = true;
  (void)_progress->run(kStepStart, mainWindow());
  Log(qvlog::kLogInfo, "LM_0163\tTransaction is taking place. End of MAIN_DIALOG::connect().");
}

bool ApplicationController::readDeviceRecord() {
  // Another desktop may have taken a new handheld or stored a new key since
  // this program last read them: the handset question and the key decision
  // go by the PIN and keys the mail system holds now. A refresh that fails
  // has told the user.
  bool read = refresh() == kRefreshDone;
  if (read) {
    KeyManager* keys = KeyManager::instance();
    read = keys != nullptr && keys->loadKeys();
    if (!read) (void)messageBox(2103, ui::MB_OK | ui::MB_ICONERROR);
  }
  if (!read) {
    Log(qvlog::kLogFailure, "LM_2088\tThe device record could not be read. End of MAIN_DIALOG::connect().");
    return false;
  }
  (void)KeyManager::instance()->chooseKeyAlgorithm(_deviceCapabilities);
  (void)securityPC().load();
  return true;
}

int ApplicationController::sendConnectRequest(const char16_t* password) {
  const SecureBytes request = buildConnectRequest(password, _connectTimeStamp);
  Log(qvlog::kLogInfo, "LM_0160\tQVLink call to ioctl function.");
  const int result = _link.ioctl(static_cast<unsigned char>(kCommandConnect), request.data(),
                                 static_cast<int>(request.size()), &getDevCapsCallback, &_linkCallbacks);
  if (result != 0) {
    Log(qvlog::kLogInfo, "LM_0161\tioctl returned: %d", result);
    const std::string text = getStringAnsi(2109);
    Log(qvlog::kLogFailure, "LM_2012\tOutput message box: \"%s\"", text.c_str());
    (void)messageBox(2109, ui::MB_OK | ui::MB_ICONWARNING);
  }
  Log(qvlog::kLogInfo, "LM_0162\tEnd of MAIN_DIALOG::connect().");
  return result;
}

win::LRESULT ApplicationController::onDevicePassword() {
  if (!_transactionRunning) return 0;
  if (deviceDisconnected) _connectTimeStamp.reset();
  PasswordDialog dialog(*this);
  std::u16string password;
  _passwordDialog = &dialog;
  const bool given = dialog.ask(mainWindow(), password);
  _passwordDialog = nullptr;
  if (!_transactionRunning) {
    // The transaction ended while the password was asked for (the handheld
    // was pulled out) and was reported then: the password goes nowhere.
  } else if (given) {
    // A request the link refuses was reported; the transaction cannot go on.
    if (sendConnectRequest(password.c_str()) != 0) endTransactionUi(false);
  } else {
    reportDevCapsFailure(kDevCapsNoPassword, 0);
  }
  secureWipe(password.data(), password.size() * sizeof(char16_t));
  return 0;
}

win::LRESULT ApplicationController::onGetDevCapsCompleted(win::WPARAM wParam, win::LPARAM lParam) {
  Log(qvlog::kLogInfo,
      "LM_0015\tStart of WM_LINK_GET_DEV_CAPS_COMPLETED case of MAIN_DIALOG::clientDialogProc.");
  const int status = static_cast<int>(wParam);
  const auto pin = static_cast<std::uint32_t>(lParam);
  win::LRESULT result = 0;
  if (!_transactionRunning) {
    result = 1;
  } else {
    Log(qvlog::kLogInfo, "LM_0017\tValue of result: %d.", status);
    Log(qvlog::kLogInfo, "LM_0018\tValue of pin: %lu.", static_cast<unsigned long>(pin));
    KeyManager* keys = KeyManager::instance();
    if (status != 0 || pin == 0) {
      reportDevCapsFailure(status, pin);
      result = 2;
    } else if (keys == nullptr || !keys->chooseKeyAlgorithm(_deviceCapabilities) ||
               !keys->isAlgorithmSupported()) {
      // No server settings or no algorithm both sides support.
      reportDevCapsFailure(kDevCapsNoAlgorithm, 0);
      result = 6;
    } else {
      _progress->showStep(kStepConnected);
      Log(qvlog::kLogInfo, "LM_0023\tOutput message: \"Connected\" on progress bar.");
      bool needKey = true;
      if (pin == _storedPIN) {
        Log(qvlog::kLogInfo, "LM_0024\tCurrent value of pin: %lu. New pin matches old pin.",
            static_cast<unsigned long>(pin));
        _pinChanged = false;
        needKey = checkKeyExpired();
      } else {
        Log(qvlog::kLogInfo, "LM_0028\tPin has been changed. Value of pin: %lu. Old value of pin: %lu.",
            static_cast<unsigned long>(pin), static_cast<unsigned long>(_storedPIN));
        _pinChanged = true;
        const HandsetSwitch taken = checkDeviceSwitch(pin);
        if (taken == HandsetSwitch::NotTaken) result = 3;
        // Left as it is for the program's end, which stops the link and
        // reports the connect cut short.
        if (taken == HandsetSwitch::Unanswered) result = 7;
      }
      // A question runs its own message loop: a handheld pulled out while it
      // was open ended the transaction and told the user, and nothing of the
      // transaction may go on or ask more (the key generator checks the same).
      if (result == 0 && !_transactionRunning) result = 1;
      if (result == 0 && !checkKey(needKey)) result = 4;
      if (result == 0) {
        // The calendar decision.
        std::uint32_t required = _deviceCapabilities.getCICALStatus();
        Log(qvlog::kLogInfo,
            "LM_0064\tgetDeviceProxy().getDeviceCapabilities().getCICALStatus() returned: %lu",
            static_cast<unsigned long>(required));
        if (required == 0) {
          std::string routing;
          (void)callSlot(_server.getRoutingInfo, "getRoutingInfo", &routingTextCallback, &routing);
          required =
              _pinChanged ? 0 : (_deviceCapabilities.doesBulkLoadIgnoreListContain(routing.c_str()) ? 1 : 0);
          Log(qvlog::kLogInfo,
              "LM_0070\tgetDeviceProxy().getDeviceCapabilities().doesBulkLoadIgnoreListContain() returned: "
              "%lu "
              "for uid %s",
              static_cast<unsigned long>(required), routing.c_str());
        }
        const std::uint32_t flag = _deviceCapabilities.getCICALFlag();
        Log(qvlog::kLogInfo, "LM_0062\tgetDeviceProxy().getDeviceCapabilities().getCICALFlag() returned: %lu",
            static_cast<unsigned long>(flag));
        bool allowed = false;
        (void)callSlot(_server.getAllowOTACalendarSync, "getAllowOTACalendarSync", &allowed);
        const int allow = allowed ? 1 : 0;
        Log(qvlog::kLogInfo, "LM_0060\tgetAllowOTACalendarSync returned: %d", allow);
        _bulkLoadChosen = false;
        Log(qvlog::kLogInfo,
            "LM_0506\tBulk Load decision criteria: Device Requires: %s, Device Supports: %s, ITPolicy "
            "Allows: %s",
            yesNo(required == 0), yesNo(flag == 0), yesNo(allow == 1));
        _calendarEnabled = flag == 0 && allow == 1;
        if (required == 0 && flag == 0 && allow != 0) {
          _bulkLoadChosen = true;
          Log(qvlog::kLogInfo, "LM_0216\tUser has decided to proceed with calendar bulk load.");
        } else if (!(required != 0 && flag != 1 && allow != 0)) {
          (void)callSlot(_server.setEnableCalendarSync, "setEnableCalendarSync", 0);
        }
        setDesktopData();
      }
    }
    if ((result == 2 || result == 3 || result == 4 || result == 6) && _transactionRunning) {
      endTransactionUi(true);
      if (result == 4 && _pinChanged) dropTakenHandset();
    }
  }
  Log(qvlog::kLogInfo,
      "LM_0044\tEnd of WM_LINK_GET_DEV_CAPS_COMPLETED case of MAIN_DIALOG::clientDialogProc.  Result = %lu.",
      static_cast<unsigned long>(result));
  return result;
}

void ApplicationController::reportDevCapsFailure(int status, std::uint32_t pin) {
  Log(qvlog::kLogFailure,
      "LM_2004\tAn error was encountered when reading the device capabilities.\tresult: %u\tpin: %lu",
      static_cast<unsigned>(status), static_cast<unsigned long>(pin));
  Log(qvlog::kLogInfo, "LM_0020\tOutput message: \"WM_LINK_GET_DEV_CAPS_COMPLETED with result: %u.\"",
      static_cast<unsigned>(status));
  (void)_link.cancel();
  Log(qvlog::kLogInfo, "LM_0021\tOutput message box: \"Communication with the device was not successful.\"");
  (void)messageBox(devCapsText(status), ui::MB_OK | ui::MB_ICONWARNING);
  Log(qvlog::kLogInfo, "LM_0022\tStopping transaction.");
  endTransactionUi(false);
}

bool ApplicationController::checkKeyExpired() {
  Log(qvlog::kLogInfo, "LM_0025\tQVServer call to getKeyExpirationNotificationEnabled function.");
  bool enabled = false;
  if (callSlot(_server.getKeyExpirationNotificationEnabled, "getKeyExpirationNotificationEnabled",
               &enabled) != 0 ||
      !enabled)
    return false;
  KeyManager* keys = KeyManager::instance();
  const int status = keys != nullptr ? keys->getKeyStatus() : kKeyStatusNone;
  Log(qvlog::kLogInfo, "LM_0019\tgetKeyStatus returned: %d", status);
  if (status != kKeyStatusExpired) return false;
  Log(qvlog::kLogInfo, "LM_0026\tQV key has expired.");
  const bool yes = messageBox(2114, ui::MB_OKCANCEL) == ui::IDOK;
  Log(qvlog::kLogInfo, "LM_4000\tUser has chosen: '%s' to generate a new encryption key.",
      yes ? "YES" : "NO");
  return yes;
}

namespace {

std::u16string pinText(ApplicationController& app, std::uint32_t pin, bool isNew) {
  if (pin == kUnknownPin) return app.getString(2204);
  if (isNew && pin == 0) return app.getString(2203);
  char digits[16];
  (void)std::snprintf(digits, sizeof digits, pin > 0xFFFFFFu ? "%08X" : "%u", pin);
  return {digits, digits + std::strlen(digits)};
}

}  // namespace

ApplicationController::HandsetSwitch ApplicationController::checkDeviceSwitch(std::uint32_t newPin) {
  if (_storedPIN != 0) {
    Log(qvlog::kLogInfo, "LM_0072\tOld pin is not configured.");
    if (_storedPIN == kUnknownPin) Log(qvlog::kLogInfo, "LM_0029\tOld pin pin-type is unknown.");
    const std::u16string oldText = pinText(*this, _storedPIN, false);
    const std::u16string newText = pinText(*this, newPin, true);
    const std::string oldNarrow(oldText.begin(), oldText.end());
    const std::string newNarrow(newText.begin(), newText.end());
    const std::u16string question = formatString(2112, oldNarrow.c_str(), newNarrow.c_str());
    const std::optional<int> answer = askText(question, ui::MB_YESNO | ui::MB_ICONWARNING);
    // The handheld pulled out while the question was open ended the
    // transaction: the answer was for a device that has gone, and neither
    // the account's handset nor the link is touched.
    if (!_transactionRunning) return HandsetSwitch::NotTaken;
    if (!answer) {
      // No one answered: the program is ending (a stopped script, input that
      // ended). No answer is made up for the user: the account's handset is
      // kept and the transaction is left to the program's end.
      Log(qvlog::kLogInfo,
          "LM_0046\tThe question to switch devices was not answered. The program is ending.");
      return HandsetSwitch::Unanswered;
    }
    if (*answer != ui::IDYES) {
      Log(qvlog::kLogInfo, "LM_0036\tUser chose not to switch devices. Stopping transaction.");
      (void)_link.cancel();
      endTransactionUi(false);
      return HandsetSwitch::NotTaken;
    }
    if (_pinPolicy != 0) {
      Log(qvlog::kLogInfo, "LM_0037\tQVLink call to cancel() function. User attempted to switch handsets.");
      (void)_link.cancel();
      Log(qvlog::kLogFailure, "LM_2005\tUser attempted to switch handsets.");
      (void)messageBox(2111, ui::MB_OK | ui::MB_ICONWARNING);
      Log(qvlog::kLogInfo, "LM_0039\tStopping transaction.");
      endTransactionUi(false);
      return HandsetSwitch::NotTaken;
    }
  }
  Log(qvlog::kLogInfo, "LM_0041\tQVServer calling setPIN function. PIN: %lu",
      static_cast<unsigned long>(newPin));
  (void)callSlot(_server.setPIN, "setPIN", newPin);
  Log(qvlog::kLogInfo, "LM_0434\tRedirect of Sent Items is not turned off because of device switch.");
  checkSentItemsRedirection();
  const bool capable = _sentItemsRedirectionSupported && _server.getSyncSentItemsCapable != nullptr &&
                       _server.getSyncSentItemsCapable();
  (void)callSlot(_server.setServerStatusRedirectFromSentItems, "setServerStatusRedirectFromSentItems",
                 capable ? 1 : 0);
  return HandsetSwitch::Taken;
}

bool ApplicationController::checkKey(bool needKey) {
  KeyManager* keys = KeyManager::instance();
  if (keys == nullptr) return false;
  (void)keys->chooseKeyAlgorithm(_deviceCapabilities);
  if (!needKey) {
    kvn::EncryptKey key{};
    keys->getKeyToInject(key);
    needKey = !parseKeyTextNumber(&key, nullptr);
    key.clear();
  }
  bool permitted = false;
  MailServer::Directives* object = directives();
  if (object != nullptr) (void)object->getPermit(kvn::kPermitKeyGen, &permitted);
  if (!needKey) return true;
  if (!permitted) {
    Log(qvlog::kLogInfo,
        "LM_1046\tNeed to generate a key, but Desktop Directives don't permit key generation.");
    (void)messageBox(2146, ui::MB_OK | ui::MB_ICONWARNING);
    return false;
  }
  std::array<std::uint8_t, kKeyMaterialBytes> material{};
  KeyGenerationDialog dialog(*this);
  _keyGeneration = &dialog;
  const bool generated = dialog.run(mainWindow(), material.data());
  _keyGeneration = nullptr;
  if (!_transactionRunning) {
    // The transaction ended while the key was made (the handheld was pulled
    // out) and was reported then: nothing more is said, and no key is kept
    // for a handheld that never got it.
    secureWipe(material.data(), material.size());
    return false;
  }
  if (generated) {
    keys->setNewKey(material.data(), material.size());
    secureWipe(material.data(), material.size());
    if (keys->commitKeys()) return true;
    // The mail server refused the new key: the handheld must not get a key
    // the mail server does not hold. The caller tells the failure.
    reloadKeys();
    (void)_link.cancel();
    return false;
  }
  (void)_link.cancel();
  endTransactionUi(false);
  if (_pinChanged) dropTakenHandset();
  return false;
}

void ApplicationController::dropTakenHandset() {
  // The handset taken for this connect (its PIN, the Sent Items status) is
  // held by the plug-in until the commit at the end of the transaction: a
  // connect that ends before its desktop data went must drop it, or the next
  // Apply would store a handset that was never provisioned. The refresh
  // reads the account as the mail system holds it.
  (void)refresh();
}

void ApplicationController::setDesktopData() {
  Log(qvlog::kLogInfo, "LM_0193\tStart of MAIN_DIALOG::setDesktopData().");
  Log(qvlog::kLogInfo, "LM_0202\tReading from Redirection folder in registry.");
  qvlog::RegistryKey redirector(false, "Software\\Korvane\\Quorvel\\Redirector");
  const std::string forwarding = redirector.readString("ForwardingAddress", "");
  ByteBlock block;
  checkSentItemsRedirection();
  kvn::EncryptKey key{};
  KeyManager* keys = KeyManager::instance();
  if (keys != nullptr) keys->getKeyToInject(key);
  Log(qvlog::kLogInfo, "LM_0198\tQVServer calling beginDeviceTransaction function. Starting transaction.");
  const int begun = callSlot(_server.beginDeviceTransaction, "beginDeviceTransaction", forwarding.c_str(),
                             &desktopDataCallback, static_cast<void*>(&block),
                             static_cast<const kvn::DeviceCapabilities*>(&_deviceCapabilities),
                             static_cast<const kvn::EncryptKey*>(&key), _calendarEnabled);
  key.clear();
  Log(qvlog::kLogInfo, "LM_0199\tbeginDeviceTransaction returned: %d", begun);
  int result = begun;
  if (begun != 0) {
    Log(qvlog::kLogFailure, "LM_2030\tQVServer call to beginDeviceTransaction function failed.");
    Log(qvlog::kLogInfo, "LM_0206\tQVLink calling cancel function. Stopping device session.");
    (void)_link.cancel();
    Log(qvlog::kLogInfo, "LM_0207\tOutput message box: \"The service is not configured properly.\"");
    (void)messageBox(2133, ui::MB_OK | ui::MB_ICONWARNING);
    Log(qvlog::kLogInfo, "LM_0208\tStopping transaction.");
    endTransactionUi(false);
    (void)refresh();
  } else {
    // The desktop data carries the key: the log shows its shape only.
    const std::string shown = kvn::desktopDataForLog(block.data, block.length);
    Log(qvlog::kLogInfo, "LM_0200\tQVLink calling ioctl function. Setting desktop data. buffer: %s",
        shown.c_str());
    result = _link.ioctl(static_cast<unsigned char>(kCommandDesktopData), block.data, block.length,
                         &setDesktopDataCallback, &_linkCallbacks);
    Log(qvlog::kLogInfo, "LM_0201\tioctl returned: %d", result);
    if (result != 0) {
      Log(qvlog::kLogFailure, "LM_2029\tioctl command failed in the link layer. ioctl function returned: %d",
          result);
      Log(qvlog::kLogInfo, "LM_0205\tStopping transaction.");
      endTransactionUi(true);
      (void)refresh();
    } else {
      Log(qvlog::kLogInfo, "LM_0203\tOutput to progress bar: \"Sending...\".");
      _progress->showStep(kStepDesktopDataSent);
    }
  }
  Log(qvlog::kLogInfo, "LM_0209\tEnd of MAIN_DIALOG::setDesktopData().\tresult: %d", result);
  if (block.data != nullptr) secureWipe(block.data, static_cast<std::size_t>(block.length));
}

bool ApplicationController::alpAllowed() {
  kvn::ServerSettings* settings = nullptr;
  if (_server.getServerSettings == nullptr || _server.getServerSettings(&settings) != 0 ||
      settings == nullptr)
    return false;
  if ((settings->_sbappdataCaps & kAlpPolicyBit) == 0) return false;
  const std::uint8_t* raw = nullptr;
  std::uint32_t count = 0;
  (void)_deviceCapabilities.getRawData(&raw, &count);
  TagStore items;
  (void)items.load(raw, static_cast<int>(count));
  return items.isAlpBitSet();
}

win::LRESULT ApplicationController::onSetDesktopDataCompleted(win::WPARAM wParam) {
  Log(qvlog::kLogInfo,
      "LM_0045\tStart of WM_LINK_SET_DESKTOP_DATA_COMPLETED case of MAIN_DIALOG::clientDialogProc.");
  if (!_transactionRunning) return 0;
  const int status = static_cast<int>(wParam);
  Log(qvlog::kLogInfo, "LM_0047\tValue of result: %d.", status);
  if (status != 0) {
    Log(qvlog::kLogFailure, "LM_2008\tDesktop data has not been set.  User has disconnected the device.");
    (void)finishTransaction(true, true);
    return 0;
  }
  KeyManager* keys = KeyManager::instance();
  // The handheld now holds the key it was given and, after a change of
  // handset, is the account's device: both must reach the mail server.
  const bool newKey = keys != nullptr && keys->pendingPresent();
  bool keysKept = true;
  if (keys != nullptr) {
    keys->promotePendingKey();
    keysKept = keys->commitKeys();
  }
  int committed = 0;
  auto stored = [&] { return keysKept && (committed == 0 || !(newKey || _pinChanged)); };
  const bool alp = alpAllowed();
  Log(qvlog::kLogInfo, "LM_0507\tITPolicy allows ALP: %s", yesNo(alp && _bulkLoadChosen));
  if (_bulkLoadChosen && !alp) {
    Log(qvlog::kLogInfo, "LM_0052\tBeginning the bulk load process.");
    _bulkLoadRunning = true;
    _calendarCounted = false;
    _blocksSent = 0;
    Log(qvlog::kLogInfo, "LM_0053\tCommit the current status to the QVH before commencing bulk load.");
    (void)callSlot(_server.setEnableCalendarSync, "setEnableCalendarSync", 0);
    (void)finishTransaction(false, false, &committed);
    if (stored()) {
      win::PostMessageW(mainWindow(), WM_START_CALENDAR_THREAD, 0, 0);
    } else {
      // No calendar load, and no "configured" at its end: the device must
      // be connected again first.
      endTransactionUi(false);
      (void)_link.done(0);
      reportKeysNotStored(committed);
    }
  } else {
    const bool finished = finishTransaction(false, false, &committed);
    if (finished && stored()) {
      (void)_link.done(1);
      showTransactionComplete();
    } else {
      (void)_link.done(0);
      if (!stored()) reportKeysNotStored(committed);
    }
    Log(qvlog::kLogInfo,
        "LM_0055\tQVLink call to done() function. If result is 0, commit the current status so the QVH gets "
        "any "
        "updates");
  }
  Log(qvlog::kLogInfo,
      "LM_0056\tEnd of WM_LINK_SET_DESKTOP_DATA_COMPLETED case of MAIN_DIALOG::clientDialogProc.");
  return 0;
}

bool ApplicationController::finishTransaction(bool failed, bool showFailure, int* commitResult) {
  (void)callSlot(_server.endDeviceTransaction, "endDeviceTransaction", !failed);
  int committed = 0;
  if (!failed) committed = callSlot(_server.commitSettings, "commitSettings", false);
  if (commitResult != nullptr) *commitResult = committed;
  if (!_bulkLoadRunning) endTransactionUi(showFailure);
  const int refreshed = refresh();
  return !failed && committed == 0 && refreshed == 0;
}

void ApplicationController::reportKeysNotStored(int commitResult) {
  Log(qvlog::kLogFailure,
      "LM_2083\tThe mail server did not store the device's PIN and encryption key.  Error code: %d",
      commitResult);
  // The refresh after the commit dropped what was not stored; the key store
  // follows, so that the next connect gives the handheld the key the mail
  // server holds, or a new one where it holds none.
  reloadKeys();
  (void)messageBox(2149, ui::MB_OK | ui::MB_ICONWARNING);
}

void ApplicationController::reloadKeys() {
  if (KeyManager* keys = KeyManager::instance(); keys != nullptr) {
    (void)keys->loadKeys();
    (void)keys->chooseKeyAlgorithm(_deviceCapabilities);
  }
  (void)securityPC().load();
}

void ApplicationController::endTransactionUi(bool showFailure) {
  _transactionRunning = false;
  // A key made for this transaction is no longer wanted: its dialog goes
  // before the failure is told, so that answering the box ends the connect.
  if (_keyGeneration != nullptr && _keyGeneration->isOpen()) (void)_keyGeneration->sendCommand(ui::IDCANCEL);
  // The device password is not asked for a transaction that has ended.
  if (_passwordDialog != nullptr && _passwordDialog->isOpen())
    (void)_passwordDialog->sendCommand(ui::IDCANCEL);
  if (showFailure) {
    const std::string text = getStringAnsi(2116);
    Log(qvlog::kLogInfo, "LM_0222\tOutput message box: \"%s\"", text.c_str());
    (void)messageBox(2116, ui::MB_OK | ui::MB_ICONWARNING);
  }
  _progress->closeProgress();
  _bulkLoadRunning = false;
  stopWatchdog();
}

void ApplicationController::showTransactionComplete() {
  (void)messageBox(2147, ui::MB_OK | ui::MB_ICONINFORMATION);
}

}  // namespace qvconfig
