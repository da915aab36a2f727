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

  if (!_controller.loadLocaleDLL()) return -1;
  const AppOptions& options = _controller.options();
  if (_instance.checkSingleInstance(options.instanceMutexName, options.instanceMessageName))
    return kAnotherInstanceRuns;

  DesktopDlg dialog(_controller);
  (void)dialog.runModal();
  // A quit message (a stopped script) ends the dialog without its Close:
  // the link and the server session still end here, not at unload, where
  // the link's worker would outlive what it uses.
  _controller.stopSession();
  return _controller.exitCode();
}

}  // namespace qvconfig
