#include "pages/desktop_page.h"

#include "controllers/application_controller.h"
#include "controllers/page_controller.h"

namespace qvconfig {

void DesktopPage::setModified(bool on) {
  _modified = on;
  if (on && _controller != nullptr) _controller->application().setSettingsChanged(true);
}

}  // namespace qvconfig
