// The Security page of the main property sheet.
#pragma once

#include "pages/desktop_page.h"

namespace qvconfig {

inline constexpr int kSecurityPageTemplate = 111;

class SecurityPage final : public DesktopPage {
 public:
  SecurityPage();
};

}  // namespace qvconfig
