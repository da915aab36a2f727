/*
 * Shows the modal logon dialog that collects the password and lets the user change the ID file,
 * Location, server and notes.ini before logging on. NotesLoginDialog forwards to a private Window
 * built from loginTemplate; onInitDialog loads the local settings and, when the runtime is already
 * started, fills the user, Location and server from it. Changes to the ID file, Location or
 * notes.ini act at once on notes.ini or the session, restarting it where needed, while validate on
 * OK checks the ini path, server and password against the native code page and saves the settings
 * before the dialog ends. NotesLoginPresenter wraps the dialog for the LoginPresenter factory.
 */
#include <cstring>

#include "dialog_text.h"
#include "kvn/show_help.h"
#include "qvnotes/dialog_ids.h"
#include "qvnotes/location_documents.h"
#include "qvnotes/notes_dialogs.h"
#include "qvnotes/notes_ini.h"
#include "qvnotes/notes_session.h"
#include "qvnotes/session_entry.h"
#include "settings_save.h"
#include "ui/dialog.h"
#include "win/secure_wipe.h"

namespace qvnotes {

namespace {

using ui::ControlKind;
namespace Style = ui::Style;

// The path buffers of the choosers.
constexpr std::size_t kPathSize = 260;

// Hidden while the dialog is collapsed; the band from kCollapsibleTop down to the buttons gives
// the height the dialog shrinks by.
constexpr int kCollapsibleControls[] = {ids::kCollapsibleTop, ids::kServerLabel, ids::kServer,
                                        ids::kDefaultIni,     ids::kIniLabel,    ids::kIniPath,
                                        ids::kChooseIni};
// Shifted up or down by that height on each collapse or expand, so they stay just below the
// visible rows.
constexpr int kMovingButtons[] = {ids::kOk, ids::kCancel, ids::kHelp, ids::kExpander};

ui::DialogTemplate loginTemplate() {
  // Rectangles are left, top, right, bottom; with these values the collapsible band is 270 - 110 =
  // 160 units, though onInitDialog measures it again from the live controls.
  ui::DialogTemplate t(ids::kLoginDialog, u"", 360, 330);
  t.add(ControlKind::Static, ids::kPasswordLabel, u"", 0, {10, 10, 110, 30})
      .add(ControlKind::Edit, ids::kPassword, u"", Style::Password, {120, 10, 350, 30})
      .add(ControlKind::Static, ids::kUserLabel, u"", 0, {10, 40, 110, 60})
      .add(ControlKind::Edit, ids::kUser, u"", Style::ReadOnly, {120, 40, 250, 60})
      .add(ControlKind::Button, ids::kChooseId, u"", 0, {260, 40, 350, 60})
      .add(ControlKind::Static, ids::kLocationLabel, u"", 0, {10, 70, 110, 90})
      .add(ControlKind::ComboBox, ids::kLocation, u"", 0, {120, 70, 350, 90})
      .add(ControlKind::Line, ids::kCollapsibleTop, u"", 0, {10, 110, 350, 112})
      .add(ControlKind::Static, ids::kServerLabel, u"", 0, {10, 120, 110, 140})
      .add(ControlKind::ComboBox, ids::kServer, u"", Style::Editable, {120, 120, 350, 140})
      .add(ControlKind::Line, ids::kSeparator, u"", 0, {10, 150, 350, 152})
      .add(ControlKind::CheckBox, ids::kDefaultIni, u"", 0, {10, 160, 350, 180})
      .add(ControlKind::Static, ids::kIniLabel, u"", 0, {10, 190, 110, 210})
      .add(ControlKind::Edit, ids::kIniPath, u"", 0, {120, 190, 250, 210})
      .add(ControlKind::Button, ids::kChooseIni, u"", 0, {260, 190, 350, 210})
      .add(ControlKind::Button, ids::kOk, u"", Style::DefaultButton, {10, 270, 80, 295})
      .add(ControlKind::Button, ids::kCancel, u"", 0, {90, 270, 160, 295})
      .add(ControlKind::Button, ids::kHelp, u"", 0, {170, 270, 240, 295})
      .add(ControlKind::Button, ids::kExpander, u"", 0, {250, 270, 350, 295});
  return t;
}

win::RECT movedBy(win::RECT rect, int dy) {
  rect.top += dy;
  rect.bottom += dy;
  return rect;
}

// clear alone would leave the old characters in the buffer, so they are overwritten first.
void wipe(std::string& text) {
  if (!text.empty()) win::SecureWipe(text.data(), text.size());
  text.clear();
}

void wipe(std::u16string& text) {
  // The byte count is the character count times sizeof(char16_t), two on this platform.
  if (!text.empty()) win::SecureWipe(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace

class NotesLoginDialog::Window : public ui::Dialog {
 public:
  Window(win::HMODULE module, win::HMODULE locale, win::HWND owner, bool probe)
      : ui::Dialog(loginTemplate()), _module(module), _locale(locale), _owner(owner), _probe(probe) {}
  // Any password still held is wiped when the window object goes away.
  ~Window() override { wipe(_password); }

  void setCollapsed(bool on) { _collapsed = on; }
  void setProbe(bool on) { _probe = on; }
  // Every result other than 1 (OK) is reported as 0.
  int run() { return runModal(_owner) == 1 ? 1 : 0; }
  [[nodiscard]] const std::string& password() const { return _password; }
  void wipePassword() { wipe(_password); }

 protected:
  bool onInitDialog() override {
    setCaption(text(ids::kLoginTitle));
    const std::pair<int, unsigned> labels[] = {
        {ids::kPasswordLabel, 2101},      {ids::kUserLabel, 2102},     {ids::kChooseId, 2103},
        {ids::kLocationLabel, 2104},      {ids::kServerLabel, 2105},   {ids::kDefaultIni, 2106},
        {ids::kIniLabel, 2107},           {ids::kChooseIni, 2108},     {ids::kOk, ids::kOkText},
        {ids::kCancel, ids::kCancelText}, {ids::kHelp, ids::kHelpText}};
    for (const auto& [id, textId] : labels) setItemText(id, text(textId));
    _expanderText = text(ids::kExpanderText);
    loadLocalSettings(_settings);
    // Measured before anything moves, while the dialog is still laid out expanded; applyCollapsed
    // shifts by exactly this amount.
    _collapsibleHeight = control(ids::kOk).rect().top - control(ids::kCollapsibleTop).rect().top;
    // The dialog starts expanded; the collapsed state is applied below.
    _shownCollapsed = false;

    // The texts as stored, whole: the native ones may show '?'.
    setItemText(ids::kIniPath, _settings.wholeNotesIni);
    // A specific notes.ini is used only when the setting is not "0" and a path is stored: an empty
    // path means the default even when the setting is "1".
    bool specificIni = _settings.notesIniSetting != "0" && !_settings.notesIni.empty();
    checkItem(ids::kDefaultIni, !specificIni);
    enableIniChoice(specificIni);
    loadServerMruList(_settings.wholeNotesServer, comboBox(ids::kServer), placeholder());

    // Without a started runtime there is no user, Location or probe to show, so the dialog is
    // forced expanded to let the server and notes.ini be set.
    if (isNotesRuntimeStarted()) {
      refreshFromRuntime(true);
      enableItem(ids::kPassword, !_probe);
    } else {
      _collapsed = false;
    }
    // Runs last, so the layout matches _collapsed whether it came from setCollapsed before doModal
    // or was reset just above.
    applyCollapsed();
    return true;
  }

  void onCommand(int id, ui::UINT code) override {
    switch (id) {
      case ids::kChooseId:
        if (code == ui::BN_CLICKED) chooseIdFile();
        return;
      case ids::kLocation:
        if (code == ui::CBN_SELCHANGE) locationChosen();
        return;
      case ids::kServer:
        if (code == ui::CBN_SELCHANGE) serverChosen();
        return;
      case ids::kDefaultIni:
        if (code == ui::BN_CLICKED) defaultIniClicked();
        return;
      case ids::kIniPath:
        // Any edit of the path re-enables the password box, which a probe may have disabled.
        if (code == ui::EN_CHANGE) enableItem(ids::kPassword, true);
        return;
      case ids::kChooseIni:
        if (code == ui::BN_CLICKED) chooseIni();
        return;
      case ids::kExpander:
        if (code == ui::BN_CLICKED) {
          _collapsed = !_collapsed;
          applyCollapsed();
        }
        return;
      case ids::kHelp:
        if (code == ui::BN_CLICKED) kvn::showHelp(hwnd(), _module, ids::kHelpFile, ids::kLoginHelpTopic);
        return;
      default:
        ui::Dialog::onCommand(id, code);
    }
  }

  void onOK() override {
    // validate shows its own warning on each failure, and the dialog then stays open.
    if (validate()) endDialog(1);
  }
  void onCancel() override { endDialog(0); }

 private:
  [[nodiscard]] std::u16string text(unsigned id) const { return dialogs::localeText(_locale, id); }
  [[nodiscard]] std::u16string placeholder() const { return text(ids::kServerPlaceholder); }
  void warn(unsigned id) const { dialogs::warning(hwnd(), _locale, id); }

  void enableIniChoice(bool on) {
    enableItem(ids::kIniPath, on);
    enableItem(ids::kChooseIni, on);
  }

  // The server typed or chosen; the placeholder entry names no server.
  [[nodiscard]] std::u16string chosenServer() const {
    std::u16string server = itemText(ids::kServer);
    // The text is compared with the localized placeholder, so a server typed exactly as that text
    // also reads as none.
    return server == placeholder() ? std::u16string() : server;
  }
  // Keeps both forms: the UTF-16 one for display and saving, the native one (where a missing
  // character becomes '?') for the probe.
  void takeServer(const std::u16string& server) {
    _settings.wholeNotesServer = server;
    _settings.notesServer = dialogs::toNative(server);
  }

  void updatePasswordFromProbe() {
    // The password box is disabled when probeProfilesWithoutPassword reports true for the current
    // native server.
    enableItem(ids::kPassword, !probeProfilesWithoutPassword(_settings.notesServer));
  }

  // The user, the Location list and (at opening) the server list from the
  // running Notes client.
  void refreshFromRuntime(bool opening) {
    std::string user;
    std::string abbreviated;
    // The user box changes only when both the name and its abbreviation are obtained.
    if (getCurrentUserName(&user) && abbreviateName(user, &abbreviated))
      setItemText(ids::kUser, dialogs::toWide(abbreviated));
    // Remembered so that validate writes the Location only when the user picked a different one.
    getCurrentLocationName(&_locationAtOpen);
    fillLocationCombo(comboBox(ids::kLocation));
    if (!opening) return;
    ui::ComboBox& servers = comboBox(ids::kServer);
    // With at most one entry the list is filled from the server list; then a selection of 0 or
    // none (-1) moves to entry 1, when there is one.
    if (servers.count() <= 1) fillServerComboFromList(_settings.wholeNotesServer, servers, placeholder());
    if (servers.count() > 1 && servers.curSel() <= 0) servers.setCurSel(1);
    takeServer(chosenServer());
  }

  [[nodiscard]] std::string iniPath() const {
    // The setting "0" means the default notes.ini, whatever path is stored, and yields an empty
    // path.
    return _settings.notesIniSetting == "0" ? std::string() : _settings.notesIni;
  }
  bool restartSession() {
    closeNotesSession();
    // The session is closed first; the restart counts as done only when reopenNotesSession returns
    // 0.
    return reopenNotesSession(iniPath().c_str()) == 0;
  }

  void applyCollapsed() {
    // When the layout already shows this state, only the label and visibility are refreshed;
    // otherwise the dialog height changes by dy and the buttons move by dy. Example: collapsing
    // with a height of 160 shrinks the dialog by 160 and lifts OK, Cancel, Help and the expander
    // by 160.
    if (_collapsed == _shownCollapsed) {
      setItemText(ids::kExpander, _expanderText + (_collapsed ? u" >>" : u" <<"));
      for (int id : kCollapsibleControls) showItem(id, !_collapsed);
      return;
    }
    int dy = _collapsed ? -_collapsibleHeight : _collapsibleHeight;
    for (int id : kCollapsibleControls) showItem(id, !_collapsed);
    win::RECT dialogRect = rect();
    dialogRect.bottom += dy;
    setRect(dialogRect);
    for (int id : kMovingButtons) control(id).setRect(movedBy(control(id).rect(), dy));
    setItemText(ids::kExpander, _expanderText + (_collapsed ? u" >>" : u" <<"));
    // Recorded so that a repeated call does not resize a second time.
    _shownCollapsed = _collapsed;
  }

  void chooseIdFile() {
    std::string path;
    // Without a started runtime the chosen file is dropped and nothing changes.
    if (!chooseFile(text(ids::kChooseIdTitle), text(ids::kIdFilter), hwnd(), &path, kPathSize) ||
        !isNotesRuntimeStarted()) {
      return;
    }
    std::string previous;
    // The current KeyFilename is read first so it can be restored; if it cannot be read, nothing
    // is changed.
    if (!getNotesIniVariable("KeyFilename", &previous)) {
      warn(ids::kBadIdFile);
      return;
    }
    if (!setKeyFilename(path)) {
      // notes.ini still names the previous ID file, which the session keeps.
      warn(ids::kSettingsNotSaved);
      return;
    }
    std::string user;
    // The new file counts as usable only when the session reopens and yields a user name.
    if (!restartSession() || !getCurrentUserName(&user)) {
      // The chosen file cannot be used: the previous one comes back.
      const bool restored = setKeyFilename(previous);
      // The restart result is not checked: the warning is shown either way.
      restartSession();
      warn(ids::kBadIdFile);
      if (!restored) warn(ids::kSettingsNotSaved);
      return;
    }
    std::string abbreviated;
    // If the name cannot be abbreviated, the user box and the password state stay as they were.
    if (abbreviateName(user, &abbreviated)) {
      setItemText(ids::kUser, dialogs::toWide(abbreviated));
      updatePasswordFromProbe();
    }
  }

  void locationChosen() {
    if (!isNotesRuntimeStarted()) return;
    std::string chosen = dialogs::toNative(itemText(ids::kLocation));
    std::string current;
    getCurrentLocationName(&current);
    // The Location is written only when it differs from the current one; the probe runs in either
    // case.
    if (chosen != current && !setLocationName(chosen)) warn(ids::kSettingsNotSaved);
    updatePasswordFromProbe();
  }

  void serverChosen() {
    // Only picking entry 0 acts: it refills the list from the server list, and the text shown
    // afterwards becomes the server.
    if (comboBox(ids::kServer).curSel() != 0 || !isNotesRuntimeStarted()) return;
    fillServerComboFromList(_settings.wholeNotesServer, comboBox(ids::kServer), placeholder());
    takeServer(chosenServer());
    updatePasswordFromProbe();
  }

  void defaultIniClicked() {
    // Unchecked here means a specific notes.ini is now wanted.
    if (!isItemChecked(ids::kDefaultIni)) {
      _settings.notesIniSetting = "1";
      enableIniChoice(true);
    } else {
      // Going back to the default puts the stored path back in the box, dropping any unsaved edit.
      setItemText(ids::kIniPath, _settings.wholeNotesIni);
      _settings.notesIniSetting = "0";
      enableIniChoice(false);
    }
    // The session restarts on each click, so the probe sees the notes.ini now in force.
    if (restartSession()) updatePasswordFromProbe();
  }

  void chooseIni() {
    std::string path;
    int result =
        chooseNotesIniFile(text(ids::kChooseIniTitle), text(ids::kIniFilter), hwnd(), &path, kPathSize);
    if (result == kIniRefused) {
      warn(ids::kNotNotesIni);
      return;
    }
    // A cancelled pick returns without a warning.
    if (result != kIniChosen) return;
    // The settings change only in memory here; they reach the registry in validate.
    _settings.notesIni = path;
    _settings.wholeNotesIni = dialogs::toWide(path);
    setItemText(ids::kIniPath, _settings.wholeNotesIni);
    if (restartSession()) {
      // After the restart the user and the Location list are reread, but the server list is not,
      // because opening is false.
      refreshFromRuntime(false);
      updatePasswordFromProbe();
    }
  }

  bool validate() {
    // A letter the native code page lacks would reach Notes as '?': another
    // file, another server. Typed here, or stored so by a desktop in a UTF-8
    // locale, the text is refused by its own box and nothing is stored.
    const std::u16string wholeIni = itemText(ids::kIniPath);
    bool iniHeld = true;
    std::string ini = dialogs::toNative(wholeIni, iniHeld);
    // A checked default box or an empty path both mean the default; the characters of an unused
    // path are then not checked.
    if (isItemChecked(ids::kDefaultIni) || ini.empty()) {
      _settings.notesIniSetting = "0";
    } else {
      if (!iniHeld) {
        warn(ids::kIniNotHeld);
        return false;
      }
      if (!isNotesClientIni(ini)) {
        warn(ids::kNotNotesIni);
        return false;
      }
      _settings.notesIniSetting = "1";
    }
    // Unused while the default notes.ini is: kept whole.
    _settings.wholeNotesIni = wholeIni;
    _settings.notesIni = ini;

    const std::u16string server = chosenServer();
    bool serverHeld = true;
    std::string nativeServer = dialogs::toNative(server, serverHeld);
    if (!serverHeld) {
      warn(ids::kServerNotHeld);
      return false;
    }
    _settings.wholeNotesServer = server;
    _settings.notesServer = std::move(nativeServer);
    // The placeholder is not a server: it never enters the history.
    if (itemText(ids::kServer) == placeholder()) comboBox(ids::kServer).setText(u"");
    // The history is saved before the password is checked, so it is kept even if OK is then
    // refused.
    saveServerMruList(comboBox(ids::kServer));

    std::u16string typedWide = itemText(ids::kPassword);
    bool held = true;
    std::string typed = dialogs::toNative(typedWide, held);
    // The UTF-16 copy is wiped at once; only the native form goes on.
    wipe(typedWide);
    // A character the native code page lacks would reach Notes as '?': a
    // different password, refused as wrong without saying why.
    if (!held) {
      wipe(typed);
      warn(ids::kPasswordNotHeld);
      return false;
    }
    // The logon's own limit (fewer than 64 characters, counted as
    // characters): a password refused only there would end the logon rather
    // than let the user try again here.
    if (!passwordFits(typed)) {
      wipe(typed);
      warn(ids::kPasswordTooLong);
      return false;
    }
    // The previous password is wiped before the new one replaces it.
    wipe(_password);
    _password = std::move(typed);

    // The logon reads the settings back from the registry: one it did not
    // store would log on with the old ones. The dialog stays open instead.
    if (isNotesRuntimeStarted()) {
      if (!dialogs::saveSettingsOrWarn(hwnd(), _locale, _settings)) return false;
      // The logon reads the Location from notes.ini: one not stored there
      // would log on with the old one.
      std::string location = dialogs::toNative(itemText(ids::kLocation));
      // An empty text, or the Location shown at opening, is not written again.
      if (!location.empty() && location != _locationAtOpen && !setLocationName(location)) {
        warn(ids::kSettingsNotSaved);
        return false;
      }
    }
    // Without a started runtime this is the only save.
    return dialogs::saveSettingsOrWarn(hwnd(), _locale, _settings);
  }

  win::HMODULE _module;
  win::HMODULE _locale;
  win::HWND _owner;
  NotesLocalSettings _settings;
  std::string _password;
  // Set in onInitDialog; 0 until then.
  int _collapsibleHeight = 0;
  // Starts collapsed; setCollapsed before doModal changes it, and onInitDialog forces it to false
  // without a runtime.
  bool _collapsed = true;
  // The state the layout actually shows; applyCollapsed resizes only when it differs from
  // _collapsed.
  bool _shownCollapsed = false;
  std::u16string _expanderText;
  std::string _locationAtOpen;
  // When true and the runtime is started, the password box opens disabled.
  bool _probe;
};

NotesLoginDialog::NotesLoginDialog(win::HMODULE module, win::HMODULE locale, win::HWND owner,
                                   bool profilesProbe)
    : _window(std::make_unique<Window>(module, locale, owner, profilesProbe)) {}
NotesLoginDialog::~NotesLoginDialog() = default;

void NotesLoginDialog::setCollapsed(bool collapsed) { _window->setCollapsed(collapsed); }
void NotesLoginDialog::setProfilesProbe(bool opensWithoutPassword) {
  _window->setProbe(opensWithoutPassword);
}
int NotesLoginDialog::doModal() { return _window->run(); }

// The buffer must be larger than the password, since the terminating null is copied too: a
// 63-character password needs at least 64 bytes. The held password is not wiped.
bool NotesLoginDialog::getPassword(char* buffer, std::size_t size) const {
  const std::string& password = _window->password();
  if (buffer == nullptr || password.size() >= size) return false;
  std::memcpy(buffer, password.c_str(), password.size() + 1);
  return true;
}

// Returns a copy and wipes the held password, so a second call returns an empty string.
std::string NotesLoginDialog::takePassword() {
  std::string password = _window->password();
  _window->wipePassword();
  return password;
}

namespace {

// Adapts the dialog to LoginPresenter; run is true only when the user confirmed with OK.
class NotesLoginPresenter : public LoginPresenter {
 public:
  explicit NotesLoginPresenter(const LoginContext& context)
      : _dialog(context.module, context.locale, context.parent, false) {}
  void setCollapsed(bool collapsed) override { _dialog.setCollapsed(collapsed); }
  void setProfilesProbe(bool opensWithoutPassword) override {
    _dialog.setProfilesProbe(opensWithoutPassword);
  }
  bool run() override { return _dialog.doModal() == 1; }
  std::string takePassword() override { return _dialog.takePassword(); }

 private:
  NotesLoginDialog _dialog;
};

}  // namespace

LoginPresenterFactory notesLoginPresenterFactory() {
  // Each call of the returned function makes a new presenter with its own dialog.
  return [](const LoginContext& context) -> std::unique_ptr<LoginPresenter> {
    return std::make_unique<NotesLoginPresenter>(context);
  };
}

}  // namespace qvnotes
