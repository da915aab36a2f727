#include "controllers/filters_pc.h"

#include "controllers/application_controller.h"
#include "controllers/server_callbacks.h"
#include "dialogs/filter_properties_dialog.h"
#include "pages/filters_page.h"

namespace qvconfig {
namespace {

int sendBlob(void* controller, const std::uint8_t* blob, int length) {
  return static_cast<FiltersPC*>(controller)->setFilters(blob, length);
}

}  // namespace

FiltersPage* FiltersPC::filtersPage() const { return static_cast<FiltersPage*>(page()); }

int FiltersPC::load() {
  FiltersPage* filters = filtersPage();
  if (filters == nullptr) return -1;
  const int result = application().callSlot(server().getFilters, "getFilters", &filtersBlobCallback,
                                            static_cast<void*>(filters));
  if (result != 0) filters->setLoaded(false);
  filters->updateButtons();
  return result;
}

int FiltersPC::apply() {
  FiltersPage* filters = filtersPage();
  _tooLargeLength = 0;
  if (filters == nullptr || (!filters->loaded() && !isModified())) return 0;
  const int result = buildFilterBlob(&FiltersPage::enumerateRules, filters, &sendBlob, this);
  filters->updateButtons();
  return result;
}

void FiltersPC::applyStored() {
  // A changed list was sent and is now the one the mail server holds: later
  // applies send it. A list that never loaded and was not changed was not
  // sent, and still must not be.
  if (filtersPage() != nullptr && isModified()) filtersPage()->setLoaded(true);
  PageController::applyStored();
}

std::u16string FiltersPC::applyFailureText() {
  if (_tooLargeLength == 0) return PageController::applyFailureText();
  const int storable = kvn::kNotesFilterSetCapacity - 1;
  return application().formatString(2328, _tooLargeLength, _tooLargeLength - storable);
}

int FiltersPC::setFilters(const std::uint8_t* blob, int length) {
  const int result = application().callSlot(server().setFilters, "setFilters", blob, length);
  // The answer names no size: only a set over the size the Notes plug-in
  // stores is called too large, so that the excess told is the real one.
  _tooLargeLength = result == kvn::kFilterSetTooLarge && length >= kvn::kNotesFilterSetCapacity ? length : 0;
  return result;
}

bool FiltersPC::editFilter(FilterRule& rule, bool isNew) {
  ApplicationController& app = application();
  FilterPropertiesDialog dialog(app, rule, isNew, server().pickFilterAddressesFirst,
                                server().pickFilterAddressesSecond);
  return dialog.runModal(app.mainWindow()) == ui::IDOK;
}

}  // namespace qvconfig
