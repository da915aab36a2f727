/*
 * Behaviour shared by the settings pages, which reach the program through the bound
 * PageController. With no controller bound, strings come back empty and setModified sets only the
 * page's own flag.
 */
#include "pages/desktop_page.h"

#include "controllers/application_controller.h"
#include "controllers/page_controller.h"
#include "qvlog/Log.h"

namespace qvconfig {

void DesktopPage::setModified(bool on) {
  _modified = on;
  // Clearing the page's flag leaves the program-wide changed state as it was.
  if (on && _controller != nullptr) _controller->application().setSettingsChanged(true);
}

std::u16string DesktopPage::getString(int id) const {
  return _controller != nullptr ? _controller->getString(id) : std::u16string();
}

void DesktopPage::pushValues() {
  if (!isOpen()) return;
  // The flag brackets the update so that the pages' onCommand can tell the program's own control
  // changes from the user's.
  _pushing = true;
  (void)updateData(false);
  _pushing = false;
}

void DesktopPage::logAction(const char* format, int stringId) const {
  const std::string label =
      _controller != nullptr ? _controller->application().getStringAnsi(stringId) : std::string();
  Log(qvlog::kLogInfo, format, label.c_str());
}

}  // namespace qvconfig
