#include "startup/desktop_app.h"

#include "dialogs/desktop_dlg.h"
#include "dialogs/window_messages.h"
#include "kvn/text_convert.h"
#include "startup/notes_path.h"
#include "startup/version_text.h"
#include "win/module.h"

namespace qvconfig {

AppOptions DesktopApp::defaultOptions() {
  AppOptions options;
  options.instanceMutexName = kInstanceMutexName;
  options.instanceMessageName = kInstanceMessageName;
  return options;
}

DesktopApp::DesktopApp(AppOptions options) : _controller(std::move(options)) {}

int DesktopApp::run() {
  addNotesToPath();

  // The locale is not loaded yet: the built-in label.
  const std::u16string version =
      buildVersionText(win::ModulePath(nullptr), kBuiltInVersionLabel, kBuiltInDebugWord);
  std::string narrow;
  if (kvn::wideToMultiByte(version.c_str(), static_cast<int>(version.size()), narrow, 0) &&
      narrow.size() > 1023)
    narrow.resize(1023);
  Log(qvlog::kLogInfo, "%s", narrow.c_str());

  if (!_controller.loadLocaleDLL()) {
    _failure = _controller.exitReason();
    return -1;
  }
  const AppOptions& options = _controller.options();
  switch (_instance.checkSingleInstance(options.instanceMutexName, options.instanceMessageName)) {
    case SingleInstance::Outcome::onlyInstance:
      break;
    case SingleInstance::Outcome::anotherRuns:
      return kAnotherInstanceRuns;
    case SingleInstance::Outcome::cannotTell:
      _failure = _instance.failure();
      return 1;
  }

  DesktopDlg dialog(_controller);
  (void)dialog.runModal();
  // A quit message (a stopped script, the end of input) can end the dialog
  // in the middle of a device transaction: the handheld is left part-way,
  // which is a failure however the program was asked to end.
  const std::string cutShort = _controller.transactionCutShort();
  // A quit message ends the dialog without its Close: the link and the
  // server session still end here, not at unload, where the link's worker
  // would outlive what it uses.
  _controller.stopSession();
  int exitCode = _controller.exitCode();
  _failure = _controller.exitReason();
  if (!cutShort.empty()) {
    Log(qvlog::kLogFailure, "LM_2082\tThe program ended during a device transaction: %s", cutShort.c_str());
    _failure = cutShort;
    if (exitCode == 0) exitCode = 1;
  }
  return exitCode;
}

}  // namespace qvconfig
