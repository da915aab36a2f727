#include "LogRing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

LogRing::LogRing(std::string folder, int fileCount, std::int64_t perFileLimit, bool rolls)
    : _folder(std::move(folder)),
      _fileCount(fileCount < 1 ? 1 : fileCount),
      _perFileLimit(perFileLimit),
      _rolls(rolls) {}

LogRing::~LogRing() { close(); }

std::string LogRing::pathOf(int number) const { return _folder + "QVLog" + std::to_string(number) + ".txt"; }

int LogRing::openForAppend(int number) const {
  return tightened(::open(pathOf(number).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode));
}

bool LogRing::openEmptied(int number) {
  close();
  _index = number;
  _fd = tightened(
      ::open(pathOf(number).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  return _fd >= 0;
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
    if (!_rolls) {
      _fd = fd;
      _index = number;
      return;
    }
    // Leaves the position at the end, where the next line goes.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0 || size <= _perFileLimit) {
      _fd = fd;
      _index = number;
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

bool LogRing::dueForRoll() const {
  if (!_rolls || _fd < 0) {
    return false;
  }
  const off_t position = ::lseek(_fd, 0, SEEK_CUR);
  return position > _perFileLimit;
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
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void LogRing::close() {
  if (_fd >= 0) {
    ::close(_fd);
    _fd = -1;
  }
}

}  // namespace qvlog
