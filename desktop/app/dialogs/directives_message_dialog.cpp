/*
 * Shows the directives message read-only with an acknowledge box and OK; onOK records the box's
 * state, which acknowledged() reports after the modal run.
 */
#include "dialogs/directives_message_dialog.h"

#include "controllers/application_controller.h"
#include "kvn/text_convert.h"

namespace qvconfig {

DirectivesMessageDialog::DirectivesMessageDialog(ApplicationController& controller, std::string message)
    : ui::Dialog(
          ui::DialogTemplate(kDirectivesMessageTemplate, u"")
              .add(ui::ControlKind::Edit, kIdDirectivesText, u"", ui::Style::MultiLine | ui::Style::ReadOnly)
              .add(ui::ControlKind::CheckBox, kIdDirectivesAcknowledge)
              .add(ui::ControlKind::Button, ui::IDOK, u"", ui::Style::DefaultButton)),
      _controller(controller),
      _message(std::move(message)) {}

bool DirectivesMessageDialog::onInitDialog() {
  setCaption(_controller.getString(2000));
  std::u16string text;
  // A failed conversion from the ANSI code page shows an empty text.
  if (!kvn::multiByteToWide(_message.c_str(), static_cast<int>(_message.size()), text, 0)) text.clear();
  setItemText(kIdDirectivesText, text);
  setItemText(kIdDirectivesAcknowledge, _controller.getString(2670));
  setItemText(ui::IDOK, _controller.getString(1000));
  // Without permit-run the message is shown at every start: it cannot be acknowledged.
  enableItem(kIdDirectivesAcknowledge, _controller.permitRun());
  return true;
}

void DirectivesMessageDialog::onOK() {
  // Read before endDialog ends the dialog. Only this path sets _acknowledged, so any other way out
  // leaves it false.
  _acknowledged = isItemChecked(kIdDirectivesAcknowledge);
  endDialog(ui::IDOK);
}

}  // namespace qvconfig
