#include "win/testing/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "mount_namespace.h"
#include "win/fd.h"

namespace win::testing {

std::string SmallDisk::unavailable() {
  if (::geteuid() != 0) return "needs root, to mount a small file system";
  return mountNamespaceUnavailable("needs mount namespaces, to mount a file system of the test's own");
}

SmallDisk::SmallDisk(std::filesystem::path folder, std::size_t bytes)
    : _folder(std::move(folder)), _filler(_folder / ".filler") {
  std::filesystem::create_directories(_folder);
  _previousNamespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  const std::string options = "mode=0700,size=" + std::to_string(bytes);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", _folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    throw std::runtime_error("cannot mount a small file system on " + _folder.string() + ": " +
                             std::strerror(errno));
  }
}

SmallDisk::~SmallDisk() {
  (void)::umount2(_folder.c_str(), MNT_DETACH);
  // Back to the namespace the thread had; where threads it started share
  // its file-system state that is refused, and it stays in its own, which
  // now looks the same.
  if (_previousNamespace >= 0) {
    (void)::setns(_previousNamespace, CLONE_NEWNS);
    ::close(_previousNamespace);
  }
}

std::size_t SmallDisk::fill() {
  UniqueFd fd(::open(_filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) throw std::runtime_error("cannot make " + _filler.string() + ": " + std::strerror(errno));
  // Large pieces first, then single bytes, so that not one byte is left.
  std::size_t taken = 0;
  const std::vector<char> piece(std::size_t{64} * 1024, 'f');
  for (std::size_t size = piece.size(); size > 0; size /= 2) {
    for (;;) {
      const ssize_t n = ::write(fd.get(), piece.data(), size);
      if (n > 0) {
        taken += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != ENOSPC)
        throw std::runtime_error("cannot fill " + _folder.string() + ": " + std::strerror(errno));
      break;
    }
  }
  return taken;
}

void SmallDisk::free() { std::filesystem::remove(_filler); }

}  // namespace win::testing
