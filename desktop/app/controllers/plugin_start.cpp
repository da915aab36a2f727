// Plug-in loading and session start: the handler of WM_START_PLUGINS.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "controllers/application_controller.h"
#include "controllers/link_callbacks.h"
#include "controllers/server_callbacks.h"
#include "dialogs/directives_message_dialog.h"
#include "dialogs/window_messages.h"
#include "kvn/text_convert.h"
#include "plugins/default_signature.h"
#include "plugins/directives_language.h"
#include "plugins/module_loader.h"
#include "qvconfig/key_store.h"
#include "qvlog/RegistryKey.h"
#include "ui/dialog.h"
#include "ui/services.h"

namespace qvconfig {
namespace {

constexpr char kProgramKey[] = "Software\\Korvane\\QVConfig";
constexpr char kExchangeServerKey[] = "Software\\Korvane\\QVConfig\\Servers\\Exchange";
// Results of a link plug-in's start the program answers in its own way:
// one it explains with its own message, one it ends on without a word.
constexpr int kLinkStartRefusedWithMessage = -4;
// Both codes end the program; only the first shows string 2124.
constexpr int kLinkStartCancelled = -10;

}  // namespace

// The steps run in order and stop at the first failure, which either goes through
// reportLoadFailure or ends the program. _startCompleted is set only at the very end, so a return
// at any earlier step leaves it false.
void ApplicationController::startPlugins() {
  if (_dialog != nullptr) _dialog->enable(true);

  // 1. The server plug-in.
  Log(qvlog::kLogInfo,
      "LM_0097\tAttempting to load server DLL and return the address of the server call table.");
  int reason = kLoadOk;
  auto serverEntry = reinterpret_cast<kvn::QVSGetCallTableFunction>(
      _loader->run(kvn::kServerCallTableExport, kServerTitle, "&Servers:", reason));
  if (serverEntry == nullptr) {
    // A null entry whose reason still reads kLoadOk is reported as kLoadNotLoadable, so the report
    // never names success.
    reportLoadFailure(reason == kLoadOk ? kLoadNotLoadable : reason, kModuleServer);
    return;
  }

  // 2. The default signature.
  Log(qvlog::kLogDetail, "LM_0098\tLoading strings for default signature.");
  // The signature is built before the session because beginServerSession hands it to sessionBegin.
  formatDefaultSignature(getStringAnsi(2120), getStringAnsi(2123), _defaultSignature);

  // 3. The server call table (acquireServerCallTable logs LM_0100 and LM_1007).
  if (kvn::acquireServerCallTable(serverEntry, &_server) != 0) {
    endProgram(1, "the server module's call table was refused");
    return;
  }

  // 4. The language the directives choose their user message by.
  if (directives() == nullptr) {
    // Without directives neither the language nor the permits can be set, so the program ends
    // here; applyDesktopDirectives repeats the same check.
    messageBox(2148, ui::MB_OK | ui::MB_ICONERROR);
    endProgram(1, "the server module gave no desktop directives");
    return;
  }
  setDirectivesLanguage();

  // 5. The server session.
  if (!beginServerSession(mainWindow(), _defaultSignature)) return;

  // 6. The settings; 100 asks for a new mail profile.
  if (refresh() == kRefreshNewProfile) {
    messageBox(2108, ui::MB_OK | ui::MB_ICONERROR);
    // Before the program ends, ProfileName is written empty under the Exchange server key.
    qvlog::RegistryKey(true, kExchangeServerKey).writeString("ProfileName", "");
    endProgram(1, "the mail server asks for another mail profile");
    return;
  }
  // refresh calls endProgram itself when the network is lost, so the start goes on only while the
  // dialog is still open.
  if (_dialog == nullptr || !_dialog->isOpen()) return;  // the refresh ended the program

  // 7. The IT-policy text, shown as a warning.
  (void)_server.getITPolicy(&itPolicyCallback, &_mailServerCallbacks);

  // 8. The link plug-in.
  auto linkEntry = reinterpret_cast<QVLGetCallTableFunction>(
      _loader->run(QVL_GET_CALL_TABLE_NAME, kLinkTitle, "&Links:", reason));
  if (linkEntry == nullptr) {
    reportLoadFailure(reason == kLoadOk ? kLoadNotLoadable : reason, kModuleLink);
    return;
  }

  // 9. The link call table: all five entries.
  _link = LinkCallTable{};
  // Each of the five entries must be non-null. A partly filled table is cleared again so that no
  // stale pointer stays in _link.
  if (linkEntry(&_link) != QVL_OK || _link.start == nullptr || _link.stop == nullptr ||
      _link.cancel == nullptr || _link.ioctl == nullptr || _link.done == nullptr) {
    _link = LinkCallTable{};
    Log(qvlog::kLogError, "LM_1009\tError getting link call table.");
    endProgram(1, "the link module's call table was refused");
    return;
  }

  // 10. Directives.
  _linkMode = kLinkModeStarted;
  if (!applyDesktopDirectives()) return;

  // 11. Start the link.
  int started = 0;
  // The signal callback gets _linkCallbacks as its context. A result of -4 shows string 2124, -10
  // ends without a box, and any other failure shows a fixed build-error box.
  int result = _link.start(&linkSignalCallback, &_linkCallbacks, &started);
  if (result != QVL_OK) {
    if (result == kLinkStartRefusedWithMessage) {
      messageBox(2124, ui::MB_OK | ui::MB_ICONERROR);
    } else if (result != kLinkStartCancelled) {
      ui::messageBox(mainWindow(), u"Quorvel Relay Desktop Build Error\n(MAIN_DIALOG::frameDialogProc,2)",
                     u"Quorvel Relay Desktop", ui::MB_OK | ui::MB_ICONERROR);
    }
    Log(qvlog::kLogError, "LM_1027\tError when starting communication with the device.");
    endProgram(1, result == kLinkStartCancelled ? "the start of the link to the handheld was cancelled"
                                                : "the link to the handheld could not be started");
    return;
  }
  // Tells stopSession that the link has to be stopped.
  _linkStarted = true;

  // 12. Connect is offered only where the directives allow provisioning;
  // a device connection enables it.
  if (_permitSbInject && _dialog != nullptr) {
    _dialog->showItem(kIdConnect, true);
    // _linkMode was set to started in step 10, so unless something has changed it since, the
    // button appears disabled; onLinkSignal enables it when a device connects.
    _dialog->enableItem(kIdConnect, _linkMode == kLinkModeNotStarted);
  }

  // 13. The device capabilities the mail system keeps.
  std::uint8_t stored[kvn::kStoredDeviceCapabilitiesBytes] = {};
  int storedLength = 0;
  // The stored capabilities are taken only when the slot succeeds and the length lies between 1
  // and the buffer size. For example, a length of 0 or one past kStoredDeviceCapabilitiesBytes
  // leaves the book as it was.
  if (callSlot(_server.getStoredDeviceCapabilities, "getStoredDeviceCapabilities", stored, &storedLength) ==
          0 &&
      storedLength >= 1 && storedLength <= static_cast<int>(sizeof stored)) {
    _deviceCapabilities.setRawCapabilities(stored, storedLength);
  }

  // 14. The key store and its algorithm.
  KeyManager* keys = KeyManager::create(_server);
  // The key algorithm is chosen from the capabilities stored in step 13, so that step must come
  // first.
  _keyStoreCreated = true;
  (void)keys->chooseKeyAlgorithm(_deviceCapabilities);

  // 15. The Security page, then start-up is complete.
  (void)_securityPC.load();
  _startCompleted = true;
}

void ApplicationController::setDirectivesLanguage() {
  MailServer::Directives* object = directives();
  if (object == nullptr) return;
  // The language comes from the program's own string 5000, converted to ANSI.
  object->setLanguage(directivesLanguageFor(getStringAnsi(5000)));
}

// Loops only while the user answers Retry to a retry result; every other outcome returns.
bool ApplicationController::beginServerSession(win::HWND parent, const char* signature) {
  for (;;) {
    Log(qvlog::kLogInfo, "LM_0101\tQVServer calling sessionBegin.");
    const int result = _server.sessionBegin(parent, _loadLocale, signature);
    Log(qvlog::kLogInfo, "LM_0102\tsessionBegin returned %d", result);
    if (result == kvn::kSlotOk) {
      _sessionOpen = true;
      return true;
    }
    if (result == kvn::kSessionBeginRetry) {
      // Choosing Cancel on the retry box falls through to the log and ends the program with the
      // "failed (code)" reason.
      if (messageBox(2132, ui::MB_RETRYCANCEL | ui::MB_ICONERROR) == ui::IDRETRY) continue;
    } else if (result != kvn::kSessionBeginCancelled) {
      // The text is picked by result: 2127 for a password that is too long, 2130 for no locale,
      // 2131 for a session already open, and 2128 for anything else.
      int text = 2128;
      if (result == kvn::kSessionBeginPasswordTooLong) text = 2127;
      if (result == kvn::kSessionBeginNoLocale) text = 2130;
      if (result == kvn::kSessionBeginAlreadyOpen) text = 2131;
      messageBox(text, ui::MB_OK | ui::MB_ICONERROR);
      Log(qvlog::kLogError, "LM_1025\tAn error occured when initializing the server session.");
    }
    Log(qvlog::kLogError, "LM_1008\tsessionBegin returned (qvResult): %d.", result);
    endProgram(1, result == kvn::kSessionBeginCancelled
                      ? "the logon to the mail system was cancelled"
                      : "the logon to the mail system failed (" + std::to_string(result) + ")");
    return false;
  }
}

bool ApplicationController::applyDesktopDirectives() {
  MailServer::Directives* object = directives();
  if (object == nullptr) {
    messageBox(2148, ui::MB_OK | ui::MB_ICONERROR);
    endProgram(1, "the server module gave no desktop directives");
    return false;
  }
  (void)object->getPermit(kvn::kPermitRun, &_permitRun);
  (void)object->getPermit(kvn::kPermitServiceBookInject, &_permitSbInject);
  (void)object->getPermit(kvn::kPermitKeyGen, &_permitKeyGen);
  (void)object->getPermit(kvn::kPermitCalendarOverTheAir, &_permitOtacEnable);
  const char* message = nullptr;
  // A failed getUserMessage counts as no message, even if it set the pointer.
  if (!object->getUserMessage(0, &message)) message = nullptr;
  const std::string userMessage = message != nullptr ? message : "";
  const bool hasMessage = message != nullptr;

  qvlog::RegistryKey machine(false, kProgramKey);
  const bool acknowledged = machine.readBool("UserMessageFlag", false);
  const std::string storedText = machine.readString("UserMessageText", "");

  // The message dialog is skipped only when it was acknowledged before, the stored text matches
  // case-insensitively, and running is permitted. A changed text, or a refusal to run, shows it
  // again.
  if (hasMessage &&
      !(acknowledged && ::strcasecmp(storedText.c_str(), userMessage.c_str()) == 0 && _permitRun)) {
    DirectivesMessageDialog dialog(*this, userMessage);
    (void)dialog.runModal(mainWindow());
    // The text and the acknowledgement are both written after each showing, so the next start
    // compares against this text.
    machine.writeString("UserMessageText", userMessage.c_str());
    machine.writeBool("UserMessageFlag", dialog.acknowledged());
  }
  if (!_permitRun) {
    // A message that was shown stands for the refusal, so string 2142 appears only when there is
    // none; 2143 and 2144 below follow the same rule.
    if (!hasMessage) messageBox(2142, ui::MB_OK | ui::MB_ICONERROR);
    Log(qvlog::kLogInfo, "LM_1043\tDesktop directive permit-run is false - program exiting.");
    endProgram(-1, "the desktop directives do not permit the program to run");
    return false;
  }
  if (!_permitSbInject) {
    Log(qvlog::kLogInfo, "LM_1044\tDesktop directive permit-sb-inject is false, cannot provision.");
    if (!hasMessage) messageBox(2143, ui::MB_OK | ui::MB_ICONWARNING);
  }
  if (!_permitOtacEnable) {
    Log(qvlog::kLogInfo, "LM_1045\tDesktop directive permit-otac-enable is false, calendar is disabled.");
    if (!hasMessage) messageBox(2144, ui::MB_OK | ui::MB_ICONWARNING);
  }
  // The key-generation permit goes to the Security controller, which enables or disables the
  // page's key controls.
  _securityPC.setKeyGenerationPermitted(_permitKeyGen);
  return true;
}

}  // namespace qvconfig
