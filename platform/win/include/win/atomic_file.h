// Replacing a file whole: the new bytes go to a temporary file beside it,
// are synced to disk, the temporary file is renamed over the old one and the
// folder is synced, so
// a reader (or a crash) sees the old file or the new one, never a part.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace win {

struct AtomicWriteOptions {
  // Permissions of the file: exactly these when set (private files, 0600);
  // otherwise an existing file keeps its own and a new one gets newFileMode
  // less the umask.
  std::optional<mode_t> mode;
  mode_t newFileMode = 0644;
  // Replace the file a symbolic link points to, leaving the link in place.
  bool followLink = false;
  // When set, receives the status of the file written.
  struct stat* written = nullptr;
};

// Returns 0 once the new file has taken the old one's place, or the errno of
// the step that failed; on a failure the old file is untouched and no
// temporary file is left behind. A failed sync of the folder after the
// rename does not undo the replacement: every reader sees the new file, so
// the answer is 0 and the failure goes to the debugger output
// (OutputDebugString); only a crash before the folder reaches the disk could
// bring the old file back, whole.
[[nodiscard]] int WriteFileAtomically(const std::string& path, std::string_view bytes,
                                      const AtomicWriteOptions& options = {});

// Removes what replacements of `path` left behind when their process was
// killed between making the temporary file and the rename: regular files in
// the file's own folder named exactly as a replacement names its
// temporary file ("<name>.tmp-<process id>-<number>", the name cut to
// leave room for the rest within the 255 bytes a name may take). Links, folders and
// every other name stay. Only for a caller holding the lock that every
// writer of `path` holds while it replaces the file: the temporary file of a
// replacement still running would go too.
void RemoveLeftTemporaries(const std::string& path);

// The steps of a replacement, in the order they run.
enum class AtomicWriteStep { create, write, sync, rename, syncFolder };

// A seam for tests: the probe is called before each step with the file being
// replaced; a non-zero answer fails that step with that errno (a full disk,
// a failed sync) without touching the real file system; failing syncFolder
// stands for the folder's sync after the rename. Not for product code.
using AtomicWriteProbe = int (*)(AtomicWriteStep step, const std::string& target);
void SetAtomicWriteProbe(AtomicWriteProbe probe) noexcept;  // nullptr removes it

}  // namespace win
