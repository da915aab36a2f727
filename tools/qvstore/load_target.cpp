#include "load_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

namespace qvstore {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The load's private folder beside the target: this, then random digits.
// It holds the marker that tells it from a user's file of such a name (and
// names the target it was made for), and the folder the load writes into.
// Loads before this one made it inside the target, with the first line of
// the marker alone.
constexpr const char* kWorkPrefix = ".qvstore-load-";
constexpr const char* kMarkerName = "qvstore-load";
constexpr std::string_view kMarkerText = "A folder of a qvstore load, which moves what it wrote from here.\n";
constexpr std::string_view kMarkerTargetLine = "for: ";
constexpr std::string_view kAnotherLoadRuns = "another qvstore load is writing into it now";
constexpr const char* kDataName = "data";

std::string withReason(const fs::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

// The names in a folder held open, read through a description of their own
// (a duplicate would share, and move, the held one's place in the folder).
// False with errno set.
bool namesIn(int folder, std::vector<std::string>* names) {
  const int own = ::openat(folder, ".", kFolderFlags);
  if (own < 0) return false;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int error = errno;
    ::close(own);
    errno = error;
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  errno = error;
  std::sort(names->begin(), names->end());
  return error == 0;
}

// Everything in a folder held open, with each one's identity, folders
// followed (never a link). Empty, or why not.
std::string listing(int folder, const fs::path& shown, std::vector<LoadTarget::Made>* out) {
  std::vector<std::string> names;
  if (!namesIn(folder, &names)) return withReason(shown, errno);
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return withReason(shown / name, errno);
    LoadTarget::Made made{name, info.st_dev, info.st_ino, S_ISDIR(info.st_mode), {}};
    if (made.folder) {
      const win::UniqueFd inside(::openat(folder, name.c_str(), kFolderFlags));
      if (!inside) return withReason(shown / name, errno);
      if (std::string why = listing(inside.get(), shown / name, &made.inside); !why.empty()) return why;
    }
    out->push_back(std::move(made));
  }
  return {};
}

bool sameAs(const struct stat& info, dev_t device, ino_t inode) {
  return info.st_dev == device && info.st_ino == inode;
}

// Removes from the folder held open what `made` lists, each only while it is
// the very file or folder that was listed, a folder only once it is empty.
// The first failure goes to `left` when that is still empty.
void removeMade(int folder, const fs::path& shown, const std::vector<LoadTarget::Made>& made,
                std::string* left) {
  auto note = [left](const fs::path& path, int error) {
    if (left->empty()) *left = withReason(path, error);
  };
  for (auto entry = made.rbegin(); entry != made.rend(); ++entry) {
    const char* name = entry->name.c_str();
    struct stat info {};
    // Gone, or something else in its place: another program's, left alone.
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameAs(info, entry->device, entry->inode))
      continue;
    if (!entry->folder) {
      if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) note(shown / entry->name, errno);
      continue;
    }
    const win::UniqueFd inside(::openat(folder, name, kFolderFlags));
    if (!inside) {
      note(shown / entry->name, errno);
      continue;
    }
    removeMade(inside.get(), shown / entry->name, entry->inside, left);
    // A folder that holds another program's files stays, with them.
    if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
        errno != ENOENT)
      note(shown / entry->name, errno);
  }
}

std::string movedWhileLoading(const std::string& given) {
  return given + ": the folder was moved or replaced while the load ran (the name no longer leads to " +
         "the folder that was checked)";
}

// A name for the load's private folder that no other load picks.
std::string workFolderName() {
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto pid = static_cast<unsigned>(::getpid());
    std::memcpy(bytes, &pid, sizeof pid);
  }
  std::string name = kWorkPrefix;
  char hex[3];
  for (const unsigned char byte : bytes) {
    (void)std::snprintf(hex, sizeof hex, "%02x", byte);
    name += hex;
  }
  return name;
}

// The marker's text in a load's private folder `name` in the folder held
// open (a folder, never a link); nullopt when there is none. A user's own
// file or folder of such a name holds none.
std::optional<std::string> markerIn(int folder, const std::string& name) {
  const win::UniqueFd inside(::openat(folder, name.c_str(), kFolderFlags));
  if (!inside) return std::nullopt;
  const win::UniqueFd marker(
      ::openat(inside.get(), kMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  constexpr std::size_t kLongest = 4096;
  if (!marker || ::fstat(marker.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kLongest)
    return std::nullopt;
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  if (::pread(marker.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      !text.starts_with(kMarkerText))
    return std::nullopt;
  return text;
}

std::string markerFor(const std::string& target) {
  return std::string(kMarkerText) + std::string(kMarkerTargetLine) + target + "\n";
}

// Whether `name` in the folder held open is a folder (never a link) that
// holds nothing.
bool emptyFolderIn(int folder, const std::string& name) {
  const win::UniqueFd inside(::openat(folder, name.c_str(), kFolderFlags));
  std::vector<std::string> names;
  return inside && namesIn(inside.get(), &names) && names.empty();
}

// Whether `name` in the folder held open is a load's private folder (left
// there by a load that was stopped, one made inside its target by a load
// before this one).
bool leftByALoad(int folder, const std::string& name) { return markerIn(folder, name) == kMarkerText; }

// The private folder, beside the target `target` in the folder held open,
// of a load into it that still runs (it holds its folder's lock): its name,
// or empty.
std::string runningLoadBeside(int folder, const std::string& target) {
  std::vector<std::string> names;
  if (!namesIn(folder, &names)) return {};
  for (const std::string& name : names) {
    if (!name.starts_with(kWorkPrefix) || markerIn(folder, name) != markerFor(target)) continue;
    const win::UniqueFd work(::openat(folder, name.c_str(), kFolderFlags));
    if (work && ::flock(work.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return name;
  }
  return {};
}

// A load holds its target folder's lock from its check of the folder to
// its end: a second load tells it from one that was stopped, and two loads
// never both pass the check. Takes the lock when it is free; true when
// another load holds it. A file system without locks tells nothing.
bool heldByAnotherLoad(int folder) { return ::flock(folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; }

// Why a load may not write into `target`, held open in `parent` (shown as
// `shown`): empty when it is empty and no other load holds it (then this
// load does).
std::string whyNotFree(int parent, int target, const fs::path& shown) {
  const bool running = heldByAnotherLoad(target);
  std::vector<std::string> names;
  if (!namesIn(target, &names)) return std::strerror(errno);
  if (!running && names.empty()) return {};
  if (running) {
    const std::string work = runningLoadBeside(parent, shown.filename().string());
    const std::string which = work.empty() ? "" : " (" + (shown.parent_path() / work).string() + ")";
    return std::string(kAnotherLoadRuns) + which + "; wait for it to finish";
  }
  std::string reason = "folder not empty (load needs a new or empty folder)";
  // Hidden, the private folder of a load that was ended before it could
  // clean up, made inside the target by a load before this one.
  const auto left = std::find_if(names.begin(), names.end(), [target](const std::string& name) {
    return name.starts_with(kWorkPrefix) && leftByALoad(target, name);
  });
  if (left != names.end()) reason += ": " + *left + " is what a load that was stopped left there";
  return reason;
}

// What loads into `targetName` that were stopped left beside it, in the
// folder held open (shown as `around`): each private folder marked as made
// for that target whose lock no load holds, and each empty folder of a
// load's naming whose lock no load holds (a load stopped after it removed
// its marker, or before it wrote it, for whichever target); only the user's
// own, as a load makes them: another user's is theirs to remove, and its
// lock is never taken. Empty, or what could not be removed and how to
// remove it.
std::string removeLeftoversBeside(int parent, const fs::path& around, const std::string& targetName) {
  std::vector<std::string> names;
  if (!namesIn(parent, &names)) return withReason(around, errno);
  std::string notRemoved;
  for (const std::string& name : names) {
    if (!name.starts_with(kWorkPrefix)) continue;
    const bool marked = markerIn(parent, name) == markerFor(targetName);
    // One that holds something and is not marked for this target is not
    // even locked for a moment: a load into its own target would take that
    // moment for a running load.
    if (!marked && !emptyFolderIn(parent, name)) continue;
    const win::UniqueFd left(::openat(parent, name.c_str(), kFolderFlags));
    struct stat info {};
    // Another user's, or held by its load: that load runs (a load beside
    // this one made it).
    if (!left || ::fstat(left.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        ::flock(left.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    const fs::path shown = around / name;
    std::vector<LoadTarget::Made> inside;
    std::string why = listing(left.get(), shown, &inside);
    // Unmarked, it is a leftover only while it holds nothing at all.
    if (!marked && (!why.empty() || !inside.empty())) continue;
    if (why.empty()) removeMade(left.get(), shown, inside, &why);
    if (why.empty())
      removeMade(parent, around, {LoadTarget::Made{name, info.st_dev, info.st_ino, true, {}}}, &why);
    if (!why.empty())
      notRemoved += (notRemoved.empty() ? "" : "; ") + shown.string() +
                    " is what a load that was stopped left, and it could not be removed (" + why +
                    "); remove it with: rm -r '" + shown.string() + "'";
  }
  return notRemoved;
}

}  // namespace

std::optional<LoadTarget> LoadTarget::resolve(const std::string& folder, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    *why = folder + ": " + reason;
    return std::nullopt;
  };
  if (folder.empty()) return refuse("an empty name names no folder");
  std::error_code ec;
  const fs::path given = fs::absolute(folder, ec);
  if (ec) return refuse(ec.message());
  // Followed part by part as the kernel does: a link leads to where it
  // points, ".." to the parent of where the path has got to, and nothing
  // leads on from a folder that is not there. On paper, "new/../old" would
  // be "old" even with "new" missing, and "old" may hold the user's files.
  LoadTarget target;
  target._given = folder;
  fs::path at = given.root_path();
  fs::path missing;
  const fs::path parts = given.relative_path();
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    if (part->empty() || *part == ".") continue;
    if (!target._missing.empty()) {
      if (*part == "..")
        return refuse(missing.string() + " is not there, so the \"..\" after it leads to no folder");
      missing /= *part;
      target._missing.push_back(part->string());
      continue;
    }
    if (*part == "..") {
      at = at.parent_path();  // `at` holds no link: its parent is what ".." opens
      continue;
    }
    fs::path next = at / *part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      if (errno != ENOENT) return refuse(next.string() + ": " + std::strerror(errno));
      missing = next;
      target._missing.push_back(part->string());
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      fs::path linked = fs::canonical(next, ec);
      if (ec) return refuse(next.string() + " is a link that leads nowhere: " + ec.message());
      next = linked;
    }
    if (!fs::is_directory(next, ec))
      return refuse(std::next(part) == parts.end() ? "not a folder" : next.string() + " is not a folder");
    at = next;
  }
  // Held from here on: what is checked below is what the load writes into,
  // whatever the names come to lead to meanwhile. A target that is there is
  // held with the folder it is in, where the load builds its store.
  auto hold = [](int parent, const fs::path& path, Held* out) {
    out->name = path.filename().string();
    out->fd = win::UniqueFd(parent >= 0 ? ::openat(parent, out->name.c_str(), kFolderFlags)
                                        : ::open(path.c_str(), kFolderFlags));
    struct stat info {};
    if (!out->fd || ::fstat(out->fd.get(), &info) != 0) return false;
    out->device = info.st_dev;
    out->inode = info.st_ino;
    return true;
  };
  const bool there = target._missing.empty();
  if (there && !at.has_relative_path())
    return refuse("a load builds its store beside the folder it loads into, and " + at.string() +
                  " has no folder around it");
  Held first;
  if (!hold(-1, there ? at.parent_path() : at, &first)) return refuse(withReason(at, errno));
  target._held.push_back(std::move(first));
  if (there) {
    Held held;
    if (!hold(target._held.back().fd.get(), at, &held)) return refuse(withReason(at, errno));
    struct stat info {};
    if (::fstat(held.fd.get(), &info) != 0) return refuse(withReason(at, errno));
    target._targetMode = info.st_mode & 07777;
    if (std::string reason = whyNotFree(target._held.back().fd.get(), held.fd.get(), at); !reason.empty()) {
      // A load stopped once its store was in place left its private folder
      // beside it: it goes even though this load cannot run.
      if (!reason.starts_with(kAnotherLoadRuns)) {
        if (std::string left =
                removeLeftoversBeside(target._held.back().fd.get(), at.parent_path(), held.name);
            !left.empty())
          reason += "; " + left;
      }
      return refuse(reason);
    }
    target._held.push_back(std::move(held));
  }
  target._path = missing.empty() ? at : missing;
  return target;
}

std::string LoadTarget::create() {
  // Each made in the one before, held open: never through a link another
  // program puts on the way, and never a folder that was there already.
  fs::path shown = _path;
  for (std::size_t i = _missing.size(); i > 0; --i) shown = shown.parent_path();
  // 0, or the errno of what failed (then nothing is left made).
  auto makeIn = [](int parent, const std::string& name, Held* out) -> int {
    if (::mkdirat(parent, name.c_str(), 0700) != 0) return errno;
    Held made;
    made.name = name;
    made.fd = win::UniqueFd(::openat(parent, name.c_str(), kFolderFlags));
    struct stat info {};
    // Private whatever the umask.
    if (!made.fd || ::fstat(made.fd.get(), &info) != 0 || ::fchmod(made.fd.get(), 0700) != 0) {
      const int error = errno;
      (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return error;
    }
    made.device = info.st_dev;
    made.inode = info.st_ino;
    made.madeHere = true;
    *out = std::move(made);
    return 0;
  };
  // A folder that is there (never a link): true once it is held.
  auto openThere = [](int parent, const std::string& name, Held* out) {
    Held there;
    there.name = name;
    there.fd = win::UniqueFd(::openat(parent, name.c_str(), kFolderFlags));
    struct stat info {};
    if (!there.fd || ::fstat(there.fd.get(), &info) != 0) return false;
    there.device = info.st_dev;
    there.inode = info.st_ino;
    *out = std::move(there);
    return true;
  };
  const bool madeTarget = !_missing.empty();
  for (const std::string& name : _missing) {
    shown /= name;
    Held made;
    int error = makeIn(_held.back().fd.get(), name, &made);
    // Made meanwhile (by a second load into it, say): taken as it is, as
    // if it had been there when checked, and left there on undo.
    if (error == EEXIST && openThere(_held.back().fd.get(), name, &made)) error = 0;
    if (error != 0) return withReason(shown, error);
    _held.push_back(std::move(made));
  }
  _missing.clear();
  // Checked now that it is there: another load may have made it, or be
  // writing into it, since resolve() found it missing.
  if (madeTarget) {
    if (std::string why = whyNotFree(targetParent().fd.get(), target().fd.get(), _path); !why.empty()) {
      // Another's now, even if it was made here: the undo leaves it.
      _held.back().madeHere = false;
      return _given + ": " + why;
    }
  }
  if (std::string why = removeLeftovers(); !why.empty()) return why;
  for (int attempt = 0;; ++attempt) {
    const std::string name = workFolderName();
    int error = makeIn(targetParent().fd.get(), name, &_work);
    if (error == 0) {
      // Held while the load runs: a later load tells a running load's folder
      // from one a stopped load left.
      if (::flock(_work.fd.get(), LOCK_EX) != 0) return withReason(workPath(), errno);
      // Until it was held, it was an empty folder no load held, which a load
      // beside this one removes as a leftover: then made again.
      struct stat info {};
      if (::fstatat(targetParent().fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameAs(info, _work.device, _work.inode))
        break;
      _work = Held();
      error = ENOENT;
    }
    if ((error != EEXIST && error != ENOENT) || attempt == 9)
      return "cannot make the load's own folder beside " + _path.string() + ": " +
             withReason(_path.parent_path() / name, error);
  }
  // Marked as the load's own, so that a load stopped before it could remove
  // it is known by what it holds, never by its name alone.
  const win::UniqueFd marker(
      ::openat(_work.fd.get(), kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!marker || !win::WriteAll(marker.get(), markerFor(target().name)))
    return withReason(workPath() / kMarkerName, errno);
  if (const int error = makeIn(_work.fd.get(), kDataName, &_data); error != 0)
    return withReason(workPath() / kDataName, error);
  // The store takes the target's place, and its permissions with it.
  if (!madeTarget && ::fchmod(_data.fd.get(), _targetMode) != 0)
    return withReason(workPath() / kDataName, errno);
  // Swapped in one step only within one file system: a target that is
  // another one's root (a mount point) cannot take the store's place.
  if (_data.device != target().device)
    return _given + ": a mount point; a load builds its store beside its folder and puts it in place " +
           "whole, which cannot cross into another file system: load into a new folder inside it";
  return {};
}

std::string LoadTarget::removeLeftovers() const {
  return removeLeftoversBeside(targetParent().fd.get(), _path.parent_path(), target().name);
}

std::string LoadTarget::workFolder() const {
  const std::string held = "/proc/self/fd/" + std::to_string(_data.fd.get());
  // Without /proc, by its name: beside the target, where create() made it.
  return ::access(held.c_str(), F_OK) == 0 ? held : (workPath() / kDataName).string();
}

// By the path as it was resolved, never the name as given: a relative name
// ("." or "./" above all) is looked up from the process's own folder, which
// once the folders are swapped is the emptied one.
std::string LoadTarget::sameFolderStill() const {
  const Held& target = _held.back();
  struct stat info {};
  if (::stat(_path.c_str(), &info) == 0 && sameAs(info, target.device, target.inode)) return {};
  return movedWhileLoading(_given);
}

std::string LoadTarget::place() {
  if (std::string why = sameFolderStill(); !why.empty()) return why;
  const int parent = targetParent().fd.get();
  const char* const name = target().name.c_str();
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameAs(info, target().device, target().inode))
    return movedWhileLoading(_given);
  // One step: the target's name leads to the whole store from now on, and
  // the emptied target is in the private folder.
  if (::renameat2(_work.fd.get(), kDataName, parent, name, RENAME_EXCHANGE) != 0) {
    // What a FUSE or network file system (NFS) answers: it has no such swap.
    if (errno == EINVAL)
      return _given + ": this file system cannot swap two folders in one step, which is how a load puts " +
             "its store in place whole; load into a folder on a local disk (and move it here once it is " +
             "loaded, if it must be here)";
    return "cannot put the load in place: " + withReason(_path, errno);
  }
  // What was swapped out must be the folder that was checked, still empty:
  // else it goes back, with what another program put into it.
  struct stat placed {};
  const bool swappedTheChecked = ::fstatat(_work.fd.get(), kDataName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 sameAs(info, target().device, target().inode);
  const bool pathLeadsToStore =
      ::stat(_path.c_str(), &placed) == 0 && sameAs(placed, _data.device, _data.inode);
  std::string why;
  std::vector<std::string> names;
  if (!swappedTheChecked || !pathLeadsToStore)
    why = movedWhileLoading(_given);
  else if (!namesIn(target().fd.get(), &names))
    why = withReason(_path, errno);
  else if (!names.empty())
    why = (_path / names.front()).string() + " appeared while the load ran (another program made it)";
  if (why.empty()) {
    _placed = true;
    return {};
  }
  if (::renameat2(_work.fd.get(), kDataName, parent, name, RENAME_EXCHANGE) != 0) {
    _placed = true;  // nothing of the load can be taken back now
    return why + "; and the load could not be taken out of its place again (" + std::strerror(errno) +
           "): " + _path.string() + " holds the whole load, and " + (workPath() / kDataName).string() +
           " what was there before";
  }
  return why;
}

std::string LoadTarget::removeWorkFolder() {
  std::string left;
  if (!_work.fd) return left;
  // The private folder holds its marker and the emptied folder the store
  // took the place of; a file another program put into that one meanwhile
  // keeps it, and the private folder, there. The marker goes last: a load
  // stopped before it leaves a folder the next load knows by its marker,
  // one stopped after it an empty folder, which the next load removes too.
  const fs::path work = workPath();
  if (::unlinkat(_work.fd.get(), kDataName, AT_REMOVEDIR) != 0 && errno != ENOENT)
    left = withReason(work / kDataName, errno);
  if (left.empty() && ::unlinkat(_work.fd.get(), kMarkerName, 0) != 0 && errno != ENOENT)
    left = withReason(work / kMarkerName, errno);
  if (left.empty())
    removeMade(targetParent().fd.get(), _path.parent_path(),
               {Made{_work.name, _work.device, _work.inode, true, {}}}, &left);
  _data = Held();
  _work = Held();
  return left;
}

std::string LoadTarget::undo() {
  std::string left;
  if (_held.empty() || _placed) return left;
  if (_work.fd) {
    // Everything in the load's private folder is the load's.
    const fs::path work = workPath();
    std::vector<Made> loaded;
    if (std::string why = listing(_work.fd.get(), work, &loaded); !why.empty() && left.empty()) left = why;
    removeMade(_work.fd.get(), work, loaded, &left);
    removeMade(targetParent().fd.get(), _path.parent_path(),
               {Made{_work.name, _work.device, _work.inode, true, {}}}, &left);
    _data = Held();
    _work = Held();
  }
  fs::path shown = _path;
  for (std::size_t i = _held.size() - 1; i > 0; --i) {
    if (_held[i].madeHere)
      removeMade(_held[i - 1].fd.get(), shown.parent_path(),
                 {Made{_held[i].name, _held[i].device, _held[i].inode, true, {}}}, &left);
    shown = shown.parent_path();
  }
  return left;
}

}  // namespace qvstore
