/*
 * Implements the central controller's texts, start-up and dispatch. Locale strings are loaded from
 * the locale module and can be converted to the ANSI code page, shown in message boxes or used as
 * printf formats. loadLocaleDLL() picks the locale library through the DLL select dialog and calls
 * its entry point. reportLoadFailure() tells the user about a module that failed and ends the
 * program through endProgram(). The remaining methods attach the main dialog, call plug-in slots
 * that may be null, map page indexes to page controllers and show the about box and help.
 */
#include "controllers/application_controller.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dialogs/about_dialog.h"
#include "dialogs/connection_progress_dialog.h"
#include "dialogs/key_generation_dialog.h"
#include "kvn/show_help.h"
#include "kvn/text_convert.h"
#include "plugins/module_loader.h"
#include "qvconfig/key_store.h"
#include "ui/dialog.h"
#include "ui/services.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/sync.h"

namespace qvconfig {
namespace {

constexpr char kProgramName[] = "Quorvel Relay Desktop";
constexpr char kHelpFile[] = "QVConfig.chm";

// A null text or a failed conversion gives an empty string.
std::u16string widen(const char* text) {
  std::u16string wide;
  if (text != nullptr && kvn::multiByteToWide(text, static_cast<int>(std::strlen(text)), wide, 0))
    return wide;
  return {};
}

}  // namespace

std::u16string CallbackController::getString(int id) { return _application.getString(id); }

win::HWND CallbackController::mainWindow() const { return _application.mainWindow(); }

ApplicationController::ApplicationController(AppOptions options)
    : _options(std::move(options)),
      _progress(std::make_unique<ConnectionProgressDialog>(*this)),
      _watchdogStop(win::CreateEventW(nullptr, win::TRUE, win::FALSE, nullptr)) {
  // The Security page's key button collects its key material through the
  // same dialog a connect uses.
  _securityPC.setKeyGenerator([this](std::uint8_t* material, std::size_t size) {
    // Any size other than kKeyMaterialBytes is refused without showing the dialog.
    if (size != kKeyMaterialBytes) return false;
    KeyGenerationDialog dialog(*this);
    return dialog.run(mainWindow(), material);
  });
}

ApplicationController::~ApplicationController() {
  // The workers are stopped and joined first, so none can still use the event or the key store
  // when they are released.
  stopWorkers();
  if (_watchdogStop != nullptr) (void)win::CloseHandle(_watchdogStop);
  // The key store holds a copy of this session's server table.
  if (_keyStoreCreated) KeyManager::destroy();
}

std::u16string ApplicationController::getString(int id) {
  // Loads from the locale module, which is null until loadLocaleDLL succeeds.
  return _strings.loadStringW(_localeModule, static_cast<win::UINT>(id));
}

std::string ApplicationController::getStringAnsi(int id) {
  const std::u16string wide = getString(id);
  std::string narrow;
  // A failed conversion gives an empty string, never a partial one.
  if (!kvn::wideToMultiByte(wide.c_str(), static_cast<int>(wide.size()), narrow, 0)) narrow.clear();
  return narrow;
}

int ApplicationController::messageBox(int textId, win::UINT type) {
  return messageBoxText(getString(textId), type);
}

int ApplicationController::messageBoxText(const std::u16string& text, win::UINT type) {
  return ui::messageBox(mainWindow(), text, getString(2000), type);
}

std::optional<int> ApplicationController::askText(const std::u16string& text, win::UINT type) {
  return ui::askMessageBox(mainWindow(), text, getString(2000), type);
}

std::u16string ApplicationController::formatString(int id, ...) {
  const std::string format = getStringAnsi(id);
  char text[1024];
  va_list args;
  va_start(args, id);
  // The output is cut to 1023 characters plus the terminator when longer. A negative result means
  // formatting failed, and an empty string is returned.
  const int written = std::vsnprintf(text, sizeof text, format.c_str(), args);
  va_end(args);
  if (written < 0) return {};
  return widen(text);
}

void ApplicationController::runOnMain(std::function<void()> task) {
  // Without a main window the program is ending: the task is dropped.
  (void)ui::postTask(mainWindow(), std::move(task));
}

std::string ApplicationController::programFolder() const {
  if (!_options.programFolder.empty()) {
    std::string folder = _options.programFolder;
    // Appends a separator only when one is missing: "C:\\app" becomes "C:\\app/".
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
  }
  return win::ProgramFolder();
}

bool ApplicationController::loadLocaleDLL() {
  Log(qvlog::kLogDetail, "LM_5018\tStart of loadLocaleDLL().");
  _programModule = win::GetModuleHandleW(nullptr);
  _loader = std::make_unique<DLLSelectDialog>(programFolder(),
                                              std::string(win::PathFindFileName(win::ModulePath(nullptr))));
  int reason = kLoadOk;
  auto entry = reinterpret_cast<LoadLocaleFunction>(
      _loader->run("QVILoadLocale", kLocaleTitle, "&Internationalization:", reason));
  if (entry == nullptr) {
    // A null entry reported with kLoadOk is turned into kLoadNotLoadable, so reportLoadFailure
    // does not return early.
    reportLoadFailure(reason == kLoadOk ? kLoadNotLoadable : reason, kModuleLocale);
    return false;
  }
  _loadLocale = entry;
  Log(qvlog::kLogDetail, "LM_5017\tAbout to run qviLoadLocale.");
  _localeModule = _loadLocale(_programModule);
  if (_localeModule == nullptr) {
    // The entry was found but returned no module, which is reported as a missing file.
    reportLoadFailure(kLoadMissing, kModuleLocale);
    return false;
  }
  return true;
}

void ApplicationController::reportLoadFailure(int reason, int kind) {
  if (reason == kLoadOk) return;
  const bool missing = reason == kLoadMissing;
  // The locale texts are unavailable here, so fixed texts are shown with no owner window.
  if (kind == kModuleLocale) {
    // Without the locale there are no texts but these.
    ui::messageBox(nullptr,
                   missing
                       ? u"Quorvel Relay Desktop could not find the required locale file.\r\n\r\nEnsure "
                         u"that the Quorvel Relay Desktop software has been correctly installed."
                       : u"Quorvel Relay Desktop was unable to load the required locale file.\r\n\r\nEnsure "
                         u"that the Quorvel Relay Desktop software has been correctly installed.",
                   widen(kProgramName), ui::MB_OK);
    Log(qvlog::kLogFailure, "%s",
        missing ? "Locale file missing (either QVI18n, QVConfigLocale or QVServerLocale)."
                : "Locale file may be present but could not be loaded (either QVI18n, QVConfigLocale or "
                  "QVServerLocale).");
  } else if (kind == kModuleServer) {
    // For the server and link modules the locale is loaded, so locale strings are used.
    messageBox(missing ? 2135 : 2136, ui::MB_OK);
    Log(qvlog::kLogFailure, "%s",
        missing ? "Server file missing (QVServer.dll etc)."
                : "Server file may be present but could not be loaded (QVServer.dll etc).");
  } else {
    messageBox(missing ? 2137 : 2138, ui::MB_OK);
    Log(qvlog::kLogFailure, "%s",
        missing ? "Link file missing (QVLink.dll etc)."
                : "Link file may be present but could not be loaded (QVLink.dll etc).");
  }
  // Exit code -1, with a reason naming the module, e.g. "the server module (QVServer.dll) is
  // missing".
  endProgram(-1, std::string(kind == kModuleLocale   ? "the locale library (QVI18n.dll)"
                             : kind == kModuleServer ? "the server module (QVServer.dll)"
                                                     : "the link module (QVLink.dll)") +
                     (missing ? " is missing" : " could not be loaded"));
}

void ApplicationController::attachDialog(ui::Dialog* dialog, ui::PropertySheet* sheet) {
  _dialog = dialog;
  _sheet = sheet;
  // Atomic because other threads read it. Detaching with null clears it, and runOnMain then has no
  // window to post to.
  _mainWindow.store(dialog != nullptr ? dialog->hwnd() : nullptr);
}

bool ApplicationController::callBoolSlot(bool (*slot)(), const char* name) {
  if (slot == nullptr) {
    logMissingSlot(name);
    return false;
  }
  return slot();
}

void ApplicationController::logMissingSlot(const char* name) {
  Log(qvlog::kLogError, "LM_1062\tThe server module does not provide %s.", name);
}

MailServer::Directives* ApplicationController::directives() {
  MailServer::Directives* object = nullptr;
  // A missing slot or a nonzero result gives nullptr.
  if (callSlot(_server.getDirectives, "getDirectives", &object) != 0) return nullptr;
  return object;
}

void ApplicationController::endProgram(int exitCode, std::string why) {
  _exitCode = exitCode;
  _exitReason = std::move(why);
  // The session stops before the dialog is destroyed; destroying the dialog ends the modal loop.
  stopSession();
  if (_dialog != nullptr && _dialog->isOpen()) _dialog->destroy();
}

PageController& ApplicationController::pageController(int index) {
  // Indexes 0 to 2 map to their pages; any other index, negative ones included, gives the Advanced
  // controller.
  switch (index) {
    case 0:
      return _generalPC;
    case 1:
      return _filtersPC;
    case 2:
      return _securityPC;
    default:
      return _advancedPC;
  }
}

void ApplicationController::showAbout() {
  const std::string label = getStringAnsi(2119);
  Log(qvlog::kLogInfo, "LM_0137\tUser pressed the \"%s\" button.", label.c_str());
  AboutDialog::show(*this);
}

void ApplicationController::showHelp() {
  // Nothing happens without a sheet or without an active page.
  if (_sheet == nullptr || _sheet->activeIndex() < 0) return;
  showHelpTopic(pageController(_sheet->activeIndex()).helpTopic());
}

void ApplicationController::showHelpTopic(const char* topic, win::HWND owner) {
  kvn::showHelp(owner != nullptr ? owner : mainWindow(), _programModule, kHelpFile, topic);
}

}  // namespace qvconfig
