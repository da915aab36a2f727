#include "controllers/security_pc.h"

#include <cstring>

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
  KeyManager* keys = KeyManager::instance();
  if (keys != nullptr && _keyUnstored) {
    // The mail server never stored the key the store was given, and the
    // settings are read again without it: the store holds what the server
    // holds, so that neither the page nor the next connect takes that key.
    (void)keys->reloadStoredKeys();
  }
  _keyUnstored = false;
  bool notify = false;
  const int result = application().callSlot(server().getKeyExpirationNotificationEnabled,
                                            "getKeyExpirationNotificationEnabled", &notify);
  if (result != 0) return result;
  if (keys != nullptr) _keyState = keys->getKeyStatus();
  security->setAutoGeneration(notify);
  _loadedAutoGeneration = notify;
  security->setKeyStatus(notify, _keyState);
  return 0;
}

int SecurityPC::apply() {
  SecurityPage* security = securityPage();
  if (security == nullptr || !isModified()) return 0;
  if (_newKeyMaterial) {
    // The key goes to the store on every apply until the mail server has
    // stored it (applyStored): a plug-in may only stage it until its commit,
    // and a failed commit does not keep what it staged.
    KeyManager* keys = KeyManager::instance();
    if (keys == nullptr) return -1;
    keys->setNewKey(_keyMaterial, sizeof _keyMaterial);
    _keyUnstored = true;
    // The store keeps a key the server refused as pending; the apply must
    // not claim success.
    if (!keys->commitKeys()) return -1;
  }
  // The page stays modified until the mail server has stored the apply, so
  // that the next apply sends its values again. An unchanged choice is not
  // sent: it may be out of date, and sent back it would undo a newer one.
  const bool chosen = security->isAutoGenerationChosen();
  if (chosen == _loadedAutoGeneration) return 0;
  return application().callSlot(server().setKeyExpirationNotificationEnabled,
                                "setKeyExpirationNotificationEnabled", chosen);
}

void SecurityPC::applyStored() {
  wipeKeyMaterial();
  _keyUnstored = false;
  if (const SecurityPage* security = securityPage(); security != nullptr)
    _loadedAutoGeneration = security->isAutoGenerationChosen();
  PageController::applyStored();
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
  // A cancelled generation leaves alone a key made earlier that still waits
  // for the mail server.
  std::uint8_t material[kKeyMaterialBytes] = {};
  const bool generated = _keyGenerator && _keyGenerator(material, sizeof material);
  if (generated) std::memcpy(_keyMaterial, material, sizeof _keyMaterial);
  secureWipe(material, sizeof material);
  if (!generated) return false;
  _newKeyMaterial = true;
  _keyState = kKeyStatusPending;
  if (securityPage() != nullptr) securityPage()->setKeyStatus(false, _keyState);
  if (page() != nullptr) page()->setModified(true);
  return true;
}

}  // namespace qvconfig
