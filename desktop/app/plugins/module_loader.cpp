/*
 * Loads one plug-in module for a title by finding, in the program folder, the file name the title
 * maps to. run stores the title, label and entry name and calls loadDefaultDLL. That scan skips
 * unusable files, the program itself and the logger, and loadDLL keeps a module only if it exports
 * the entry. run then returns the entry's address and sets reason to kLoadOk. Otherwise reason is
 * kLoadNotLoadable, or kLoadMissing when the search pattern is too long.
 */
#include "plugins/module_loader.h"

#include <strings.h>

#include "qvlog/Log.h"
#include "win/filesearch.h"

namespace qvconfig {
namespace {

struct ModuleEntry {
  const char* title;
  const char* fileName;
};
constexpr ModuleEntry kModules[] = {
    {kLocaleTitle, "QVI18n.dll"},
    {kServerTitle, "QVServer.dll"},
    {kLinkTitle, "QVLink.dll"},
};

// Files that are never candidates: hidden, system, folders and the kinds of
// file that do not hold a module.
constexpr win::DWORD kSkippedAttributes = win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM |
                                          win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_TEMPORARY |
                                          win::FILE_ATTRIBUTE_SPARSE_FILE |
                                          win::FILE_ATTRIBUTE_REPARSE_POINT | win::FILE_ATTRIBUTE_OFFLINE;

// The logging library is loaded by every module; it is never a plug-in.
constexpr char kLoggerFile[] = "QVLogger.dll";

bool sameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

}  // namespace

DLLSelectDialog::DLLSelectDialog(std::string programFolder, std::string programFile)
    : _folder(std::move(programFolder)), _programFile(std::move(programFile)) {}

// An unknown or null title gives the empty name, for which loadDefaultDLL loads nothing.
const char* DLLSelectDialog::fileNameFor(const char* title) {
  for (const auto& entry : kModules) {
    if (title != nullptr && ::strcasecmp(entry.title, title) == 0) return entry.fileName;
  }
  return "";
}

win::FARPROC DLLSelectDialog::run(const char* entryName, const char* title, const char* label, int& reason) {
  Log(qvlog::kLogDetail, "LM_5012\tStart of SELECT_DIALOG_DLL::run(...).");
  _title = title != nullptr ? title : "";
  _label = label != nullptr ? label : "";
  // The entry name must be set before loadDefaultDLL runs, because loadDLL checks the export by
  // this name.
  _entryName = entryName != nullptr ? entryName : "";
  Log(qvlog::kLogDetail, "LM_5013\tAbout to call loadDefaultDLL().");
  _module = loadDefaultDLL(reason);
  Log(qvlog::kLogDetail, "LM_5014\tAbout to exit run().");
  if (_module == nullptr) return nullptr;
  reason = kLoadOk;
  return win::GetProcAddress(_module, _entryName.c_str());
}

win::HMODULE DLLSelectDialog::loadDefaultDLL(int& reason) {
  reason = kLoadMissing;
  const char* wanted = fileNameFor(_title.c_str());
  // _folder must already end with a path separator, because the pattern is appended to it
  // directly.
  const std::string pattern = _folder + "*.dll";
  // A pattern of MAX_PATH characters or more is refused before searching, which leaves reason at
  // kLoadMissing.
  if (pattern.size() >= win::MAX_PATH) return nullptr;

  win::WIN32_FIND_DATAA found{};
  win::HANDLE search = win::FindFirstFileA(pattern.c_str(), &found);
  win::HMODULE module = nullptr;
  if (search != win::INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      // Files whose full path would reach MAX_PATH are skipped along with the excluded kinds.
      if ((found.dwFileAttributes & kSkippedAttributes) != 0 || sameName(name, _programFile.c_str()) ||
          _folder.size() + name.size() >= win::MAX_PATH || sameName(name, kLoggerFile)) {
        continue;
      }
      // The first file whose name matches, ignoring case, ends the search whether or not it loads.
      if (*wanted != '\0' && sameName(name, wanted)) {
        module = loadDLL(_folder + name);
        break;
      }
    } while (win::FindNextFileA(search, &found));
    win::FindClose(search);
  }
  if (module == nullptr) reason = kLoadNotLoadable;
  return module;
}

win::HMODULE DLLSelectDialog::loadDLL(const std::string& path) {
  Log(qvlog::kLogDetail, "LM_5016\tInside loadDLL.");
  if (path.empty()) return nullptr;
  // Critical-error boxes are suppressed during the load and the previous mode is restored
  // afterwards, so a failed load is only logged.
  const win::UINT previous = win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
  win::HMODULE module = win::LoadLibraryA(path.c_str());
  win::SetErrorMode(previous);
  if (module == nullptr) {
    Log(qvlog::kLogFailure, "LM_1060\tModule %s could not be loaded: %s", path.c_str(),
        win::LastModuleLoadError().c_str());
    return nullptr;
  }
  // A module without the requested entry is freed and treated as not loaded.
  if (win::GetProcAddress(module, _entryName.c_str()) == nullptr) {
    Log(qvlog::kLogFailure, "LM_1061\tModule %s does not export %s.", path.c_str(), _entryName.c_str());
    win::FreeLibrary(module);
    return nullptr;
  }
  return module;
}

}  // namespace qvconfig
