/*
 * Runs the masked password prompt. ask clears any earlier entry, runs the modal loop, hands the
 * captured text to the caller and wipes the dialog's own copy. onOK captures the field's text,
 * while onCancel wipes it so that ask reports false.
 */
#include "dialogs/password_dialog.h"

#include "controllers/application_controller.h"
#include "qvconfig/secure_bytes.h"

namespace qvconfig {

PasswordDialog::PasswordDialog(ApplicationController& controller)
    : ui::Dialog(
          ui::DialogTemplate(kPasswordTemplate, u"", 300, 140)
              .add(ui::ControlKind::Static, kIdPasswordPrompt)
              .add(ui::ControlKind::Static, kIdPasswordLabel)
              .add(ui::ControlKind::Edit, kIdPasswordField, u"", ui::Style::Password)
              .add(ui::ControlKind::Button, ui::IDOK, u"", ui::Style::DefaultButton | ui::Style::Disabled)
              .add(ui::ControlKind::Button, ui::IDCANCEL)),
      _controller(controller) {}

PasswordDialog::~PasswordDialog() { wipe(); }

void PasswordDialog::wipe() {
  // The characters are overwritten in place before clear empties the string, so the buffer does
  // not keep the old password.
  secureWipe(_password.data(), _password.size() * sizeof(char16_t));
  _password.clear();
}

bool PasswordDialog::ask(win::HWND owner, std::u16string& password) {
  wipe();
  (void)runModal(owner);
  password = _password;
  wipe();
  // An empty result covers Cancel and a loop that ended without OK. OK cannot be pressed with an
  // empty field.
  return !password.empty();
}

bool PasswordDialog::onInitDialog() {
  setCaption(_controller.getString(2000));
  setItemText(ui::IDOK, _controller.getString(1000));
  setItemText(ui::IDCANCEL, _controller.getString(1001));
  setItemText(kIdPasswordLabel, _controller.getString(4102));
  const int attempts = static_cast<int>(_controller.deviceCapabilities().passwordAttemptCount());
  // One remaining attempt uses its own string. Any other count is formatted in, e.g. 3 gives
  // formatString(4100, 3).
  setItemText(kIdPasswordPrompt,
              attempts == 1 ? _controller.getString(4103) : _controller.formatString(4100, attempts));
  edit(kIdPasswordField).setLimit(kPasswordMaxLength);
  enableItem(ui::IDOK, false);
  setFocus(kIdPasswordField);
  return false;
}

void PasswordDialog::onCommand(int id, ui::UINT code) {
  if (id == kIdPasswordField && code == ui::EN_CHANGE) {
    enableItem(ui::IDOK, !itemText(kIdPasswordField).empty());
    return;
  }
  ui::Dialog::onCommand(id, code);
}

void PasswordDialog::onOK() {
  _password = itemText(kIdPasswordField);
  Log(qvlog::kLogDetail, "LM_5037\tUser entered a password and pressed ok");
  endDialog(ui::IDOK);
}

void PasswordDialog::onCancel() {
  Log(qvlog::kLogDetail, "LM_5038\tUser canceled the password dialog");
  wipe();
  endDialog(ui::IDCANCEL);
}

}  // namespace qvconfig
