#include "controllers/security_pc.h"

#include "controllers/application_controller.h"
#include "pages/security_page.h"
#include "qvconfig/key_store.h"
#include "qvconfig/secure_bytes.h"
#include "qvlog/Log.h"
#include "ui/constants.h"

namespace qvconfig {

SecurityPC::~SecurityPC() { wipeKeyMaterial(); }

SecurityPage* SecurityPC::securityPage() const { return static_cast<SecurityPage*>(page()); }

void SecurityPC::wipeKeyMaterial() {
  secureWipe(_keyMaterial, sizeof _keyMaterial);
  _newKeyMaterial = false;
}

void SecurityPC::setKeyGenerationPermitted(bool on) {
  _keyGenerationPermitted = on;
  if (securityPage() != nullptr) securityPage()->enableKeyControls(on);
}

int SecurityPC::load() {
  SecurityPage* security = securityPage();
  if (security == nullptr) return -1;
  wipeKeyMaterial();
  bool notify = false;
  const int result = application().callSlot(server().getKeyExpirationNotificationEnabled,
                                            "getKeyExpirationNotificationEnabled", &notify);
  if (result != 0) return result;
  if (const KeyManager* keys = KeyManager::instance(); keys != nullptr) _keyState = keys->getKeyStatus();
  security->setAutoGeneration(notify);
  security->setKeyStatus(notify, _keyState);
  return 0;
}

int SecurityPC::apply() {
  SecurityPage* security = securityPage();
  if (security == nullptr || !isModified()) return 0;
  if (_newKeyMaterial) {
    KeyManager* keys = KeyManager::instance();
    bool committed = false;
    if (keys != nullptr) {
      keys->setNewKey(_keyMaterial, sizeof _keyMaterial);
      committed = keys->commitKeys();
    }
    wipeKeyMaterial();
    // The store keeps an uncommitted key pending; the apply must not claim success.
    if (!committed) return -1;
  }
  const int result =
      application().callSlot(server().setKeyExpirationNotificationEnabled,
                             "setKeyExpirationNotificationEnabled", security->isAutoGenerationChosen());
  if (result != 0) return result;
  security->setModified(false);
  return 0;
}

bool SecurityPC::generateKey() {
  ApplicationController& app = application();
  if (app.storedPIN() == 0 || app.storedPIN() == 0xFFFFFFFFu || !_keyGenerationPermitted) return false;
  const KeyManager* keys = KeyManager::instance();
  if (keys == nullptr || !keys->isAlgorithmSupported()) {
    Log(qvlog::kLogInfo, "LM_0038\tEncryption on device is not supported by QVH.");
    (void)app.messageBox(4108, ui::MB_OK | ui::MB_ICONWARNING);
    return false;
  }
  if (_keyState == kKeyStatusFresh &&
      app.messageBox(2409, ui::MB_OKCANCEL | ui::MB_ICONWARNING | ui::MB_DEFBUTTON2) != ui::IDOK) {
    return false;
  }
  if (!_keyGenerator || !_keyGenerator(_keyMaterial, sizeof _keyMaterial)) {
    wipeKeyMaterial();
    return false;
  }
  _newKeyMaterial = true;
  _keyState = kKeyStatusPending;
  if (securityPage() != nullptr) securityPage()->setKeyStatus(false, _keyState);
  if (page() != nullptr) page()->setModified(true);
  return true;
}

}  // namespace qvconfig
