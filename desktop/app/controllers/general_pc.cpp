#include "controllers/general_pc.h"

#include "controllers/application_controller.h"
#include "controllers/server_callbacks.h"
#include "pages/general_page.h"

namespace qvconfig {

GeneralPage* GeneralPC::generalPage() const { return static_cast<GeneralPage*>(page()); }

int GeneralPC::load() {
  GeneralPage* general = generalPage();
  if (general == nullptr) return -1;
  ApplicationController& app = application();
  general->showPIN(app.storedPIN());

  bool enabled = false;
  bool policyControlled = false;
  int result =
      app.callSlot(server().getRedirectionEnabled, "getRedirectionEnabled", &enabled, &policyControlled);
  if (result != 0) return result;
  general->setRedirection(enabled, policyControlled);

  _signatureText.clear();
  bool signaturePolicy = false;
  result = app.callSlot(server().getAutoSignature, "getAutoSignature", &signatureTextCallback,
                        static_cast<void*>(&app.mailServerCallbacks()), &signaturePolicy);
  if (result != 0) return result;
  general->setSignature(_signatureText, signaturePolicy);
  return 0;
}

int GeneralPC::apply() {
  GeneralPage* general = generalPage();
  if (general == nullptr || !isModified()) return 0;
  if (general->isOpen() && !general->updateData(true)) return -1;
  ApplicationController& app = application();
  int result =
      app.callSlot(server().setRedirectionEnabled, "setRedirectionEnabled", general->isRedirectionEnabled());
  if (result != 0) return result;
  const std::string signature = general->getSignature();
  return setAutoSignature(signature.c_str());
}

}  // namespace qvconfig
