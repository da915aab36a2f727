// Files this process writes stop growing at a given size while in scope:
// writing past it fails (EFBIG) instead of raising SIGXFSZ, as writes on a
// full disk fail. Tests run as root, where a real full disk is out of reach.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace win::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    (void)::getrlimit(RLIMIT_FSIZE, &_saved);
    _handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = _saved;
    limit.rlim_cur = bytes;
    (void)::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    (void)::setrlimit(RLIMIT_FSIZE, &_saved);
    (void)::signal(SIGXFSZ, _handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit _saved{};
  sighandler_t _handler = SIG_DFL;
};

}  // namespace win::testing
