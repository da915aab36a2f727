#include "LogFolder.h"

#include <sys/stat.h>

#include <optional>

#include "win/codepage.h"
#include "win/paths.h"

namespace qvlog {

std::string programFolder() { return win::ProgramFolder(); }

std::string resolveLogFolder(std::string_view programFolder, std::u16string_view directory) {
  // File names on this system are UTF-8.
  std::string folder = win::ToPosixPath(win::ToNarrow(directory, win::CP_UTF8).value_or(std::string()));
  if (folder.empty() || folder.front() != '/') {
    folder.insert(0, programFolder);
  }
  if (folder.empty() || folder.back() != '/') {
    folder.push_back('/');
  }
  return folder;
}

bool ensureFolder(const std::string& folder) {
  // Another process may create it at the same time: what counts is that a
  // folder (not a file of that name) is there afterwards.
  ::mkdir(folder.c_str(), 0700);
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace qvlog
