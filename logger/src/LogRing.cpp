#include "LogRing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace qvlog {
namespace {

// Log files may hold whatever the deliverables log about the user's mail.
constexpr mode_t kFileMode = 0600;

// The mode applies only to files it creates: a log left readable by others
// (an older version, a copy) is tightened when it is opened again. A file of
// another user cannot be changed and is used as it is.
int tightened(int fd) {
  if (fd >= 0) (void)::fchmod(fd, kFileMode);
  return fd;
}

// Takes the shared lock that tells other processes of the ring this file is
// being written to. Another ring holds the exclusive lock only for the moment
// it takes to remove a file, so a few short waits suffice; a lock held for
// longer (another program) is not waited for. False when the file was
// removed before the lock was had: the caller opens the name again.
bool holdShared(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no locks on this file system
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  struct stat info {};
  return ::fstat(fd, &info) != 0 || info.st_nlink > 0;
}

std::int64_t sizeOf(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

}  // namespace

LogRing::LogRing(std::string folder, int fileCount, std::int64_t perFileLimit, bool rolls)
    : _folder(std::move(folder)),
      _fileCount(fileCount < 1 ? 1 : fileCount),
      _perFileLimit(perFileLimit),
      _rolls(rolls) {}

LogRing::~LogRing() { close(); }

std::string LogRing::pathOf(int number) const { return _folder + "QVLog" + std::to_string(number) + ".txt"; }

int LogRing::openForAppend(int number) const {
  const std::string path = pathOf(number);
  int fd = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd = tightened(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode));
    if (fd < 0 || holdShared(fd)) break;
    ::close(fd);
    fd = -1;
  }
  return fd;
}

int LogRing::createEmptied(const std::string& path) const {
  // Emptying a file in place first writes its pending data to the disk and
  // frees its blocks while the caller waits; a file no other process holds is
  // removed and created anew instead.
  const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe >= 0) {
    const bool alone = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
    const bool removed = alone && ::unlink(path.c_str()) == 0;
    int fd = -1;
    if (removed) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    ::close(probe);
    if (fd >= 0 && holdShared(fd)) return tightened(fd);
    if (fd >= 0) ::close(fd);
  }
  // Another process writes to it (its lines must keep reaching this name), or
  // the file is new or could not be replaced: empty it where it stands.
  const int fd =
      tightened(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (fd >= 0) (void)holdShared(fd);
  return fd;
}

void LogRing::take(int fd, int number, std::int64_t size) {
  _fd = fd;
  _index = number;
  _position = size < 0 ? 0 : size;
}

bool LogRing::openEmptied(int number) {
  close();
  _index = number;
  const int fd = createEmptied(pathOf(number));
  if (fd >= 0) take(fd, number, 0);
  return fd >= 0;
}

void LogRing::open() {
  close();
  _rollFailed = false;
  int firstFull = -1;
  for (int number = _index; number < _fileCount; ++number) {
    const int fd = openForAppend(number);
    if (fd < 0) {
      continue;  // try the next file; an unwritable log is never emptied
    }
    const std::int64_t size = sizeOf(fd);
    if (!_rolls || size < 0 || size <= _perFileLimit) {
      take(fd, number, size);
      return;
    }
    ::close(fd);
    if (firstFull < 0) {
      firstFull = number;
    }
  }
  if (firstFull >= 0) {
    openEmptied(firstFull);
  }
}

void LogRing::syncPosition() {
  if (_fd < 0) return;
  const std::int64_t size = sizeOf(_fd);
  if (size >= 0) _position = size;
}

bool LogRing::dueForRoll() {
  if (!_rolls || _fd < 0 || _position <= _perFileLimit) {
    return false;
  }
  // Another process may have emptied this file since the count was taken.
  syncPosition();
  return _position > _perFileLimit;
}

bool LogRing::roll() {
  close();
  const int next = _index + 1 >= _fileCount ? 0 : _index + 1;
  _rollFailed = !openEmptied(next);
  return !_rollFailed;
}

bool LogRing::retryRoll() {
  if (!_rollFailed) {
    return isOpen();
  }
  _rollFailed = !openEmptied(_index);
  return !_rollFailed;
}

bool LogRing::append(std::string_view line) {
  if (_fd < 0) {
    return false;
  }
  while (!line.empty()) {
    const ssize_t written = ::write(_fd, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    _position += written;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void LogRing::close() {
  if (_fd >= 0) {
    ::close(_fd);  // releases the shared lock too
    _fd = -1;
  }
}

}  // namespace qvlog
