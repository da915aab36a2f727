// The Filters page's controller: the filter-set blob of slots 18 and 19.
#pragma once

#include <cstdint>

#include "controllers/page_controller.h"

namespace qvconfig {

class FiltersPage;

class FiltersPC final : public PageController {
 public:
  using PageController::PageController;

  // getFilters (slot 18) into the page's rule list; the slot's result.
  int load() override;
  // The page's rules as one blob through setFilters (slot 19), when changed.
  int apply() override;
  [[nodiscard]] const char* helpTopic() const override { return "dm_QVConfig8.html"; }

  // setFilters (slot 19); also the blob consumer of the apply.
  int setFilters(const std::uint8_t* blob, int length);

 private:
  [[nodiscard]] FiltersPage* filtersPage() const;
};

}  // namespace qvconfig
