#include "controllers/filters_pc.h"

#include "controllers/application_controller.h"
#include "controllers/server_callbacks.h"
#include "pages/filters_page.h"

namespace qvconfig {
namespace {

int sendBlob(void* controller, const std::uint8_t* blob, int length) {
  return static_cast<FiltersPC*>(controller)->setFilters(blob, length);
}

}  // namespace

FiltersPage* FiltersPC::filtersPage() const { return static_cast<FiltersPage*>(page()); }

int FiltersPC::load() {
  if (filtersPage() == nullptr) return -1;
  return application().callSlot(server().getFilters, "getFilters", &filtersBlobCallback,
                                static_cast<void*>(filtersPage()));
}

int FiltersPC::apply() {
  if (!isModified()) return 0;
  int result = buildFilterBlob(&FiltersPage::enumerateRules, filtersPage(), &sendBlob, this);
  if (result == 0) page()->setModified(false);
  return result;
}

int FiltersPC::setFilters(const std::uint8_t* blob, int length) {
  return application().callSlot(server().setFilters, "setFilters", blob, length);
}

}  // namespace qvconfig
