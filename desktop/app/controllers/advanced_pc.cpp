#include "controllers/advanced_pc.h"

#include "controllers/application_controller.h"
#include "pages/advanced_page.h"

namespace qvconfig {

int AdvancedPC::load() { return 0; }

int AdvancedPC::apply() {
  if (!isModified()) return 0;
  page()->setModified(false);
  return 0;
}

void AdvancedPC::updateSentItemsText() {
  ApplicationController& app = application();
  if (!app.startCompleted() || page() == nullptr) return;
  const bool both = app.sentItemsRedirectionSupported() &&
                    app.callBoolSlot(server().getSyncSentItemsCapable, "getSyncSentItemsCapable");
  static_cast<AdvancedPage*>(page())->setSentItemsText(getString(both ? 2510 : 2509));
}

}  // namespace qvconfig
