// The Security page's controller: the key state and key-expiry notification.
#pragma once

#include "controllers/page_controller.h"

namespace qvconfig {

class SecurityPC final : public PageController {
 public:
  using PageController::PageController;

  int load() override;
  int apply() override;
  [[nodiscard]] const char* helpTopic() const override { return "dm_QVConfig16.html"; }

  // The key-generation directive: the page offers its key controls only when set.
  void setKeyGenerationPermitted(bool on) { _keyGenerationPermitted = on; }
  [[nodiscard]] bool keyGenerationPermitted() const { return _keyGenerationPermitted; }

 private:
  bool _keyGenerationPermitted = false;
};

}  // namespace qvconfig
