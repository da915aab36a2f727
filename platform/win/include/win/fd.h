// An owned POSIX file descriptor (closed once, when its owner goes) and
// whole reads and writes through a descriptor.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

namespace win {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : _fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other._fd, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return _fd; }
  [[nodiscard]] bool valid() const { return _fd >= 0; }
  explicit operator bool() const { return valid(); }
  [[nodiscard]] int release() { return std::exchange(_fd, -1); }
  void reset(int fd = -1) {
    const int old = std::exchange(_fd, fd);
    if (old >= 0) ::close(old);
  }
  // Closes now and reports what close said (a late write error shows here):
  // 0, or -1 with errno set.
  int close() { return _fd >= 0 ? ::close(std::exchange(_fd, -1)) : 0; }

 private:
  int _fd = -1;
};

// Writes all of `bytes`, going on after short writes and interruptions;
// false with errno set on failure.
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);
// Appends everything up to the end of the file to `out`; false with errno set on failure.
[[nodiscard]] bool ReadAll(int fd, std::string& out);

}  // namespace win
