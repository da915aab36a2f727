#include "controllers/security_pc.h"

#include "pages/desktop_page.h"

namespace qvconfig {

int SecurityPC::load() { return 0; }

int SecurityPC::apply() {
  if (!isModified()) return 0;
  page()->setModified(false);
  return 0;
}

}  // namespace qvconfig
