/*
 * Holds the process-wide session state (the plugin and locale modules, the one NotesSession, the
 * default signature and the settings-dialog runner) and drives sign-in. sessionBegin loads the
 * locale module and local settings and starts the Notes runtime through openNotesSession. It then
 * loops: it probes the profiles database with an empty password, shows the login presenter unless
 * the settings and the probe allow skipping it, and calls openUserProfile. openUserProfile opens
 * the profiles database and account settings and passes their server texts to the XML and
 * directives parsers. Each failure either ends the session or offers a retry.
 */
#include "qvnotes/session_entry.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "kvn/directives.h"
#include "kvn/server_settings.h"
#include "kvn/string_ring.h"
#include "notes/directory.h"
#include "notes/lmbcs.h"
#include "notes/memory.h"
#include "notes/nsfdb.h"
#include "notes/security.h"
#include "qvnotes/location_documents.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_local_settings.h"
#include "qvnotes/notes_thread.h"
#include "qvnotes/password_hook.h"
#include "qvnotes/session_seams.h"
#include "ui/constants.h"
#include "ui/services.h"
#include "win/secure_wipe.h"

namespace qvnotes {

namespace {

win::HMODULE gModule = nullptr;
win::HMODULE gLocale = nullptr;
// Owned here: created by openNotesSession and deleted only by closeNotesSession.
NotesSession* gSession = nullptr;
// Kept so that reopenNotesSession can pass the same signature again.
std::string gDefaultSignature;
SettingsDialogRunner gSettingsDialog;

// A typed password: wiped when it goes out of scope.
class PasswordText {
 public:
  PasswordText() = default;
  // Copying is deleted and no move is declared, so a typed password lives in exactly one object.
  PasswordText(const PasswordText&) = delete;
  PasswordText& operator=(const PasswordText&) = delete;
  ~PasswordText() { wipe(); }
  void wipe() {
    if (!_text.empty()) win::SecureWipe(_text.data(), _text.size());
    _text.clear();
  }
  void assign(std::string&& text) {
    // The old text is wiped before the new one replaces it.
    wipe();
    _text = std::move(text);
  }
  [[nodiscard]] const std::string& text() const { return _text; }

 private:
  std::string _text;
};

int warningBox(win::HWND parent, unsigned textId, ui::UINT buttons) {
  kvn::LocaleStrings strings(1024);
  std::u16string text = strings.loadStringW(gLocale, textId);
  std::u16string caption = strings.loadStringW(gLocale, kCaptionText);
  return ui::messageBox(parent, text, caption, buttons | ui::MB_ICONWARNING);
}

unsigned retryTextFor(int code) {
  if (code == kProfilesNotFound) return kRetryProfilesText;
  // kProfilesNotFound and 18 get their own texts, and every other code gets the general one.
  if (code == 18) return kRetrySettingsText;
  return kRetryOtherText;
}

}  // namespace

void setPluginModule(win::HMODULE module) { gModule = module; }
win::HMODULE pluginModule() { return gModule; }
win::HMODULE localeModule() { return gLocale; }
NotesSession* currentSession() { return gSession; }

SettingsDialogRunner installSettingsDialog(SettingsDialogRunner runner) {
  return std::exchange(gSettingsDialog, std::move(runner));
}

int openNotesSession(const char* defaultSignature, const char* iniPath) {
  // Recorded before the checks, so it changes even when this call fails.
  gDefaultSignature = defaultSignature == nullptr ? "" : defaultSignature;
  // An existing session is closed and no new one is started; the caller gets kSessionAlreadyOpen
  // and must call again.
  if (gSession != nullptr) {
    closeNotesSession();
    return kSessionAlreadyOpen;
  }
  gSession = new NotesSession(defaultSignature);
  int result = gSession->startNotesRuntime(iniPath);
  // On a failed start the new session is deleted at once, and the runtime's 1 is returned.
  if (result != 0) closeNotesSession();
  return result;
}

int reopenNotesSession(const char* iniPath) {
  // The copy keeps the pointer valid while openNotesSession reassigns gDefaultSignature, and an
  // empty signature is passed as null.
  std::string signature = gDefaultSignature;
  return openNotesSession(signature.empty() ? nullptr : signature.c_str(), iniPath);
}

// gSession is null before the destructor runs, and deleting null when no session exists does
// nothing.
void closeNotesSession() { delete std::exchange(gSession, nullptr); }

bool isNotesRuntimeStarted() { return gSession != nullptr && gSession->isOpen(); }

int openUserProfile(const char* serverName, const char* password, bool passwordSupplied) {
  if (!isNotesRuntimeStarted()) return kSettingsNoSession;
  std::size_t length = password == nullptr ? 0 : std::strlen(password);
  int result = gSession->setProfilesDatabase(password, length, serverName);
  // Recorded even when setting the profiles database failed.
  gSession->setPasswordSupplied(passwordSupplied);
  if (result != 0) return result;
  if (int code = gSession->openAccountSettings(); code != 0) return code;
  std::string capabilities;
  std::string serverSettings;
  std::string directives;
  if (int code = gSession->getTextSetting("ServerCapabilities", &capabilities); code != 0) return code;
  if (int code = gSession->getTextSetting("ServerSettings", &serverSettings); code != 0) return code;
  if (int code = gSession->getTextSetting("DesktopDirectives", &directives); code != 0) return code;
  // Capabilities and server settings are parsed together, and a rejection stops before the
  // directives are read.
  if (!kvn::ServerSettings::instance()->parseServerXml(capabilities.c_str(), serverSettings.c_str())) {
    return kServerSettingsRejected;
  }
  // sessionBegin treats kDirectivesRejected as a successful sign-in.
  if (!kvn::DirectivesImpl::instance()->parse(directives.c_str(), directives.size()))
    return kDirectivesRejected;
  return 0;
}

bool probeProfilesWithoutPassword(const std::string& serverName) {
  // Location type three counts as a successful probe without opening anything.
  if (isLocationTypeThree()) return true;
  NotesThreadScope thread;
  const std::optional<std::string> path = profilesDatabasePath(serverName);
  SecurityExt hook;
  // The probe hook answers any password prompt with the cleared probe password, so the open only
  // succeeds when no typed password is needed. If registration fails there is nothing to
  // deregister.
  if (!path || !hook.registerProbeHook()) return false;
  notes::DBHANDLE db = 0;
  bool opened = openNotesDatabase(path->c_str(), kProfilesOpenOptions, &db) == notes::NOERROR;
  if (opened) closeNotesDatabase(db);
  // SecurityExt's destructor does not deregister, so it must be done here.
  hook.deregisterPasswordHook();
  return opened;
}

int sessionBegin(win::HWND parent, kvn::LocaleModuleCallback loadLocale, const char* defaultSignature) {
  if (parent == nullptr || loadLocale == nullptr) return kBeginNullArgument;
  gLocale = loadLocale(gModule);
  if (gLocale == nullptr) return kBeginNoLocale;

  NotesLocalSettings local;
  loadLocalSettings(local);
  // A notesIniSetting of "0" means an empty path, so the runtime starts without an ini file.
  std::string iniPath = local.notesIniSetting == "0" ? std::string() : local.notesIni;
  bool runtimeStarted = openNotesSession(defaultSignature, iniPath.c_str()) == 0;

  std::unique_ptr<LoginPresenter> login;
  if (sessionSeams().loginPresenter)
    login = sessionSeams().loginPresenter(LoginContext{gModule, gLocale, parent});
  if (login) {
    // The login view starts collapsed and is expanded when no server is set or after a failed
    // attempt.
    login->setCollapsed(true);
    login->setProfilesProbe(false);
  }

  bool attemptFailed = false;
  while (true) {
    if (local.notesServer.empty() && login) login->setCollapsed(false);
    bool probe = false;
    // The probe runs again on every pass, and only when the runtime started.
    if (runtimeStarted) {
      probe = probeProfilesWithoutPassword(local.notesServer);
      if (login) login->setProfilesProbe(probe);
    }
    PasswordText password;
    // The dialog is skipped only when a server is set, the popup setting is not 1, the runtime
    // runs, the probe opened the database and no attempt has failed yet; a skipped dialog leaves
    // the password empty.
    bool skipDialog =
        !local.notesServer.empty() && local.lotusLoginPopup != 1 && runtimeStarted && probe && !attemptFailed;
    if (!skipDialog) {
      if (!login || !login->run()) {
        closeNotesSession();
        return kBeginCancelled;
      }
      password.assign(login->takePassword());
      // A password that is too long ends the session instead of being cut short.
      if (!passwordFits(password.text())) {
        closeNotesSession();
        return kBeginPasswordTooLong;
      }
    }

    // Re-read so that openUserProfile uses the server as stored after the dialog.
    loadLocalSettings(local);
    int result = openUserProfile(local.notesServer.c_str(), password.text().c_str(), true);
    // The password is wiped as soon as it has been used, even before the result is checked.
    password.wipe();
    if (result == 0 || result == kDirectivesRejected) return 0;
    if (result == kBeginCancelled) {
      closeNotesSession();
      return kBeginCancelled;
    }
    if (result == kAccountDeleted || result == kAccountDisabled) {
      warningBox(parent, result == kAccountDeleted ? kAccountDeletedText : kAccountDisabledText, ui::MB_OK);
      closeNotesSession();
      return kBeginAccountRefused;
    }
    // Any button other than Retry ends the session.
    if (warningBox(parent, retryTextFor(result), ui::MB_RETRYCANCEL) != ui::IDRETRY) {
      closeNotesSession();
      return kBeginCancelled;
    }
    if (login) login->setCollapsed(false);
    // Forces the dialog on the next pass, even when the probe succeeds.
    attemptFailed = true;
  }
}

// The parent window is not used, and the result is always 0.
int sessionEnd(win::HWND /*parent*/) {
  closeNotesSession();
  return 0;
}

int showSettingsDialog(win::HWND parent, const char16_t* changeNotice) {
  // A null parent gives -1. With no runner installed nothing is shown, but 0 is still returned.
  if (parent == nullptr) return -1;
  if (gSettingsDialog) gSettingsDialog(gModule, gLocale, parent, changeNotice);
  return 0;
}

}  // namespace qvnotes
