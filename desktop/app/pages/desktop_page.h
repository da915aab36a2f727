// The base of the four settings pages: a property page bound to its page
// controller, with the modified flag that apply and close look at.
#pragma once

#include "ui/dialog.h"

namespace qvconfig {

class PageController;

class DesktopPage : public ui::PropertyPage {
 public:
  explicit DesktopPage(ui::DialogTemplate dialogTemplate) : ui::PropertyPage(std::move(dialogTemplate)) {}

  void bind(PageController& controller) { _controller = &controller; }
  [[nodiscard]] PageController* controller() const { return _controller; }

  [[nodiscard]] bool isModified() const { return _modified; }
  // A change by the user also marks the program's settings changed, which
  // enables Refresh and Apply.
  void setModified(bool on);

 private:
  PageController* _controller = nullptr;
  bool _modified = false;
};

}  // namespace qvconfig
