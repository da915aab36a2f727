/*
 * Builds the main property sheet without buttons of its own. Each page controller is bound to its
 * page before the page is added, and the pages are added in the order General, Filters, Security,
 * Advanced.
 */
#include "dialogs/desktop_property_sheet.h"

#include "controllers/application_controller.h"

namespace qvconfig {

DesktopPropertySheet::DesktopPropertySheet(ApplicationController& controller)
    : ui::PropertySheet(u"", ui::PropertySheet::Buttons::None) {
  controller.generalPC().bindPage(_general);
  controller.filtersPC().bindPage(_filters);
  controller.securityPC().bindPage(_security);
  controller.advancedPC().bindPage(_advanced);
  // addPage cuts each title to the sheet's 31 characters.
  addPage(_general, controller.getString(2200));
  addPage(_filters, controller.getString(2300));
  addPage(_security, controller.getString(2400));
  addPage(_advanced, controller.getString(2500));
}

}  // namespace qvconfig
