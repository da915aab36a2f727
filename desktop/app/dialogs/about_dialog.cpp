/*
 * Shows the About box modally. show builds the dialog on the stack and runs it over the
 * controller's main window, ignoring the result. onInitDialog then fills the caption, icon, title,
 * version line, three further lines and the OK button from the controller's string table, so the
 * template itself carries no text.
 */
#include "dialogs/about_dialog.h"

#include "controllers/application_controller.h"
#include "startup/version_text.h"
#include "win/module.h"

namespace qvconfig {

AboutDialog::AboutDialog(ApplicationController& controller)
    : ui::Dialog(ui::DialogTemplate(kAboutTemplate, u"")
                     .add(ui::ControlKind::Picture, kIdAboutIcon)
                     .add(ui::ControlKind::Static, kIdAboutTitle)
                     .add(ui::ControlKind::Static, kIdAboutVersion)
                     .add(ui::ControlKind::Static, kIdAboutLine1)
                     .add(ui::ControlKind::Static, kIdAboutLine2)
                     .add(ui::ControlKind::Static, kIdAboutLine3)
                     .add(ui::ControlKind::Button, ui::IDOK, u"", ui::Style::DefaultButton)),
      _controller(controller) {}

void AboutDialog::show(ApplicationController& controller) {
  AboutDialog dialog(controller);
  (void)dialog.runModal(controller.mainWindow());
}

bool AboutDialog::onInitDialog() {
  setCaption(_controller.getString(2600));
  picture(kIdAboutIcon).setImage(101);
  setItemText(kIdAboutTitle, _controller.getString(2000));
  // The version line combines the path from win::ModulePath(nullptr) with two string-table texts.
  setItemText(kIdAboutVersion, buildVersionText(win::ModulePath(nullptr), _controller.getString(2602),
                                                _controller.getString(2603)));
  setItemText(kIdAboutLine1, _controller.getString(2604));
  setItemText(kIdAboutLine2, _controller.getString(2605));
  setItemText(kIdAboutLine3, _controller.getString(2607));
  setItemText(ui::IDOK, _controller.getString(1000));
  return true;
}

}  // namespace qvconfig
