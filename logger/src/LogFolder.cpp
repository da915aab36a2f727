#include "LogFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "win/codepage.h"

namespace qvlog {

std::string programFolder() {
  std::vector<char> buffer(4096);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return {};
  }
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string resolveLogFolder(std::string_view programFolder, std::u16string_view directory) {
  // File names on this system are UTF-8.
  std::string folder = win::ToNarrow(directory, win::CP_UTF8).value_or(std::string());
  std::replace(folder.begin(), folder.end(), '\\', '/');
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
