// One hive file on disk and its parsed cache.
//
// Reads compare the file's identity (inode, size, modification time) and a
// write counter kept in the lock file next to it with what was parsed last,
// and parse again only when one of them moved. The counter catches the rare
// case of a rewrite that lands on a recycled inode with the same size within
// one timestamp tick. Changes take an exclusive flock on "<file>.lock",
// bring the cache up to date, apply the change and replace the file with a
// fully written and synced temporary file (mode 0600).
//
// Not thread-safe: the registry calls serialise on one mutex around it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "key_tree.h"
#include "win/fd.h"
#include "win/types.h"

namespace win::registry {

class HiveStore {
 public:
  // `dir` is the registry folder, `fileName` e.g. "HKCU.reg", `hiveName`
  // the root key name used in the file, e.g. "HKEY_CURRENT_USER".
  HiveStore(std::string dir, const std::string& fileName, std::string hiveName);
  ~HiveStore();
  HiveStore(const HiveStore&) = delete;
  HiveStore& operator=(const HiveStore&) = delete;

  // Makes root() reflect the file. ERROR_SUCCESS, ERROR_BADDB for a file
  // that does not parse, ERROR_CANTREAD when it cannot be read.
  [[nodiscard]] DWORD refresh();
  // Valid after a successful refresh().
  Key& root() { return *_root; }

  // A change: returns an error code (nothing is written) or ERROR_SUCCESS,
  // setting `changed` when the tree was modified and must be saved.
  using Change = std::function<DWORD(Key& root, bool& changed)>;
  // Applies a change to the current file contents under the lock and writes
  // the result, once however many values it changed. Returns the change's
  // code (nothing is written then, even when it set `changed` before
  // failing) or ERROR_BADDB / ERROR_CANTREAD / ERROR_CANTWRITE.
  [[nodiscard]] DWORD mutate(const Change& change);

  // Modification time of the file as last read or written (0 when absent).
  FILETIME lastWriteTime() const;

  const std::string& path() const { return _path; }

 private:
  struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };

  Stamp statPath() const;
  std::uint64_t readCounter();
  [[nodiscard]] DWORD load(std::uint64_t counter);
  [[nodiscard]] DWORD save(int lockFd);

  std::string _dir;
  std::string _path;
  std::string _lockPath;
  std::string _hiveName;
  std::unique_ptr<Key> _root;
  bool _loaded = false;
  bool _bad = false;
  Stamp _stamp;
  std::uint64_t _counter = 0;
  UniqueFd _counterFd;  // read-only view of the lock file's counter
  pid_t _counterPid = 0;
};

// The registry folder: QV_REGISTRY_DIR, else $XDG_CONFIG_HOME/quorvel, else
// ~/.config/quorvel.
std::string registryFolder();

// Records a problem with a hive file and prints it on stderr once; a later
// good read of that file clears it.
void reportProblem(const std::string& text);
void clearProblem(const std::string& path);
std::string lastProblem();

}  // namespace win::registry
