#include "pages/general_page.h"

namespace qvconfig {

GeneralPage::GeneralPage() : DesktopPage(ui::DialogTemplate(kGeneralPageTemplate, u"")) {}

}  // namespace qvconfig
