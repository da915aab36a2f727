// The Notes plug-in's login dialog (shown by the session start) and settings
// dialog (call-table slot 4), and the file choosers they share.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "qvnotes/notes_local_settings.h"
#include "qvnotes/session_seams.h"
#include "win/types.h"

namespace qvnotes {

// Results of chooseNotesIniFile.
inline constexpr int kIniCancelled = 0;
inline constexpr int kIniChosen = 1;
inline constexpr int kIniRefused = -1;

// The open-file dialog: false when cancelled or when the path would not fit
// in outSize (its terminator included).
bool chooseFile(const std::u16string& title, const std::u16string& filter, win::HWND owner, std::string* out,
                std::size_t outSize);
// True when the file's first section is "notes" (any letter case).
[[nodiscard]] bool isNotesClientIni(const std::string& path);
// chooseFile, then the notes.ini check: kIniCancelled, kIniRefused (too
// long, no section, or another first section) or kIniChosen.
int chooseNotesIniFile(const std::u16string& title, const std::u16string& filter, win::HWND owner,
                       std::string* out, std::size_t outSize);

class NotesLoginDialog {
 public:
  NotesLoginDialog(win::HMODULE module, win::HMODULE locale, win::HWND owner, bool profilesProbe);
  NotesLoginDialog(const NotesLoginDialog&) = delete;
  NotesLoginDialog& operator=(const NotesLoginDialog&) = delete;
  ~NotesLoginDialog();

  void setCollapsed(bool collapsed);
  void setProfilesProbe(bool opensWithoutPassword);
  // 1 for OK, 0 for Cancel.
  int doModal();
  // False when the password has `size` or more characters; else copied
  // with its terminator.
  bool getPassword(char* buffer, std::size_t size) const;
  // The password, after which the dialog's own copy is wiped.
  std::string takePassword();

 private:
  class Window;
  std::unique_ptr<Window> _window;
};

class NotesSettingsDialog {
 public:
  NotesSettingsDialog(win::HMODULE module, win::HMODULE locale, win::HWND owner, std::u16string changeNotice);
  NotesSettingsDialog(const NotesSettingsDialog&) = delete;
  NotesSettingsDialog& operator=(const NotesSettingsDialog&) = delete;
  ~NotesSettingsDialog();
  // 1 for OK, 0 for Cancel.
  int doModal();

 private:
  class Window;
  std::unique_ptr<Window> _window;
};

// What the plug-in installs: the login presenter for the session start and
// the runner of the settings dialog.
[[nodiscard]] LoginPresenterFactory notesLoginPresenterFactory();
void runNotesSettingsDialog(win::HMODULE module, win::HMODULE locale, win::HWND parent,
                            const char16_t* changeNotice);

}  // namespace qvnotes
