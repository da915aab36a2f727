// The plug-in loader. Each module the program needs has one fixed file name,
// looked up among the "*.dll" files of the program's folder without regard
// to letter case; the module must export its entry point by name.
#pragma once

#include <string>

#include "win/module.h"

namespace qvconfig {

// Why a module did not load.
inline constexpr int kLoadOk = 0;
inline constexpr int kLoadMissing = 1;      // the folder could not be searched
inline constexpr int kLoadNotLoadable = 2;  // no file of that name was found and loaded

// What the module is for, as the failure report names it.
inline constexpr int kModuleLocale = 0;
inline constexpr int kModuleServer = 1;
inline constexpr int kModuleLink = 2;

inline constexpr char kLocaleTitle[] = "Select Internationalization";
inline constexpr char kServerTitle[] = "Select Server";
inline constexpr char kLinkTitle[] = "Select Link";

class DLLSelectDialog {
 public:
  // `programFolder` ends in '/'; `programFile` is the running program's own
  // file name, never a candidate.
  DLLSelectDialog(std::string programFolder, std::string programFile);

  // Loads the module that the title names and returns the address of its
  // entry point, or null; `reason` is always written.
  win::FARPROC run(const char* entryName, const char* title, const char* label, int& reason);
  [[nodiscard]] win::HMODULE module() const { return _module; }

  // The file name a title stands for ("" for an unknown title).
  [[nodiscard]] static const char* fileNameFor(const char* title);

 private:
  win::HMODULE loadDefaultDLL(int& reason);
  win::HMODULE loadDLL(const std::string& path);

  std::string _folder;
  std::string _programFile;
  std::string _title;
  std::string _label;
  std::string _entryName;
  win::HMODULE _module = nullptr;
};

}  // namespace qvconfig
