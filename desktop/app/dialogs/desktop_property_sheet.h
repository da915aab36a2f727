// The main dialog's property sheet: the General, Filters, Security and
// Advanced pages, in that order, each bound to its page controller.
#pragma once

#include "pages/advanced_page.h"
#include "pages/filters_page.h"
#include "pages/general_page.h"
#include "pages/security_page.h"
#include "ui/dialog.h"

namespace qvconfig {

class ApplicationController;

class DesktopPropertySheet final : public ui::PropertySheet {
 public:
  explicit DesktopPropertySheet(ApplicationController& controller);

  [[nodiscard]] GeneralPage& generalPage() { return _general; }
  [[nodiscard]] FiltersPage& filtersPage() { return _filters; }
  [[nodiscard]] SecurityPage& securityPage() { return _security; }
  [[nodiscard]] AdvancedPage& advancedPage() { return _advanced; }

 private:
  GeneralPage _general;
  FiltersPage _filters;
  SecurityPage _security;
  AdvancedPage _advanced;
};

}  // namespace qvconfig
