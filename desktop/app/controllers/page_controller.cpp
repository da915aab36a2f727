/*
 * Holds the defaults the page controllers share. Strings and the server table come from the
 * ApplicationController, and the modified state lives on the bound page, so a controller with no
 * page reports unmodified.
 */
#include "controllers/page_controller.h"

#include "controllers/application_controller.h"
#include "pages/desktop_page.h"

namespace qvconfig {

std::u16string PageController::getString(int id) { return _application.getString(id); }

bool PageController::isModified() const { return _page != nullptr && _page->isModified(); }

void PageController::applyStored() {
  if (_page != nullptr) _page->setModified(false);
}

// Binds both ways: the page keeps this controller, and this controller keeps the page.
void PageController::bindPage(DesktopPage& page) {
  _page = &page;
  page.bind(*this);
}

std::u16string PageController::applyFailureText() { return getString(2105); }

const kvn::ServerCallTable& PageController::server() const { return _application.serverTable(); }

int PageController::setAutoSignature(const char* text) const {
  return _application.callSlot(server().setAutoSignature, "setAutoSignature", text);
}

}  // namespace qvconfig
