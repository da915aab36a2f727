// The base of the four settings pages: a property page bound to its page
// controller, with the modified flag that apply and close look at.
#pragma once

#include <string>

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
  [[nodiscard]] std::u16string getString(int id) const;

  // Moves the page's values into its controls (when the page window exists).
  // The controls' change notifications meanwhile are the program's own, not
  // the user's.
  void pushValues();

 protected:
  // Values are read only when the settings are applied: leaving a page
  // reads nothing.
  bool onKillActive() override { return true; }
  [[nodiscard]] bool pushing() const { return _pushing; }
  // Logs a user action on the page at the info level with the text of `stringId`.
  void logAction(const char* format, int stringId) const;

 private:
  PageController* _controller = nullptr;
  bool _modified = false;
  bool _pushing = false;
};

}  // namespace qvconfig
