// The Security page's controller: the key state, the key-expiry notification
// and the manual key generation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "controllers/page_controller.h"
#include "dialogs/key_generation_dialog.h"

namespace qvconfig {

class SecurityPage;

class SecurityPC final : public PageController {
 public:
  // Fills `material` (kKeyMaterialBytes) with fresh key material, normally
  // through the key-generation dialog; false when the user cancelled.
  using KeyGenerator = std::function<bool(std::uint8_t* material, std::size_t size)>;

  using PageController::PageController;
  ~SecurityPC() override;

  int load() override;
  int apply() override;
  [[nodiscard]] const char* helpTopic() const override { return "dm_QVConfig16.html"; }

  // The page's key button: asks for and makes new key material; true when
  // there is some to apply.
  bool generateKey();
  void setKeyGenerator(KeyGenerator generator) { _keyGenerator = std::move(generator); }

  [[nodiscard]] int keyState() const { return _keyState; }
  [[nodiscard]] bool holdsNewKey() const { return _newKeyMaterial; }

  // The key-generation directive: the page offers its key controls only when set.
  void setKeyGenerationPermitted(bool on);
  [[nodiscard]] bool keyGenerationPermitted() const { return _keyGenerationPermitted; }

 private:
  [[nodiscard]] SecurityPage* securityPage() const;
  void wipeKeyMaterial();

  bool _keyGenerationPermitted = false;
  int _keyState = 0;
  bool _newKeyMaterial = false;
  std::uint8_t _keyMaterial[kKeyMaterialBytes] = {};
  KeyGenerator _keyGenerator;
};

}  // namespace qvconfig
