/*
 * Shows the modal settings dialog for the server, the notes.ini choice and whether the logon box
 * always shows. onInitDialog loads the local settings into the controls and keeps a copy in
 * _opened; OK builds new settings from the controls, checks the server and ini texts against the
 * native code page, and saves only when something differs from _opened. After a save the server
 * history is stored and the caller's change notice is shown; a save the registry refuses keeps the
 * dialog open.
 */
#include "dialog_text.h"
#include "kvn/show_help.h"
#include "qvnotes/dialog_ids.h"
#include "qvnotes/notes_dialogs.h"
#include "settings_save.h"
#include "ui/constants.h"
#include "ui/dialog.h"
#include "ui/services.h"

namespace qvnotes {

namespace {

using ui::ControlKind;
namespace Style = ui::Style;

constexpr std::size_t kSettingsPathSize = 260;

ui::DialogTemplate settingsTemplate() {
  ui::DialogTemplate t(ids::kSettingsDialog, u"", 360, 300);
  t.add(ControlKind::GroupBox, ids::kSettingsServerGroup)
      .add(ControlKind::Static, ids::kSettingsServerLabel)
      .add(ControlKind::ComboBox, ids::kSettingsServer, u"", Style::Editable)
      .add(ControlKind::GroupBox, ids::kSettingsIniGroup)
      .add(ControlKind::CheckBox, ids::kSettingsDefaultIni)
      .add(ControlKind::Static, ids::kSettingsIniLabel)
      .add(ControlKind::Edit, ids::kSettingsIniPath)
      .add(ControlKind::Button, ids::kSettingsChooseIni)
      .add(ControlKind::CheckBox, ids::kAlwaysShowLogin, u"", Style::MultiLine)
      .add(ControlKind::Button, ids::kOk, u"", Style::DefaultButton)
      .add(ControlKind::Button, ids::kCancel)
      .add(ControlKind::Button, ids::kHelp);
  return t;
}

}  // namespace

class NotesSettingsDialog::Window : public ui::Dialog {
 public:
  Window(win::HMODULE module, win::HMODULE locale, win::HWND owner, std::u16string changeNotice)
      : ui::Dialog(settingsTemplate()),
        _module(module),
        _locale(locale),
        _owner(owner),
        _changeNotice(std::move(changeNotice)) {}

  // Every result other than 1 (OK) is reported as 0.
  int run() { return runModal(_owner) == 1 ? 1 : 0; }

 protected:
  bool onInitDialog() override {
    setCaption(text(ids::kSettingsTitle));
    const std::pair<int, unsigned> labels[] = {
        {ids::kSettingsServerGroup, 2201}, {ids::kSettingsServerLabel, 2202},
        {ids::kSettingsIniGroup, 2203},    {ids::kSettingsDefaultIni, 2204},
        {ids::kSettingsIniLabel, 2205},    {ids::kSettingsChooseIni, 2206},
        {ids::kAlwaysShowLogin, 2207},     {ids::kOk, ids::kOkText},
        {ids::kCancel, ids::kCancelText},  {ids::kHelp, ids::kHelpText}};
    for (const auto& [id, textId] : labels) setItemText(id, text(textId));
    loadLocalSettings(_settings);
    // The texts as stored, whole: the native ones may show '?'.
    setItemText(ids::kSettingsIniPath, _settings.wholeNotesIni);
    // A specific notes.ini is used only when the setting is not "0" and a path is stored: an empty
    // path means the default.
    bool specificIni = _settings.notesIniSetting != "0" && !_settings.notesIni.empty();
    checkItem(ids::kSettingsDefaultIni, !specificIni);
    enableIniChoice(specificIni);
    // Any nonzero value checks the box.
    checkItem(ids::kAlwaysShowLogin, _settings.lotusLoginPopup != 0);
    loadServerMruList(_settings.wholeNotesServer, comboBox(ids::kSettingsServer), placeholder());
    _opened = _settings;
    return true;
  }

  void onCommand(int id, ui::UINT code) override {
    switch (id) {
      case ids::kSettingsServer:
        // Picking entry 0 refills the list from the server list; other picks only change the text.
        if (code == ui::CBN_SELCHANGE && comboBox(ids::kSettingsServer).curSel() == 0)
          fillServerComboFromList(_settings.wholeNotesServer, comboBox(ids::kSettingsServer), placeholder());
        return;
      case ids::kSettingsDefaultIni:
        // Checked means the default notes.ini, so the path box and its chooser are enabled only
        // while unchecked.
        if (code == ui::BN_CLICKED) enableIniChoice(!isItemChecked(ids::kSettingsDefaultIni));
        return;
      case ids::kSettingsChooseIni:
        if (code == ui::BN_CLICKED) chooseIni();
        return;
      case ids::kHelp:
        if (code == ui::BN_CLICKED) kvn::showHelp(hwnd(), _module, ids::kHelpFile, ids::kSettingsHelpTopic);
        return;
      default:
        ui::Dialog::onCommand(id, code);
    }
  }

  void onOK() override {
    std::u16string server = itemText(ids::kSettingsServer);
    if (server == placeholder()) {
      // The placeholder is not a server: it is neither kept nor remembered.
      server.clear();
      comboBox(ids::kSettingsServer).setText(u"");
    }
    const std::u16string ini = itemText(ids::kSettingsIniPath);
    const bool defaultIni = isItemChecked(ids::kSettingsDefaultIni);
    // A letter the native code page lacks would reach Notes as '?'. Typed
    // here such a text is refused by its own box; stored so by a desktop in
    // a UTF-8 locale and left as it was, it is kept whole.
    bool serverHeld = true;
    std::string nativeServer = dialogs::toNative(server, serverHeld);
    // The comparison is with the stored UTF-16 form, not the native one, which is what lets an
    // untouched value through.
    if (!serverHeld && server != _settings.wholeNotesServer) {
      dialogs::warning(hwnd(), _locale, ids::kServerNotHeld);
      return;
    }
    bool iniHeld = true;
    std::string nativeIni = dialogs::toNative(ini, iniHeld);
    // With the default box checked the path is unused, so its characters are not checked.
    if (!iniHeld && !defaultIni && ini != _settings.wholeNotesIni) {
      dialogs::warning(hwnd(), _locale, ids::kIniNotHeld);
      return;
    }
    _settings.wholeNotesServer = server;
    _settings.notesServer = std::move(nativeServer);
    _settings.wholeNotesIni = ini;
    _settings.notesIni = std::move(nativeIni);
    // Stored as the one-character string "0" for the default or "1" for a specific file.
    _settings.notesIniSetting.assign(1, defaultIni ? '0' : '1');
    _settings.lotusLoginPopup = isItemChecked(ids::kAlwaysShowLogin) ? 1 : 0;
    // Edits undone (a path typed and typed back, the same server picked) are
    // no change: the registry is left as it is, and the notice would be false.
    if (_settings == _opened) {
      endDialog(1);
      return;
    }
    // Not stored: the dialog stays open with the chosen values to retry or cancel.
    if (!dialogs::saveSettingsOrWarn(hwnd(), _locale, _settings)) return;
    // The history is saved only after the settings, and not at all when nothing changed.
    saveServerMruList(comboBox(ids::kSettingsServer));
    ui::messageBox(hwnd(), _changeNotice, text(ids::kCaptionText), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    endDialog(1);
  }
  void onCancel() override { endDialog(0); }

 private:
  [[nodiscard]] std::u16string text(unsigned id) const { return dialogs::localeText(_locale, id); }
  [[nodiscard]] std::u16string placeholder() const { return text(ids::kServerPlaceholder); }

  void enableIniChoice(bool on) {
    enableItem(ids::kSettingsIniPath, on);
    enableItem(ids::kSettingsChooseIni, on);
  }

  void chooseIni() {
    std::string path;
    int result = chooseNotesIniFile(text(ids::kChooseIniTitle), text(ids::kIniFilter), hwnd(), &path,
                                    kSettingsPathSize);
    if (result == kIniChosen) {
      // A chosen path only fills the box; the settings change on OK.
      setItemText(ids::kSettingsIniPath, dialogs::toWide(path));
    } else if (result == kIniRefused) {
      dialogs::warning(hwnd(), _locale, ids::kNotNotesIni);
    }
  }

  win::HMODULE _module;
  win::HMODULE _locale;
  win::HWND _owner;
  NotesLocalSettings _settings;
  // The settings as the dialog opened with them.
  NotesLocalSettings _opened;
  // Shown after a successful save; it may be empty.
  std::u16string _changeNotice;
};

NotesSettingsDialog::NotesSettingsDialog(win::HMODULE module, win::HMODULE locale, win::HWND owner,
                                         std::u16string changeNotice)
    : _window(std::make_unique<Window>(module, locale, owner, std::move(changeNotice))) {}
NotesSettingsDialog::~NotesSettingsDialog() = default;
int NotesSettingsDialog::doModal() { return _window->run(); }

void runNotesSettingsDialog(win::HMODULE module, win::HMODULE locale, win::HWND parent,
                            const char16_t* changeNotice) {
  // A null notice becomes an empty one, and the dialog's result is discarded.
  NotesSettingsDialog dialog(module, locale, parent, changeNotice == nullptr ? u"" : changeNotice);
  dialog.doModal();
}

}  // namespace qvnotes
