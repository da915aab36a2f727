// A real full disk for a test: a small file system (tmpfs) mounted on an
// empty folder of the test's while in scope, which a filler file can fill to
// the last byte, so that writes there fail as on a full disk (ENOSPC: SQLite
// says SQLITE_FULL, where a file-size limit gives an I/O error), and empty
// again. The mount is made in a mount namespace of the calling thread's own,
// so nothing outside the test sees it and it goes with the process; threads
// the calling thread starts meanwhile see it too. Needs root.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace win::testing {

class SmallDisk {
 public:
  // Why there can be none here (not root, no mount namespaces), or empty.
  static std::string unavailable();

  // `folder` (made when missing; empty) becomes a file system of `bytes`.
  SmallDisk(std::filesystem::path folder, std::size_t bytes);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  // Takes every byte left with a filler file (written until ENOSPC); the
  // bytes it took.
  std::size_t fill();
  // Removes the filler: the room it took is free again.
  void free();

 private:
  std::filesystem::path _folder;
  std::filesystem::path _filler;
  int _previousNamespace = -1;
};

}  // namespace win::testing
