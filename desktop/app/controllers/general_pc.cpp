#include "controllers/general_pc.h"

#include "pages/desktop_page.h"

namespace qvconfig {

int GeneralPC::load() { return 0; }

int GeneralPC::apply() {
  if (!isModified()) return 0;
  page()->setModified(false);
  return 0;
}

}  // namespace qvconfig
