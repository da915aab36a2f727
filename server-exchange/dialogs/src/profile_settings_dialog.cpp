#include "qvexch/profile_settings_dialog.h"

#include <new>
#include <string>
#include <string_view>

#include "kvn/show_help.h"
#include "kvn/text_convert.h"
#include "mapi/mapi.h"
#include "qvexch/dialog_ids.h"
#include "qvexch/mapi_holders.h"
#include "qvlog/RegistryKey.h"
#include "ui/constants.h"
#include "ui/messages.h"
#include "ui/services.h"
#include "win/registry.h"

namespace qvexch {

namespace {

using ui::ControlKind;
namespace Style = ui::Style;

// 220 x 80 dialog units of the "MS Shell Dlg" 8 font.
ui::DialogTemplate profileTemplate() {
  ui::DialogTemplate t(ids::kProfileSettingsDialog, u"", 330, 130);
  t.add(ControlKind::GroupBox, ids::kProfileGroup)
      .add(ControlKind::RadioButton, ids::kAskForProfile, u"", Style::Group)
      .add(ControlKind::RadioButton, ids::kUseProfile, u"", Style::MultiLine)
      .add(ControlKind::ComboBox, ids::kProfileList)
      .add(ControlKind::Button, ids::kOk, u"", Style::DefaultButton)
      .add(ControlKind::Button, ids::kCancel)
      .add(ControlKind::Button, ids::kHelp);
  return t;
}

// `format` with its "%s" replaced by `name`.
std::u16string withName(std::u16string format, std::u16string_view name) {
  const std::size_t at = format.find(u"%s");
  if (at != std::u16string::npos) format.replace(at, 2, name);
  return format;
}

}  // namespace

PROFILE_SETTINGS_DIALOG::PROFILE_SETTINGS_DIALOG() : DIALOG(profileTemplate()) {}

bool PROFILE_SETTINGS_DIALOG::create(win::HMODULE module, win::HMODULE locale, win::HWND parent,
                                     const char16_t* confirmation) {
  if (module == nullptr || locale == nullptr || parent == nullptr || _open) return false;
  _module = module;
  _locale = locale;
  _parent = parent;
  _confirmation = confirmation != nullptr ? confirmation : u"";
  _changed = false;
  _failed = false;
  if (!ui::Dialog::create(parent)) return false;
  if (ui::Dialog* owner = ui::Dialog::fromHandle(parent)) owner->enable(false);
  _open = true;
  return true;
}

void PROFILE_SETTINGS_DIALOG::close() { _open = false; }

bool PROFILE_SETTINGS_DIALOG::isDialogMessage(win::MSG* message) {
  if (!_open || !isOpen() || message == nullptr || message->hwnd != hwnd()) return false;
  ui::dispatchMessage(message);
  return true;
}

bool PROFILE_SETTINGS_DIALOG::fillProfileList() {
  using namespace mapi;
  MapiRows rows;
  {
    MapiRef<IProfAdmin> admin;
    MapiRef<IMAPITable> table;
    if (FAILED(MAPIAdminProfiles(0, admin.out())) || FAILED(admin->GetProfileTable(0, table.out())))
      return false;
    admin.reset();
    // The names whole and the stored one read whole: in the ANSI code page
    // a name it cannot hold reads with '?'s, and names differing only there
    // would look alike.
    SizedPropTagArray<1> columns;
    columns.aulPropTag[0] = PR_DISPLAY_NAME_W;
    if (FAILED(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out())) ||
        rows.count() == 0)
      return false;
  }
  qvlog::RegistryKey key(true, kProfileKey);
  const std::u16string stored = key.readStringW(kProfileValue, u"");
  ui::ComboBox& list = comboBox(ids::kProfileList);
  int match = -1;
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_DISPLAY_NAME_W ||
        row.lpProps[0].Value.lpszW == nullptr)
      return false;
    const std::u16string name = row.lpProps[0].Value.lpszW;
    const int index = list.addString(name);
    if (match < 0 && stored == name) match = index;
  }
  checkRadioButton(ids::kAskForProfile, ids::kUseProfile,
                   match >= 0 ? ids::kUseProfile : ids::kAskForProfile);
  enableItem(ids::kProfileList, match >= 0);
  list.setCurSel(match >= 0 ? match : 0);
  return true;
}

bool PROFILE_SETTINGS_DIALOG::onInitDialog() {
  setCaption(loadString(_locale, ids::kProfileSettingsTitle));
  const std::pair<int, unsigned> texts[] = {{ids::kProfileGroup, ids::kProfileGroupText},
                                            {ids::kAskForProfile, ids::kAskForProfileText},
                                            {ids::kUseProfile, ids::kUseProfileText},
                                            {ids::kOk, ids::kOkText},
                                            {ids::kCancel, ids::kCancelText},
                                            {ids::kHelp, ids::kHelpText}};
  for (const auto& [id, textId] : texts) setItemText(id, loadString(_locale, textId));
  if (!fillProfileList()) {
    destroy();
    return false;
  }
  // Nothing to confirm until the user changes something.
  enableItem(ids::kOk, false);
  return true;
}

void PROFILE_SETTINGS_DIALOG::onCommand(int id, ui::UINT code) {
  switch (id) {
    case ids::kAskForProfile:
      if (control(ids::kProfileList).isEnabled()) {
        enableItem(ids::kProfileList, false);
        enableItem(ids::kOk, true);
      }
      return;
    case ids::kUseProfile:
      if (!control(ids::kProfileList).isEnabled()) {
        enableItem(ids::kProfileList, true);
        enableItem(ids::kOk, true);
      }
      return;
    case ids::kProfileList:
      if (code == ui::CBN_SELCHANGE) enableItem(ids::kOk, true);
      return;
    case ids::kOk:
      confirm();
      return;
    case ids::kCancel:
      ui::sendMessage(hwnd(), win::WM_CLOSE, 0, 0);
      return;
    case ids::kHelp:
      kvn::showHelp(hwnd(), _module, ids::kHelpFile, ids::kProfileSettingsHelpTopic);
      return;
    default:
      return;
  }
}

namespace {

// Writes "ProfileName" and says whether the registry took it.
bool storeProfileName(const std::string& name) {
  const qvlog::RegistryKey::Handle key = qvlog::RegistryKey(true, kProfileKey).openKey(true);
  return key && win::RegSetValueExA(key.get(), kProfileValue, 0, win::REG_SZ,
                                    reinterpret_cast<const win::BYTE*>(name.c_str()),
                                    static_cast<win::DWORD>(name.size() + 1)) == win::ERROR_SUCCESS;
}

}  // namespace

void PROFILE_SETTINGS_DIALOG::confirm() {
  std::string chosen;
  if (isItemChecked(ids::kUseProfile)) {
    // A choice that cannot be read stores nothing: an empty name would
    // silently switch the logon to asking for a profile.
    const ui::ComboBox& list = comboBox(ids::kProfileList);
    std::u16string name;
    try {
      const int selection = list.curSel();
      const bool readable = selection >= 0 && selection < list.count();
      if (readable) name = list.itemText(selection);
      _failed = !readable;
    } catch (const std::bad_alloc&) {
      _failed = true;
    }
    // The logon hands the name to MAPI in the ANSI code page: a name with a
    // character that page lacks would be stored with '?', naming no profile
    // or another one. It is refused and the dialog stays for another choice.
    if (!_failed && !kvn::wideToMultiByteExactly(name.c_str(), -1, chosen, 0)) {
      ui::messageBox(hwnd(), withName(loadString(_locale, ids::kProfileNameNotHeldText), name),
                     loadString(_locale, ids::kCaptionText), ui::MB_OK | ui::MB_ICONERROR);
      return;
    }
  }
  if (_failed) {
    ui::sendMessage(hwnd(), win::WM_CLOSE, 0, 0);
    return;
  }
  // The confirmation says the choice is stored: a write the registry refuses
  // (no access, a full disk) keeps the dialog open with the choice, to try
  // again.
  if (!storeProfileName(chosen)) {
    ui::messageBox(hwnd(), loadString(_locale, ids::kProfileNotSavedText),
                   loadString(_locale, ids::kCaptionText), ui::MB_OK | ui::MB_ICONERROR);
    return;
  }
  ui::messageBox(hwnd(), _confirmation, loadString(_locale, ids::kCaptionText),
                 ui::MB_OK | ui::MB_ICONEXCLAMATION);
  _changed = true;
  ui::sendMessage(hwnd(), win::WM_CLOSE, 0, 0);
}

void PROFILE_SETTINGS_DIALOG::enableOwner() {
  if (ui::Dialog* owner = ui::Dialog::fromHandle(_parent)) owner->enable(true);
}

std::optional<win::LRESULT> PROFILE_SETTINGS_DIALOG::onMessage(ui::UINT message, win::WPARAM wParam,
                                                               win::LPARAM lParam) {
  switch (message) {
    case win::WM_HELP:
      ui::sendMessage(hwnd(), win::WM_COMMAND, static_cast<win::WPARAM>(ids::kHelp), 0);
      return 1;
    case win::WM_CLOSE:
      enableOwner();
      destroy();
      return 0;
    case win::WM_DESTROY:
      postOwnQuit();
      return std::nullopt;
    case win::WM_INITDIALOG:
    case win::WM_COMMAND:
      return std::nullopt;
    default:
      if (handleCommonMessage(message, wParam, lParam)) return 0;
      return std::nullopt;
  }
}

int showProfileSettingsDialog(bool haveSession, win::HMODULE module, win::HMODULE locale, win::HWND parent,
                              const char16_t* confirmation) {
  if (parent == nullptr) return -1;
  if (!haveSession) return -2;
  PROFILE_SETTINGS_DIALOG dialog;
  if (!dialog.create(module, locale, parent, confirmation)) return -3;
  const bool ended = dialog.runModalLoop();
  dialog.close();
  // A loop ended by someone else's quit leaves the window up: take it down
  // without a quit of its own.
  if (dialog.isOpen()) ui::sendMessage(dialog.hwnd(), win::WM_CLOSE, 0, 0);
  if (!ended || dialog.failed()) return -3;
  return dialog.changed() ? 1 : 0;
}

}  // namespace qvexch
