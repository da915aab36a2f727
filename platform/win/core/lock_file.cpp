#include "lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "utf.h"
#include "win/error.h"
#include "win/runtime_folder.h"

namespace win::detail {

namespace {

// A lock file that cannot be made tells nothing of another holder: only a
// lock held elsewhere does, so no such failure is told as
// ERROR_ACCESS_DENIED, which callers take for a holder.
DWORD errorOf(int error) {
  switch (error) {
    case EROFS:
    case EACCES:
    case EPERM:
      return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EISDIR:
    case ELOOP:
      return ERROR_FILE_EXISTS;  // a folder or a link in the lock file's place
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Whether a running process holds the lock file at `path`. Looked at with a
// shared lock, which never keeps a holder (or another looker) out.
bool heldAt(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

std::string lockFileName(const std::u16string& name) {
  const std::string bytes = toUtf8(name);
  std::string out = "mutex-";
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      (void)std::snprintf(hex, sizeof hex, "_%02X", c);
      out += hex;
    }
  }
  constexpr std::size_t kMaxLength = 200;  // well inside NAME_MAX
  if (out.size() > kMaxLength) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    char suffix[20];
    (void)std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
    out = out.substr(0, kMaxLength - 17) + suffix;
  }
  return out + ".lock";
}

LockFile::Result LockFile::tryAcquire(const std::u16string& name, std::unique_ptr<LockFile>& out,
                                      DWORD& error) {
  const RuntimeFolder folder = FindRuntimeFolder(true);
  if (folder.path.empty()) {
    // No place for the lock, which tells nothing of another holder.
    error = ERROR_PATH_NOT_FOUND;
    return Result::failed;
  }
  const std::string file = lockFileName(name);
  // A holder keeps its lock where it took it, also once that folder was
  // filled up or made read-only and is now passed over.
  for (const std::string& passedOver : folder.full) {
    if (heldAt((std::filesystem::path(passedOver) / file).string())) return Result::heldElsewhere;
  }
  std::string path = folder.path + "/" + file;
  // The holder removes the file when it lets go, so a lock taken on a file
  // that has meanwhile been removed (or replaced by a newer one) is a lock on
  // nothing: look at the path again and start over. Each round means another
  // process took and let go of the name in between; a few are plenty.
  constexpr int kAttempts = 32;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = errorOf(errno);
      return Result::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      ::close(fd);
      if (why == EWOULDBLOCK) return Result::heldElsewhere;
      error = errorOf(why);
      return Result::failed;
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd, &locked) == 0 && ::lstat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      out.reset(new LockFile(fd, std::move(path)));
      return Result::acquired;
    }
    ::close(fd);
  }
  error = ERROR_ACCESS_DENIED;  // others kept taking the name: it has holders
  return Result::failed;
}

// Removed while still locked: whoever opened the same file meanwhile finds,
// once it gets the lock, that the path no longer names it and opens afresh.
LockFile::~LockFile() {
  (void)::unlink(_path.c_str());
  ::close(_fd);
}

}  // namespace win::detail
