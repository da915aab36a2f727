/*
 * Lets the user pick a file with the system open dialog and, for notes.ini choices, also checks
 * the picked file's first section. chooseNotesIniFile builds on chooseFile and isNotesClientIni
 * and reports one of three outcomes: cancelled, refused or chosen.
 */
#include <strings.h>

#include "dialog_text.h"
#include "qvnotes/notes_dialogs.h"
#include "ui/constants.h"
#include "ui/services.h"
#include "win/ini.h"

namespace qvnotes {

namespace {
// The section names are read into a buffer of this size.
constexpr win::DWORD kSectionNamesSize = 256;
// The chooser takes any length: the caller's size decides.
constexpr std::size_t kAnyLength = 32767;
}  // namespace

bool chooseFile(const std::u16string& title, const std::u16string& filter, win::HWND owner, std::string* out,
                std::size_t outSize) {
  ui::FileDialogRequest request;
  request.mode = ui::FileDialogRequest::Mode::Open;
  request.owner = owner;
  request.title = title;
  request.filter = filter;
  request.flags = ui::OFN_EXPLORER;
  request.maxLength = kAnyLength;
  std::optional<std::u16string> chosen = ui::chooseFile(request);
  if (!chosen) return false;
  std::string path = dialogs::toNative(*chosen);
  // The size works like a C buffer: the path plus its terminating null must fit, so a size of 260
  // allows at most 259 characters.
  if (path.size() >= outSize) return false;
  if (out != nullptr) *out = std::move(path);
  return true;
}

bool isNotesClientIni(const std::string& path) {
  char names[kSectionNamesSize] = {};
  // The names come back null-separated, so strcasecmp compares only the first one: a file whose
  // first section is "Notes" passes, and one with [notes] further down fails.
  if (win::GetPrivateProfileSectionNamesA(names, kSectionNamesSize, path.c_str()) == 0 || names[0] == '\0')
    return false;
  return strcasecmp(names, "notes") == 0;
}

int chooseNotesIniFile(const std::u16string& title, const std::u16string& filter, win::HWND owner,
                       std::string* out, std::size_t outSize) {
  std::string path;
  if (!chooseFile(title, filter, owner, &path, kAnyLength)) return kIniCancelled;
  // A path too long for the caller's buffer counts as refused rather than cancelled, so the caller
  // warns instead of staying silent.
  if (path.size() >= outSize || !isNotesClientIni(path)) return kIniRefused;
  if (out != nullptr) *out = std::move(path);
  return kIniChosen;
}

}  // namespace qvnotes
