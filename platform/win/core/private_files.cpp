#include "win/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace win {

int CreatePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  int error = 0;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    // An existing folder stays as it is. The first failure is the cause: the
    // folders below it fail only for want of it.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST && error == 0) error = errno;
  }
  return error;
}

int RestrictToOwner(const std::filesystem::path& path) {
  // Opened without following a link, then judged and changed through what was
  // opened: a link put in the path's place between the look and the change is
  // not followed either. What a link points to is not ours to change.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat info {};
  int result = 0;
  if (::fstat(fd, &info) != 0) {
    result = errno;
  } else if (!S_ISLNK(info.st_mode) && info.st_uid == ::geteuid() &&
             !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) &&
             (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    const mode_t mode = info.st_mode & ~(S_IRWXG | S_IRWXO) & 07777;
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    if (::chmod(opened.c_str(), mode) != 0) {
      result = errno;
      // Without /proc: by the path, once it is seen to be still the same file.
      struct stat again {};
      if (result == ENOENT && ::lstat(path.c_str(), &again) == 0 && !S_ISLNK(again.st_mode) &&
          again.st_dev == info.st_dev && again.st_ino == info.st_ino)
        result = ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace win
