// Advisory lock files that make a named mutex visible to other processes.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "win/types.h"

namespace win::detail {

class LockFile {
 public:
  enum class Result { acquired, heldElsewhere, failed };

  // Tries to lock the file for `name` in the user's runtime folder
  // (win/runtime_folder.h, made when missing) without blocking; the file is
  // removed again when the returned lock is destroyed. A lock still held in
  // a folder passed over as full is held elsewhere. `error` receives a
  // Windows error code when the result is `failed`.
  [[nodiscard]] static Result tryAcquire(const std::u16string& name, std::unique_ptr<LockFile>& out,
                                         DWORD& error);
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

 private:
  LockFile(int fd, std::string path) : _fd(fd), _path(std::move(path)) {}
  int _fd;
  std::string _path;  // removed when the lock is let go
};

// The file name for an object name: letters, digits, '.' and '-' kept, every
// other byte of its UTF-8 form as _XX, long names shortened with a hash.
[[nodiscard]] std::string lockFileName(const std::u16string& name);

}  // namespace win::detail
