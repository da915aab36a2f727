/*
 * Controls the Advanced page. load() reads the override address, falling back to the user's own
 * address, and then the inbox-only and save-in-sent-items settings from the server slots; it fills
 * the page and records what it showed through keepShownValues(). apply() sends only the settings
 * that differ from those recorded values, and with inbox-only redirection it then writes the
 * folder selection silently. applyStored() makes the page's current values the new baseline.
 * apply() also sets the flag that applyFailureText() reads to choose its text.
 */
#include "controllers/advanced_pc.h"

#include "controllers/application_controller.h"
#include "controllers/server_callbacks.h"
#include "dialogs/select_folders_dialog.h"
#include "pages/advanced_page.h"
#include "pages/ansi_text.h"

namespace qvconfig {

AdvancedPage* AdvancedPC::advancedPage() const { return static_cast<AdvancedPage*>(page()); }

namespace {

// The override address the page stands for: empty when it is off.
std::string overrideAddress(const AdvancedPage& page) {
  // Off gives an empty string. Turning the override off after an address was loaded therefore
  // compares as a change, and apply sends the empty address.
  return page.overrideOn() ? page.getAddress() : std::string();
}

}  // namespace

void AdvancedPC::keepShownValues() {
  const AdvancedPage* advanced = advancedPage();
  // Without a page the previously recorded values stay as they were.
  if (advanced == nullptr) return;
  _loadedOverride = overrideAddress(*advanced);
  // The code treats choice 0 as inbox-only redirection.
  _loadedInboxOnly = advanced->redirectChoice() == 0;
  _loadedSave = !advanced->doNotSave();
}

bool AdvancedPC::overrideSupported() const {
  // One slot alone is not enough: load reads the address through one of them and apply writes it
  // through the other.
  return server().getOverrideAddress != nullptr && server().setOverrideAddress != nullptr;
}

bool AdvancedPC::sentItemsSupported() {
  ApplicationController& app = application();
  return app.sentItemsRedirectionSupported() &&
         app.callBoolSlot(server().getSyncSentItemsCapable, "getSyncSentItemsCapable");
}

int AdvancedPC::fetchOwnAddress(std::u16string& address) const {
  // Without a session-begin slot no address is asked for. A missing address slot, a nonzero result
  // or nothing delivered all give -1.
  if (server().sessionBegin == nullptr) return -1;
  DeliveredAddress own;
  const int result =
      application().callSlot(server().getEmailAddress, "getEmailAddress", &addressTextCallback, &own);
  if (result != 0 || !own.delivered) return -1;
  address = std::move(own.text);
  return 0;
}

// Example: with the override supported and "a@x" delivered, the page gets it with (true, true). If
// the override is supported but the delivered text is empty, the own address is shown with (false,
// true). If it is unsupported, the own address is shown with (false, false).
int AdvancedPC::loadAddress() {
  const bool supported = overrideSupported();
  if (supported) {
    DeliveredAddress delivered;
    const int result = server().getOverrideAddress(&addressTextCallback, &delivered);
    // A failed override read returns -1 at once; the own address is not tried.
    if (result != 0 || !delivered.delivered) return -1;
    if (!delivered.text.empty()) {
      advancedPage()->setAddress(std::move(delivered.text), true, true);
      return 0;
    }
  }
  std::u16string own;
  if (fetchOwnAddress(own) != 0) return -1;
  advancedPage()->setAddress(std::move(own), false, supported);
  return 0;
}

int AdvancedPC::load() {
  AdvancedPage* advanced = advancedPage();
  if (advanced == nullptr) return -1;
  if (loadAddress() != 0) return -1;
  advanced->refreshAddress();

  ApplicationController& app = application();
  bool inboxOnly = false;
  bool save = false;
  bool policyControlled = false;
  const int inboxResult = app.callSlot(server().getRedirectInboxOnly, "getRedirectInboxOnly", &inboxOnly);
  const int saveResult =
      app.callSlot(server().getSaveInSentItems, "getSaveInSentItems", &save, &policyControlled);
  // The two results are added: both failing with -1 returns -2. The page is left untouched unless
  // the sum is zero.
  if (inboxResult + saveResult != 0) return inboxResult + saveResult;
  advanced->setInboxOnly(inboxOnly);
  advanced->setSaveInSent(save, policyControlled);
  // This runs after the page is filled, so the recorded values are exactly what the page shows.
  keepShownValues();
  (void)applyInboxOnly(&inboxOnly);
  return 0;
}

int AdvancedPC::apply() {
  // Cleared first so that the failure text from an earlier apply does not carry over.
  _addressShownWithLoss = false;
  AdvancedPage* advanced = advancedPage();
  if (advanced == nullptr || !isModified()) return 0;
  // An open page must first take its controls' data; if that fails, nothing is sent.
  if (advanced->isOpen() && !advanced->updateData(true)) return -1;
  ApplicationController& app = application();
  // Only what the user changed goes to the mail server: a value shown since
  // the last refresh may be out of date (another desktop may have stored a
  // newer one), and sent back unchanged it would undo that.
  if (const std::string address = overrideAddress(*advanced);
      overrideSupported() && address != _loadedOverride) {
    const int result = server().setOverrideAddress(address.c_str());
    // Recorded before the result is checked, so applyFailureText can name the field after this
    // apply returns its error.
    _addressShownWithLoss = result == kvn::kTextNotReadWhole;
    if (result != 0) return result;
  }
  const bool inboxOnly = advanced->redirectChoice() == 0;
  if (inboxOnly != _loadedInboxOnly) {
    const int result = app.callSlot(server().setRedirectInboxOnly, "setRedirectInboxOnly", inboxOnly);
    if (result != 0) return result;
  }
  if (const bool save = !advanced->doNotSave(); save != _loadedSave) {
    const int result = app.callSlot(server().setSaveInSentItems, "setSaveInSentItems", save);
    if (result != 0) return result;
  }
  // The folder states belong to the settings being applied: a failed write is a failed apply.
  return applyInboxOnly(&inboxOnly) ? 0 : -1;
}

void AdvancedPC::takeTypedText() {
  if (AdvancedPage* advanced = advancedPage(); advanced != nullptr) advanced->checkTypedAddress();
}

// After the settings are stored, the shown values become the baseline, so the next apply does not
// resend them.
void AdvancedPC::applyStored() {
  keepShownValues();
  PageController::applyStored();
}

std::u16string AdvancedPC::applyFailureText() {
  if (!_addressShownWithLoss) return PageController::applyFailureText();
  return withFieldName(getString(kTextShownWithLoss), fieldName(getString(2502)));
}

bool AdvancedPC::applyInboxOnly(const bool* inboxOnly) {
  // A null pointer or no inbox-only redirection means there is nothing to write, which counts as
  // success.
  if (inboxOnly == nullptr || !*inboxOnly) return true;
  const kvn::ServerCallTable& table = server();
  // Missing folder slots count as a failed write.
  if (table.enumerateFolders == nullptr || table.setFolderSelected == nullptr) return false;
  return SelectFoldersDialog::runSilent(application(), sentItemsSupported(), table.enumerateFolders,
                                        table.setFolderSelected);
}

bool AdvancedPC::selectFolders() {
  ApplicationController& app = application();
  const kvn::ServerCallTable& table = server();
  if (table.enumerateFolders == nullptr || table.setFolderSelected == nullptr) return false;
  // A missing slot gives -1, and that value is handed to the dialog.
  const int redirectFromSent =
      app.callSlot(table.getServerStatusRedirectFromSentItems, "getServerStatusRedirectFromSentItems");
  return SelectFoldersDialog::show(app, sentItemsSupported(), redirectFromSent, table.enumerateFolders,
                                   table.setFolderSelected);
}

bool AdvancedPC::showServerSettingsDialog() {
  ApplicationController& app = application();
  const std::u16string notice = getString(3200);
  return app.callSlot(server().showSettingsDialog, "showSettingsDialog", app.mainWindow(), notice.c_str()) ==
         kvn::kSettingsChanged;
}

void AdvancedPC::updateSentItemsText() {
  ApplicationController& app = application();
  // Before start-up completes, or without a page, the text is left as it is.
  if (!app.startCompleted() || page() == nullptr) return;
  advancedPage()->setSentItemsText(getString(sentItemsSupported() ? 2510 : 2509));
}

}  // namespace qvconfig
