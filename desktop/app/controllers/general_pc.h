// The General page's controller: redirection and the signature.
#pragma once

#include <string>

#include "controllers/page_controller.h"

namespace qvconfig {

class GeneralPage;

class GeneralPC final : public PageController {
 public:
  using PageController::PageController;

  int load() override;
  int apply() override;
  void applyStored() override;
  [[nodiscard]] std::u16string unheldTextRefusal() override;
  // A signature the plug-in refused because it keeps a '?' shown for
  // characters of the stored one names the field.
  [[nodiscard]] std::u16string applyFailureText() override;
  [[nodiscard]] const char* helpTopic() const override { return "dm_QVConfig4.html"; }

  // Where the signature callback of slot 26 delivers the text.
  void setSignatureText(std::string text) { _signatureText = std::move(text); }
  [[nodiscard]] const std::string& signatureText() const { return _signatureText; }

 private:
  [[nodiscard]] GeneralPage* generalPage() const;
  std::string _signatureText;
  // The values the page was filled with (or last stored): an apply sends
  // only what differs from them.
  bool _loadedRedirection = false;
  std::string _loadedSignature;
  // The last apply's signature was refused as one that keeps a '?' shown for
  // characters the ANSI code page lacks.
  bool _signatureShownWithLoss = false;
};

}  // namespace qvconfig
