// The About box: the program's title and version text.
#pragma once

#include "ui/dialog.h"

namespace qvconfig {

class ApplicationController;

inline constexpr int kAboutTemplate = 113;
inline constexpr int kIdAboutIcon = 101;
inline constexpr int kIdAboutTitle = 1046;
inline constexpr int kIdAboutVersion = 1047;
inline constexpr int kIdAboutLine1 = 1048;
inline constexpr int kIdAboutLine2 = 1049;
inline constexpr int kIdAboutLine3 = 1050;

class AboutDialog final : public ui::Dialog {
 public:
  explicit AboutDialog(ApplicationController& controller);
  // Runs the box modally over the main dialog.
  static void show(ApplicationController& controller);

 protected:
  bool onInitDialog() override;

 private:
  ApplicationController& _controller;
};

}  // namespace qvconfig
