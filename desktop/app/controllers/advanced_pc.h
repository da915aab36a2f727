// The Advanced page's controller: the redirection address, folders and sent items.
#pragma once

#include "controllers/page_controller.h"

namespace qvconfig {

class AdvancedPC final : public PageController {
 public:
  using PageController::PageController;

  int load() override;
  int apply() override;
  [[nodiscard]] const char* helpTopic() const override { return "dm_QVConfig20.html"; }

  // The text of the page's first redirection choice: whether sent items are
  // redirected too. Only once start-up has completed.
  void updateSentItemsText();
};

}  // namespace qvconfig
