#include "pages/advanced_page.h"

namespace qvconfig {

AdvancedPage::AdvancedPage()
    : DesktopPage(ui::DialogTemplate(kAdvancedPageTemplate, u"")
                      .add(ui::ControlKind::RadioButton, kIdInboxOnly, u"", ui::Style::Group)
                      .add(ui::ControlKind::RadioButton, kIdSelectedFolders, u"")) {}

bool AdvancedPage::onInitDialog() {
  setItemText(kIdInboxOnly, _sentItemsText);
  return true;
}

void AdvancedPage::setSentItemsText(std::u16string text) {
  _sentItemsText = std::move(text);
  if (isOpen()) setItemText(kIdInboxOnly, _sentItemsText);
}

}  // namespace qvconfig
