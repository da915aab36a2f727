#include "win/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace win {

int CreatePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  int error = 0;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    // An existing folder stays as it is.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) error = errno;
  }
  return error;
}

int RestrictToOwner(const std::filesystem::path& path) {
  struct stat info {};
  // A link is not followed: what it points to is not ours to change.
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return 0;
  if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) return 0;
  const mode_t open = info.st_mode & (S_IRWXG | S_IRWXO);
  if (open == 0) return 0;
  return ::chmod(path.c_str(), info.st_mode & ~(S_IRWXG | S_IRWXO) & 07777) == 0 ? 0 : errno;
}

}  // namespace win
