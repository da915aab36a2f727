/*
 * Runs the Advanced page. The controller sets the fields (_address, _override, _choice,
 * _doNotSave, _savePolicy) through the setters, and each setter first re-applies the controls'
 * enabled and read-only state with showAddressControls, then copies the fields into the controls
 * with pushValues. User clicks arrive in onCommand, which updates a field, logs the action and
 * marks the page modified. When settings are saved, doDataExchange reads the controls back and
 * fails an override address that the ANSI code page cannot hold or that is not a valid mail
 * address. checkAddressField makes the same check when the field loses focus; on a bad address it
 * shows an error box and puts the stored address back.
 */
#include "pages/advanced_page.h"

#include "controllers/advanced_pc.h"
#include "controllers/application_controller.h"
#include "kvn/text_convert.h"
#include "pages/ansi_text.h"
#include "pages/mail_address.h"
#include "ui/services.h"

namespace qvconfig {
namespace {

// A typed address is sent in the ANSI code page: one with a character that
// page cannot hold would reach the mail system with '?' in its place.
bool isValidTypedAddress(std::u16string_view typed) {
  // A character with no ANSI form fails here, before the mail-address rules ever see the text.
  const std::optional<std::string> narrow = toAnsiExactly(typed);
  return narrow.has_value() && isValidMailAddress(*narrow);
}

}  // namespace

AdvancedPage::AdvancedPage()
    : DesktopPage(ui::DialogTemplate(kAdvancedPageTemplate, u"")
                      .add(ui::ControlKind::Static, kIdAdvancedTitle)
                      .add(ui::ControlKind::Static, kIdAddressLabel)
                      .add(ui::ControlKind::Edit, kIdAddress)
                      .add(ui::ControlKind::CheckBox, kIdOverrideAddress)
                      .add(ui::ControlKind::GroupBox, kIdServerGroup)
                      .add(ui::ControlKind::Static, kIdServerText)
                      .add(ui::ControlKind::Button, kIdServerSettings)
                      .add(ui::ControlKind::Static, kIdServiceLabel)
                      .add(ui::ControlKind::Edit, kIdServiceName, u"", ui::Style::ReadOnly)
                      .add(ui::ControlKind::GroupBox, kIdRedirectionGroup)
                      .add(ui::ControlKind::RadioButton, kIdInboxOnly, u"", ui::Style::Group)
                      .add(ui::ControlKind::RadioButton, kIdSelectedFolders)
                      .add(ui::ControlKind::Button, kIdChooseFolders)
                      .add(ui::ControlKind::Static, kIdSentItemsText)
                      .add(ui::ControlKind::CheckBox, kIdDoNotSaveSent)) {}

bool AdvancedPage::onInitDialog() {
  // Pairs of control id and string id. kIdInboxOnly is left out because its text is
  // _sentItemsText, and kIdServiceName gets fixed text below.
  static constexpr int kTexts[][2] = {
      {kIdAdvancedTitle, 2501}, {kIdAddressLabel, 2502},     {kIdOverrideAddress, 2503},
      {kIdServerGroup, 2504},   {kIdServerText, 2505},       {kIdServerSettings, 2506},
      {kIdServiceLabel, 2507},  {kIdRedirectionGroup, 2508}, {kIdSelectedFolders, 2511},
      {kIdChooseFolders, 2512}, {kIdSentItemsText, 2513},    {kIdDoNotSaveSent, 2514}};
  for (const auto& [id, text] : kTexts) setItemText(id, getString(text));
  setItemText(kIdServiceName, u"Quorvel");
  setItemText(kIdInboxOnly, _sentItemsText);
  enableItem(kIdAddress, true);
  // Only choice 1 enables the folder button; 0 and the not-yet-known -1 leave it disabled.
  enableItem(kIdChooseFolders, _choice == 1);
  showAddressControls();
  pushValues();
  if (auto* advanced = dynamic_cast<AdvancedPC*>(controller()); advanced != nullptr) {
    advanced->updateSentItemsText();
  }
  return true;
}

void AdvancedPage::doDataExchange(ui::DataExchange& dx) {
  dx.text(kIdAddress, _address);
  dx.check(kIdOverrideAddress, _override);
  dx.check(kIdDoNotSaveSent, _doNotSave);
  // The radio works on a copy, and _choice takes the copy back only when saving, so moving values
  // into the controls never changes _choice.
  int choice = _choice;
  dx.radio(kIdInboxOnly, choice);
  if (dx.saving()) {
    _choice = choice;
    // Only an address of the user's own choosing is written.
    if (_override && !isValidTypedAddress(_address)) dx.fail(kIdAddress);
  }
}

void AdvancedPage::showAddressControls() {
  // Before the page window exists, the setters only store their values; onInitDialog calls this
  // again once the window exists.
  if (!isOpen()) return;
  showItem(kIdOverrideAddress, _overrideSupported);
  enableItem(kIdOverrideAddress, _overrideSupported);
  // The field stays enabled and is only read-only without the override, so the user's own address
  // is shown but cannot be typed over.
  control(kIdAddress).setReadOnly(!_override);
  enableItem(kIdChooseFolders, _choice == 1);
  // A setting under policy cannot be changed here.
  enableItem(kIdDoNotSaveSent, !_savePolicy);
}

void AdvancedPage::setAddress(std::u16string text, bool override, bool overrideSupported) {
  // An override that is not supported is kept off. For example, setAddress(text, true, false)
  // leaves _override false, so the field is read-only and is not validated on save.
  _override = override && overrideSupported;
  _overrideSupported = overrideSupported;
  _address = std::move(text);
  showAddressControls();
  pushValues();
}

void AdvancedPage::refreshAddress() {
  if (!_override) {
    if (auto* advanced = dynamic_cast<AdvancedPC*>(controller()); advanced != nullptr) {
      std::u16string own;
      // A result of 0 means the address was fetched; any other result keeps the previous _address.
      if (advanced->fetchOwnAddress(own) == 0) _address = std::move(own);
    }
  }
  showAddressControls();
  pushValues();
}

void AdvancedPage::setInboxOnly(bool inboxOnly) {
  _choice = inboxOnly ? 0 : 1;
  showAddressControls();
  pushValues();
}

void AdvancedPage::setSaveInSent(bool save, bool policyControlled) {
  _doNotSave = !save;
  _savePolicy = policyControlled;
  showAddressControls();
  pushValues();
}

std::string AdvancedPage::getAddress() const {
  std::string text;
  // A failed conversion returns an empty string, never partial text.
  if (!kvn::wideToMultiByte(_address.c_str(), static_cast<int>(_address.size()), text, 0)) text.clear();
  return text;
}

void AdvancedPage::setSentItemsText(std::u16string text) {
  _sentItemsText = std::move(text);
  if (isOpen()) setItemText(kIdInboxOnly, _sentItemsText);
}

void AdvancedPage::checkAddressField() {
  // The control is read directly, because _address still holds the last accepted value.
  const std::u16string typed = itemText(kIdAddress);
  if (isValidTypedAddress(typed)) {
    // Only a real change marks the page; retyping the same address does not enable Apply.
    if (typed != _address) setModified(true);
    _address = typed;
    return;
  }
  if (controller() != nullptr)
    (void)controller()->application().messageBox(2515, ui::MB_OK | ui::MB_ICONERROR);
  // The rejected text is replaced by the stored _address; the change notifications this raises are
  // ignored through pushing().
  pushValues();
}

void AdvancedPage::checkTypedAddress() {
  // A field that lost the focus holds the address it checked (or put back).
  if (isOpen() && _override && itemText(kIdAddress) != _address) checkAddressField();
}

void AdvancedPage::chooseRedirect(int choice, const char* logFormat, int labelId) {
  // The old _choice is compared before the buttons are read, so only a real switch marks the page.
  if (_choice != choice) setModified(true);
  logAction(logFormat, labelId);
  // _choice is taken from the buttons' actual state, not from the argument.
  _choice = isItemChecked(kIdInboxOnly) ? 0 : 1;
  enableItem(kIdChooseFolders, _choice == 1);
}

void AdvancedPage::onCommand(int id, ui::UINT code) {
  // Ignores the notifications raised while pushValues fills the controls.
  if (pushing()) return;
  auto* advanced = dynamic_cast<AdvancedPC*>(controller());
  if (id == kIdAddress && code == ui::EN_KILLFOCUS) {
    // Without the override the field is read-only, so there is nothing to check.
    if (_override) checkAddressField();
    return;
  }
  if (code != ui::BN_CLICKED) {
    DesktopPage::onCommand(id, code);
    return;
  }
  switch (id) {
    case kIdOverrideAddress:
      _override = isItemChecked(kIdOverrideAddress);
      logAction("LM_0263\tUser (un)checked the \"%s\" checkbox on the Advanced tab.", 2503);
      // Unchecking fetches the own address again; checking keeps the shown text as the starting
      // point for typing.
      refreshAddress();
      setModified(true);
      return;
    case kIdInboxOnly:
      chooseRedirect(0, "LM_0265\tUser checked the \"%s\" radio button on the Advanced tab.", 2509);
      return;
    case kIdSelectedFolders:
      chooseRedirect(1, "LM_0266\tUser checked the \"%s\" radio button on the Advanced tab.", 2511);
      return;
    case kIdServerSettings:
      logAction("LM_0264\tUser pressed the \"%s\" button on the Advanced tab.", 2506);
      // The page is marked only when the dialog reports a change.
      if (advanced != nullptr && advanced->showServerSettingsDialog()) setModified(true);
      return;
    case kIdChooseFolders:
      logAction("LM_0267\tUser pressed the \"%s\" button on the Advanced tab.", 2512);
      if (advanced != nullptr && advanced->selectFolders()) setModified(true);
      return;
    case kIdDoNotSaveSent:
      _doNotSave = isItemChecked(kIdDoNotSaveSent);
      logAction("LM_0268\tUser (un)checked the \"%s\" checkbox on the Advanced tab.", 2514);
      setModified(true);
      return;
    default:
      DesktopPage::onCommand(id, code);
  }
}

}  // namespace qvconfig
