/*
 * Backs the General page: the PIN text, the redirection check box and the signature edit live in
 * members that doDataExchange pairs with the controls. Each setter updates its member, then calls
 * pushValues. Policy flags disable the matching control through enableControls, which does nothing
 * until the page is open. The signature is held as UTF-16 and converted to and from the ANSI code
 * page in setSignature and getSignature, and onKillActive reads the edit back when the user leaves
 * the page.
 */
#include "pages/general_page.h"

#include <cstdio>

#include "controllers/application_controller.h"
#include "controllers/page_controller.h"
#include "kvn/text_convert.h"
#include "qvlog/Log.h"
#include "ui/services.h"

namespace qvconfig {

GeneralPage::GeneralPage()
    : DesktopPage(ui::DialogTemplate(kGeneralPageTemplate, u"")
                      .add(ui::ControlKind::Static, kIdGeneralTitle)
                      .add(ui::ControlKind::Static, kIdPinLabel)
                      .add(ui::ControlKind::Edit, kIdPin, u"", ui::Style::ReadOnly)
                      .add(ui::ControlKind::CheckBox, kIdRedirectionEnabled)
                      .add(ui::ControlKind::Static, kIdSignatureLabel)
                      .add(ui::ControlKind::Edit, kIdSignature, u"", ui::Style::MultiLine)) {}

// enableControls runs before pushValues, so policy flags set before the page opened take effect
// when it first shows.
bool GeneralPage::onInitDialog() {
  setItemText(kIdGeneralTitle, getString(2201));
  setItemText(kIdPinLabel, getString(2202));
  setItemText(kIdRedirectionEnabled, getString(2205));
  setItemText(kIdSignatureLabel, getString(2207));
  enableControls();
  pushValues();
  return true;
}

void GeneralPage::doDataExchange(ui::DataExchange& dx) {
  dx.text(kIdPin, _pinText);
  dx.check(kIdRedirectionEnabled, _redirectionEnabled);
  dx.text(kIdSignature, _signature);
}

void GeneralPage::enableControls() {
  if (!isOpen()) return;
  enableItem(kIdRedirectionEnabled, !_deviceControlled);
  enableItem(kIdSignature, !_signaturePolicy);
}

void GeneralPage::showPIN(std::uint32_t pin) {
  // Both 0 and all bits set count as no PIN; setSignature reads this flag, so showPIN must run
  // before it.
  _noPIN = pin == 0 || pin == 0xFFFFFFFFu;
  if (_noPIN) {
    _pinText = getString(2204);
  } else {
    // Sixteen bytes hold eight hex digits or up to ten decimal digits plus the terminator.
    // Example: 0x1234ABCD is above 0xFFFFFF and shows as 1234ABCD, while 305419 stays decimal.
    char text[16];
    (void)std::snprintf(text, sizeof text, pin > 0xFFFFFFu ? "%08X" : "%u", pin);
    // Widens the ASCII digits one char per UTF-16 code unit.
    _pinText.assign(text, text + std::char_traits<char>::length(text));
  }
  pushValues();
}

void GeneralPage::setRedirection(bool enabled, bool policyControlled) {
  _redirectionEnabled = enabled;
  _deviceControlled = policyControlled;
  enableControls();
  pushValues();
}

void GeneralPage::setSignature(const std::string& text, bool policyControlled) {
  _signaturePolicy = policyControlled;
  std::string signature = text;
  // Only an empty signature on a device with no PIN, and not fixed by policy, is replaced by the
  // default, which is also sent to the controller at once.
  if (signature.empty() && _noPIN && !policyControlled && controller() != nullptr) {
    signature = controller()->application().defaultSignature();
    (void)controller()->setAutoSignature(signature.c_str());
  }
  // If conversion fails, the page holds an empty signature.
  if (!kvn::multiByteToWide(signature.c_str(), static_cast<int>(signature.size()), _signature, 0)) {
    _signature.clear();
  }
  enableControls();
  pushValues();
}

std::string GeneralPage::getSignature() const {
  std::string text;
  if (!kvn::wideToMultiByte(_signature.c_str(), static_cast<int>(_signature.size()), text, 0)) text.clear();
  return text;
}

bool GeneralPage::onKillActive() {
  // Only an open page has an edit to read; otherwise the last value set stays.
  if (isOpen()) _signature = itemText(kIdSignature);
  return true;
}

void GeneralPage::onCommand(int id, ui::UINT code) {
  // Notifications raised while values are pushed into the controls are not user actions, so they
  // neither log nor mark the page modified.
  if (pushing()) return;
  if (id == kIdRedirectionEnabled && code == ui::BN_CLICKED) {
    logAction("LM_0285\tUser (un)checked the \"%s\" checkbox on the General tab.", 2205);
    _redirectionEnabled = isItemChecked(kIdRedirectionEnabled);
    // Turning redirection off shows warning string 2206, but the unchecked state is still kept and
    // marked modified.
    if (!_redirectionEnabled && controller() != nullptr) {
      (void)controller()->application().messageBox(2206, ui::MB_OK | ui::MB_ICONWARNING);
    }
    setModified(true);
    return;
  }
  if (id == kIdSignature && code == ui::EN_CHANGE) {
    Log(qvlog::kLogInfo, "LM_0286\tUser has changed the signature from the General tab.");
    setModified(true);
    return;
  }
  DesktopPage::onCommand(id, code);
}

}  // namespace qvconfig
