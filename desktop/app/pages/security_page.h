// The Security page of the main property sheet: automatic or manual key
// generation, the key status and the button that generates a key now.
#pragma once

#include "pages/desktop_page.h"

namespace qvconfig {

inline constexpr int kSecurityPageTemplate = 111;
inline constexpr int kIdSecurityTitle = 1025;
inline constexpr int kIdAutoKeys = 1026;
inline constexpr int kIdManualKeys = 1027;
inline constexpr int kIdKeyStatusLabel = 1028;
inline constexpr int kIdKeyStatus = 1029;
inline constexpr int kIdGenerateKey = 1030;

class SecurityPage final : public DesktopPage {
 public:
  SecurityPage();

  void setAutoGeneration(bool automatic);
  // The status text: empty when automatic, else by the key state.
  void setKeyStatus(bool automatic, int keyState);
  // The key-generation directive permit.
  void enableKeyControls(bool permitted);
  [[nodiscard]] bool isAutoGenerationChosen() const;

 protected:
  bool onInitDialog() override;
  void onCommand(int id, ui::UINT code) override;

 private:
  [[nodiscard]] int keyState() const;
  bool _automatic = false;
};

}  // namespace qvconfig
