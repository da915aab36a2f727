/*
 * Opens a help file that sits in the same folder as a given module through the ui help service,
 * and reports failures in an error message box. helpPath builds the full path. showHelp shows the
 * not-installed box when no path can be built, and the load-failed box when the help service
 * reports failure.
 */
#include "kvn/show_help.h"

#include <string>

#include "ui/constants.h"
#include "ui/services.h"
#include "win/codepage.h"
#include "win/module.h"

namespace kvn {
namespace {

constexpr char16_t kCaption[] = u"Quorvel Relay Desktop";
constexpr char16_t kNotInstalled[] = u"Quorvel Relay Desktop is not installed properly\n(ShowHelp)";
constexpr char16_t kLoadFailed[] = u"Failed to load help file!";

// The help file's path next to the module, or nothing when it cannot be made.
std::u16string helpPath(win::HMODULE module, const char* helpFile) {
  if (module == nullptr || helpFile == nullptr || helpFile[0] == '\0') {
    return {};
  }
  char16_t modulePath[win::MAX_PATH] = {};
  const win::DWORD length = win::GetModuleFileNameW(module, modulePath, win::MAX_PATH);
  // A length of MAX_PATH or more means the module path was truncated.
  if (length == 0 || length >= win::MAX_PATH) {
    return {};
  }
  const std::u16string path(modulePath, length);
  // Either separator counts, and the folder part keeps its trailing separator.
  const auto slash = path.find_last_of(u"\\/");
  if (slash == std::u16string::npos) {
    return {};
  }
  // The file name is converted from the ANSI code page, and a failed conversion gives no path.
  const auto file = win::ToWide(helpFile, win::CP_ACP);
  if (!file) {
    return {};
  }
  std::u16string full = path.substr(0, slash + 1) + *file;
  if (full.size() >= win::MAX_PATH) {
    return {};
  }
  return full;
}

}  // namespace

void showHelp(win::HWND parent, win::HMODULE module, const char* helpFile, const char* topic) {
  const std::u16string path = helpPath(module, helpFile);
  if (path.empty()) {
    ui::messageBox(parent, kNotInstalled, kCaption, ui::MB_OK | ui::MB_ICONERROR);
    return;
  }
  // A null topic, or one that fails to convert, is passed on as an empty topic.
  const auto wideTopic = win::ToWide(topic != nullptr ? topic : "", win::CP_ACP);
  if (!ui::showHelp(parent, path, wideTopic.value_or(u""))) {
    ui::messageBox(parent, kLoadFailed, kCaption, ui::MB_OK | ui::MB_ICONERROR);
  }
}

}  // namespace kvn
