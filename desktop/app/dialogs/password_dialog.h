// Asks for the handheld's device password when the device reports that it
// is locked. The text field masks its input; OK is enabled only while the
// field holds text.
#pragma once

#include <string>

#include "ui/dialog.h"

namespace qvconfig {

class ApplicationController;

inline constexpr int kPasswordTemplate = 133;
inline constexpr int kIdPasswordPrompt = 1113;
inline constexpr int kIdPasswordLabel = 1115;
inline constexpr int kIdPasswordField = 1112;
inline constexpr int kPasswordMaxLength = 256;

class PasswordDialog final : public ui::Dialog {
 public:
  explicit PasswordDialog(ApplicationController& controller);
  ~PasswordDialog() override;

  // Runs the dialog; true when a non-empty password was entered. The
  // dialog's own copy is wiped before this returns.
  bool ask(win::HWND owner, std::u16string& password);

 protected:
  bool onInitDialog() override;
  void onCommand(int id, ui::UINT code) override;
  void onOK() override;
  void onCancel() override;

 private:
  void wipe();

  ApplicationController& _controller;
  std::u16string _password;
};

}  // namespace qvconfig
