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

  // Reads the page from the server. New key material is wiped; a key it made
  // that the mail server never stored is dropped from the key store too.
  int load() override;
  // Hands new key material to the key store and sends the page's values. The
  // material and the page's changes are kept until applyStored.
  int apply() override;
  // The mail server has stored the apply: the key material is wiped and the
  // page's changes are done.
  void applyStored() override;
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
  // The key store was given a key from the material that the mail server
  // has not stored yet.
  bool _keyUnstored = false;
  // The choice the page was filled with (or last stored).
  bool _loadedAutoGeneration = false;
  std::uint8_t _keyMaterial[kKeyMaterialBytes] = {};
  KeyGenerator _keyGenerator;
};

}  // namespace qvconfig
