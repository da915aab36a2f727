// The profile settings dialog (template 101): log on with a named MAPI
// profile or let MAPI ask. The choice is the registry value "ProfileName"
// that the next logon reads.
#pragma once

#include <string>

#include "qvexch/plugin_dialog.h"

namespace qvexch {

// Where the logon reads its profile name.
inline constexpr const char* kProfileKey = "Software\\Korvane\\QVConfig\\Servers\\Exchange";
inline constexpr const char* kProfileValue = "ProfileName";

class PROFILE_SETTINGS_DIALOG : public DIALOG {
 public:
  PROFILE_SETTINGS_DIALOG();

  // Opens the dialog modelessly over `parent`, which is disabled until it
  // closes. False for a null module, locale or parent, when it is already
  // open, or when it could not be made (the profile list cannot be filled).
  bool create(win::HMODULE module, win::HMODULE locale, win::HWND parent, const char16_t* confirmation);
  void close();
  // The profiles into the list, the stored one chosen. False when the
  // profile table cannot be read, is empty or has a row without a name.
  bool fillProfileList();

  bool isDialogMessage(win::MSG* message) override;

  // The user confirmed a choice with OK (and it was stored).
  [[nodiscard]] bool changed() const { return _changed; }
  // OK could not read the chosen profile: nothing was stored.
  [[nodiscard]] bool failed() const { return _failed; }

 protected:
  bool onInitDialog() override;
  void onCommand(int id, ui::UINT code) override;
  std::optional<win::LRESULT> onMessage(ui::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

 private:
  void confirm();
  void enableOwner();

  bool _open = false;
  bool _changed = false;
  bool _failed = false;
  win::HMODULE _module = nullptr;
  win::HMODULE _locale = nullptr;
  win::HWND _parent = nullptr;
  std::u16string _confirmation;
};

// Slot 4: -1 parent null; -2 no MAPI session; -3 the dialog could not be
// made, its loop failed, or the choice could not be read; 1 a choice was
// stored; 0 closed otherwise.
int showProfileSettingsDialog(bool haveSession, win::HMODULE module, win::HMODULE locale, win::HWND parent,
                              const char16_t* confirmation);

}  // namespace qvexch
