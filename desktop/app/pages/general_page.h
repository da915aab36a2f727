// The General page of the main property sheet: the device PIN, redirection on
// or off and the auto-signature.
#pragma once

#include <cstdint>
#include <string>

#include "pages/desktop_page.h"

namespace qvconfig {

inline constexpr int kGeneralPageTemplate = 109;
inline constexpr int kIdGeneralTitle = 1006;
inline constexpr int kIdPinLabel = 1007;
inline constexpr int kIdPin = 1008;
inline constexpr int kIdRedirectionEnabled = 1009;
inline constexpr int kIdSignatureLabel = 1010;
inline constexpr int kIdSignature = 1011;

class GeneralPage final : public DesktopPage {
 public:
  GeneralPage();

  // 0 and 0xFFFFFFFF mean no PIN (string 2204); above 0xFFFFFF eight
  // upper-case hexadecimal digits, else decimal.
  void showPIN(std::uint32_t pin);
  void setRedirection(bool enabled, bool policyControlled);
  // `text` in the ANSI code page. An empty signature without a PIN becomes
  // the default signature, written to the plug-in at once.
  void setSignature(const std::string& text, bool policyControlled);
  [[nodiscard]] bool isRedirectionEnabled() const { return _redirectionEnabled; }
  // The signature in the ANSI code page.
  [[nodiscard]] std::string getSignature() const;
  // The signature as the page holds it.
  [[nodiscard]] const std::u16string& signature() const { return _signature; }

  [[nodiscard]] const std::u16string& pinText() const { return _pinText; }
  [[nodiscard]] bool noPIN() const { return _noPIN; }

 protected:
  bool onInitDialog() override;
  void onCommand(int id, ui::UINT code) override;
  bool onKillActive() override;
  void doDataExchange(ui::DataExchange& dx) override;

 private:
  void enableControls();

  std::u16string _pinText;
  bool _redirectionEnabled = false;
  bool _deviceControlled = false;
  std::u16string _signature;
  bool _signaturePolicy = false;
  bool _noPIN = false;
};

}  // namespace qvconfig
