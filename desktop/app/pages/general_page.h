// The General page of the main property sheet.
#pragma once

#include "pages/desktop_page.h"

namespace qvconfig {

inline constexpr int kGeneralPageTemplate = 109;

class GeneralPage final : public DesktopPage {
 public:
  GeneralPage();
};

}  // namespace qvconfig
