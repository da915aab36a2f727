#include "LogFolder.h"

#include <sys/stat.h>

#include <cerrno>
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
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode);
  }
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace qvlog
