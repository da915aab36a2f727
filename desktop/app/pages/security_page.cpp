#include "pages/security_page.h"

namespace qvconfig {

SecurityPage::SecurityPage() : DesktopPage(ui::DialogTemplate(kSecurityPageTemplate, u"")) {}

}  // namespace qvconfig
