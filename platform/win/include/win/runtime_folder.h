// A folder of the user's own for files that live as long as a session: the
// named mutexes' lock files and the handheld's socket. Every start must find
// the same folder again, and no other user may be able to take its place.
#pragma once

#include <string>
#include <vector>

namespace win {

struct RuntimeFolder {
  std::string path;  // empty when no place can be had
  // Then: each place that was refused and why (whose it is), and how to free one.
  std::string problem;
  // The user's own folders passed over because they take no new files now
  // (read-only, no room): what was made there before may still be in use.
  std::vector<std::string> full;
};

// $XDG_RUNTIME_DIR/quorvel when XDG_RUNTIME_DIR is set; else the first of
// /tmp/quorvel-<uid> and $XDG_CACHE_HOME/quorvel/run-<host> (else ~/.cache/...)
// that is a folder of the user's own, not a symbolic link, not writable by
// anyone else, and able to take new files (not read-only, with room and a free
// inode on its disk): the second is the way out when another user holds the
// name in /tmp or /tmp is full or read-only. With `create`
// a missing folder is made (mode 0700); without it, a missing folder is the
// answer, being the one a creating call would make.
[[nodiscard]] RuntimeFolder FindRuntimeFolder(bool create);

}  // namespace win
