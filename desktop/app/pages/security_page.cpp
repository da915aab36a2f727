/*
 * Backs the Security page: two radio buttons choose automatic or manual key generation, and the
 * generate button is enabled only in manual mode. The key state comes from the controller when it
 * is a SecurityPC. The setters touch controls only on an open page. setAutoGeneration therefore
 * stores its choice in _automatic, and isAutoGenerationChosen returns that value until the page
 * opens.
 */
#include "pages/security_page.h"

#include "controllers/security_pc.h"

namespace qvconfig {

SecurityPage::SecurityPage()
    : DesktopPage(ui::DialogTemplate(kSecurityPageTemplate, u"")
                      .add(ui::ControlKind::Static, kIdSecurityTitle)
                      .add(ui::ControlKind::RadioButton, kIdAutoKeys, u"", ui::Style::Group)
                      .add(ui::ControlKind::RadioButton, kIdManualKeys)
                      .add(ui::ControlKind::Static, kIdKeyStatusLabel)
                      .add(ui::ControlKind::Static, kIdKeyStatus)
                      .add(ui::ControlKind::Button, kIdGenerateKey)) {}

bool SecurityPage::onInitDialog() {
  setItemText(kIdSecurityTitle, getString(2401));
  setItemText(kIdAutoKeys, getString(2402));
  setItemText(kIdManualKeys, getString(2403));
  setItemText(kIdKeyStatusLabel, getString(2404));
  setItemText(kIdGenerateKey, getString(2408));
  return true;
}

// A controller of any other type is treated as key state 0.
int SecurityPage::keyState() const {
  const auto* security = dynamic_cast<SecurityPC*>(controller());
  return security != nullptr ? security->keyState() : 0;
}

void SecurityPage::setAutoGeneration(bool automatic) {
  _automatic = automatic;
  if (!isOpen()) return;
  enableItem(kIdGenerateKey, !automatic);
  checkRadioButton(kIdAutoKeys, kIdManualKeys, automatic ? kIdAutoKeys : kIdManualKeys);
}

void SecurityPage::setKeyStatus(bool automatic, int keyState) {
  if (!isOpen()) return;
  int text = 0;
  // Automatic generation shows no status. In manual mode, state 0 shows string 2405 and disables
  // the generate button, state 1 shows 2406, states 2 to 4 show 2407, and any other state shows
  // empty text.
  if (!automatic) {
    if (keyState == 0) {
      text = 2405;
      enableItem(kIdGenerateKey, false);
    } else if (keyState == 1) {
      text = 2406;
    } else if (keyState >= 2 && keyState <= 4) {
      text = 2407;
    }
  }
  setItemText(kIdKeyStatus, text != 0 ? getString(text) : std::u16string());
}

void SecurityPage::enableKeyControls(bool permitted) {
  if (!isOpen()) return;
  enableItem(kIdAutoKeys, permitted);
  enableItem(kIdManualKeys, permitted);
  // The generate button follows the permit only in manual mode with a key state other than 0;
  // otherwise it is left as it is.
  if (!isItemChecked(kIdAutoKeys) && keyState() != 0) enableItem(kIdGenerateKey, permitted);
}

bool SecurityPage::isAutoGenerationChosen() const {
  return isOpen() ? isItemChecked(kIdAutoKeys) : _automatic;
}

void SecurityPage::onCommand(int id, ui::UINT code) {
  // Only clicks are handled here; other notifications go to the base page.
  if (code != ui::BN_CLICKED) {
    DesktopPage::onCommand(id, code);
    return;
  }
  switch (id) {
    case kIdAutoKeys:
      logAction("LM_0287\tUser checked the \"%s\" radio button on the Security tab.", 2402);
      // A disabled button means automatic mode is already in force, so a repeated click returns
      // without marking modified. With key state 0 the button is always disabled, so the click is
      // still processed.
      if (!control(kIdGenerateKey).isEnabled() && keyState() != 0) return;
      enableItem(kIdGenerateKey, false);
      setKeyStatus(true, keyState());
      setModified(true);
      return;
    case kIdManualKeys:
      logAction("LM_0288\tUser checked the \"%s\" radio button on the Security tab.", 2403);
      // An enabled button means manual mode is already in force, so the click changes nothing.
      if (control(kIdGenerateKey).isEnabled()) return;
      enableItem(kIdGenerateKey, true);
      setKeyStatus(false, keyState());
      setModified(true);
      return;
    case kIdGenerateKey:
      logAction("LM_0289\tUser pressed the \"%s\" button on the Security tab.", 2408);
      // The page is marked modified only when the controller reports that a key was generated.
      if (auto* security = dynamic_cast<SecurityPC*>(controller());
          security != nullptr && security->generateKey()) {
        setModified(true);
      }
      return;
    default:
      DesktopPage::onCommand(id, code);
  }
}

}  // namespace qvconfig
