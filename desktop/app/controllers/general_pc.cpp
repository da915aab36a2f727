/*
 * Loads the redirection switch and the auto-signature through the server slots, keeps the values
 * as loaded, and on apply sends only those that differ from them. A successful store makes the
 * page's current values the new baseline. The failure texts name the signature field, either when
 * its stored text was shown with loss or when the ANSI code page cannot hold it.
 */
#include "controllers/general_pc.h"

#include "controllers/application_controller.h"
#include "controllers/server_callbacks.h"
#include "pages/ansi_text.h"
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
  // A failed redirection read returns before the signature slot is called, so the page and
  // `_loadedSignature` keep their earlier signature.
  if (result != 0) return result;
  general->setRedirection(enabled, policyControlled);
  // The baseline is read back from the page, not from `enabled`, so apply compares like with like.
  _loadedRedirection = general->isRedirectionEnabled();

  _signatureText.clear();
  bool signaturePolicy = false;
  result = app.callSlot(server().getAutoSignature, "getAutoSignature", &signatureTextCallback,
                        static_cast<void*>(&app.mailServerCallbacks()), &signaturePolicy);
  if (result != 0) return result;
  general->setSignature(_signatureText, signaturePolicy);
  _loadedSignature = general->getSignature();
  return 0;
}

int GeneralPC::apply() {
  // Reset on every apply, so a loss reported by an earlier send is not told again.
  _signatureShownWithLoss = false;
  GeneralPage* general = generalPage();
  if (general == nullptr || !isModified()) return 0;
  // A page whose controls refuse their values stops the apply with -1 before any slot is called.
  if (general->isOpen() && !general->updateData(true)) return -1;
  // Only what the user changed goes to the mail server: a value shown since
  // the last refresh may be out of date (another desktop may have stored a
  // newer one), and sent back unchanged it would undo that.
  const bool redirection = general->isRedirectionEnabled();
  if (redirection != _loadedRedirection) {
    const int result =
        application().callSlot(server().setRedirectionEnabled, "setRedirectionEnabled", redirection);
    if (result != 0) return result;
  }
  const std::string signature = general->getSignature();
  if (signature == _loadedSignature) return 0;
  const int result = setAutoSignature(signature.c_str());
  // When the redirection was sent and succeeded, this flag still reflects only the signature's
  // result.
  _signatureShownWithLoss = result == kvn::kTextNotReadWhole;
  return result;
}

std::u16string GeneralPC::applyFailureText() {
  if (!_signatureShownWithLoss) return PageController::applyFailureText();
  return withFieldName(getString(kTextShownWithLoss), fieldName(getString(2207)));
}

std::u16string GeneralPC::unheldTextRefusal() {
  GeneralPage* general = generalPage();
  // A page whose controls do not give their values fails its own apply.
  if (general == nullptr || (general->isOpen() && !general->updateData(true))) return {};
  // A signature the ANSI code page holds gives no refusal text.
  if (heldByAnsiCodePage(general->signature())) return {};
  return withFieldName(getString(kTextNotHeld), fieldName(getString(2207)));
}

void GeneralPC::applyStored() {
  if (const GeneralPage* general = generalPage(); general != nullptr) {
    // The stored values become the baseline, so the next apply sends only later changes.
    _loadedRedirection = general->isRedirectionEnabled();
    _loadedSignature = general->getSignature();
  }
  PageController::applyStored();
}

}  // namespace qvconfig
