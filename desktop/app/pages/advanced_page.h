// The Advanced page of the main property sheet.
#pragma once

#include <string>

#include "pages/desktop_page.h"

namespace qvconfig {

inline constexpr int kAdvancedPageTemplate = 112;
inline constexpr int kIdInboxOnly = 1041;
inline constexpr int kIdSelectedFolders = 1042;

class AdvancedPage final : public DesktopPage {
 public:
  AdvancedPage();

  // The text of the inbox-only choice (whether sent items go along).
  void setSentItemsText(std::u16string text);
  [[nodiscard]] const std::u16string& sentItemsText() const { return _sentItemsText; }

 protected:
  bool onInitDialog() override;

 private:
  std::u16string _sentItemsText;
};

}  // namespace qvconfig
