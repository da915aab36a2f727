// The administrator's user message from the desktop directives, with a check
// box with which the user acknowledges it (it is then not shown again until
// its text changes).
#pragma once

#include <string>

#include "ui/dialog.h"

namespace qvconfig {

class ApplicationController;

inline constexpr int kDirectivesMessageTemplate = 125;
inline constexpr int kIdDirectivesText = 1111;
inline constexpr int kIdDirectivesAcknowledge = 1112;

class DirectivesMessageDialog final : public ui::Dialog {
 public:
  // `message` is narrow text in the ANSI code page.
  DirectivesMessageDialog(ApplicationController& controller, std::string message);
  [[nodiscard]] bool acknowledged() const { return _acknowledged; }

 protected:
  bool onInitDialog() override;
  void onOK() override;

 private:
  ApplicationController& _controller;
  std::string _message;
  bool _acknowledged = false;
};

}  // namespace qvconfig
