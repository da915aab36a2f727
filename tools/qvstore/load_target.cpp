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
#include <string_view>
#include <system_error>

namespace qvstore {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The load's private folder inside the target: this, then random digits.
// It holds the marker that tells it from a user's file of such a name, and
// the folder the load writes into.
constexpr const char* kWorkPrefix = ".qvstore-load-";
constexpr const char* kMarkerName = "qvstore-load";
constexpr std::string_view kMarkerText = "A folder of a qvstore load, which moves what it wrote from here.\n";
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

// Whether `name` in the folder held open is a load's private folder (left
// there by a load that was stopped): a folder, not a link, holding the
// load's marker. A user's own file or folder of such a name is not one.
bool leftByALoad(int folder, const std::string& name) {
  const win::UniqueFd inside(::openat(folder, name.c_str(), kFolderFlags));
  if (!inside) return false;
  const win::UniqueFd marker(
      ::openat(inside.get(), kMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!marker || ::fstat(marker.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != kMarkerText.size())
    return false;
  std::string text(kMarkerText.size(), '\0');
  return ::pread(marker.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
         text == kMarkerText;
}

// A load holds its target folder's lock from its check of the folder to
// its end: a second load tells it from one that was stopped, and two loads
// never both pass the check. Takes the lock when it is free; true when
// another load holds it. A file system without locks tells nothing.
bool heldByAnotherLoad(int folder) { return ::flock(folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; }

// Why a load may not write into the folder held open: empty when it is
// empty and no other load holds it (then this load does).
std::string whyNotFree(int folder) {
  const bool running = heldByAnotherLoad(folder);
  std::vector<std::string> names;
  if (!namesIn(folder, &names)) return std::strerror(errno);
  if (!running && names.empty()) return {};
  // Hidden, the private folder of a load that runs or was ended before it
  // could clean up.
  const auto left = std::find_if(names.begin(), names.end(), [folder](const std::string& name) {
    return name.starts_with(kWorkPrefix) && leftByALoad(folder, name);
  });
  if (running) {
    const std::string which = left != names.end() ? " (" + *left + ")" : "";
    return "another qvstore load is writing into it now" + which + "; wait for it to finish";
  }
  std::string reason = "folder not empty (load needs a new or empty folder)";
  if (left != names.end()) reason += ": " + *left + " is what a load that was stopped left there";
  return reason;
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
  // whatever the names come to lead to meanwhile.
  Held held;
  held.fd = win::UniqueFd(::open(at.c_str(), kFolderFlags));
  struct stat info {};
  if (!held.fd || ::fstat(held.fd.get(), &info) != 0) return refuse(withReason(at, errno));
  held.device = info.st_dev;
  held.inode = info.st_ino;
  if (target._missing.empty()) {
    if (std::string reason = whyNotFree(held.fd.get()); !reason.empty()) return refuse(reason);
  }
  target._held.push_back(std::move(held));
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
    if (std::string why = whyNotFree(_held.back().fd.get()); !why.empty()) {
      // Another's now, even if it was made here: the undo leaves it.
      _held.back().madeHere = false;
      return _given + ": " + why;
    }
  }
  for (int attempt = 0;; ++attempt) {
    const std::string name = workFolderName();
    const int error = makeIn(_held.back().fd.get(), name, &_work);
    if (error == 0) break;
    if (error != EEXIST || attempt == 9) return withReason(_path / name, error);
  }
  // Marked as the load's own, so that a load stopped before it could remove
  // it is known by what it holds, never by its name alone.
  const fs::path work = _path / _work.name;
  const win::UniqueFd marker(
      ::openat(_work.fd.get(), kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!marker || !win::WriteAll(marker.get(), kMarkerText)) return withReason(work / kMarkerName, errno);
  if (const int error = makeIn(_work.fd.get(), kDataName, &_data); error != 0)
    return withReason(work / kDataName, error);
  return {};
}

std::string LoadTarget::workFolder() const {
  const std::string held = "/proc/self/fd/" + std::to_string(_data.fd.get());
  // Without /proc, by its name.
  return ::access(held.c_str(), F_OK) == 0 ? held : (_path / _work.name / kDataName).string();
}

std::string LoadTarget::sameFolderStill() const {
  const Held& target = _held.back();
  struct stat info {};
  if (::stat(_given.c_str(), &info) == 0 && sameAs(info, target.device, target.inode)) return {};
  return _given + ": the folder was moved or replaced while the load ran (the name no longer leads to " +
         "the folder that was checked)";
}

std::string LoadTarget::place() {
  if (std::string why = sameFolderStill(); !why.empty()) return why;
  std::vector<Made> loaded;
  if (std::string why = listing(_data.fd.get(), _path, &loaded); !why.empty()) return why;
  const int target = _held.back().fd.get();
  for (Made& made : loaded) {
    // Never over a file or folder of that name: another program made it
    // while the load ran (a second load into this folder, say).
    if (::renameat2(_data.fd.get(), made.name.c_str(), target, made.name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST)
        return (_path / made.name).string() + " appeared while the load ran (another program made it)";
      return withReason(_path / made.name, errno);
    }
    _placed.push_back(std::move(made));
  }
  return sameFolderStill();
}

std::string LoadTarget::removeWorkFolder() {
  std::string left;
  if (!_work.fd) return left;
  // Everything in the load's private folder is the load's: its marker and
  // the folder it wrote into, emptied by place().
  std::vector<Made> inside;
  if (std::string why = listing(_work.fd.get(), _path / _work.name, &inside); !why.empty()) return why;
  removeMade(_work.fd.get(), _path / _work.name, inside, &left);
  removeMade(_held.back().fd.get(), _path, {Made{_work.name, _work.device, _work.inode, true, {}}}, &left);
  struct stat info {};
  if (left.empty() && ::fstatat(_held.back().fd.get(), _work.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      sameAs(info, _work.device, _work.inode))
    left = (_path / _work.name).string() + ": " + std::strerror(ENOTEMPTY);
  _data = Held();
  _work = Held();
  return left;
}

std::string LoadTarget::undo() {
  std::string left;
  if (_held.empty()) return left;
  const int target = _held.back().fd.get();
  removeMade(target, _path, _placed, &left);
  _placed.clear();
  if (_work.fd) {
    // Everything in the load's private folder is the load's.
    std::vector<Made> loaded;
    if (std::string why = listing(_work.fd.get(), _path / _work.name, &loaded); !why.empty() && left.empty())
      left = why;
    removeMade(_work.fd.get(), _path / _work.name, loaded, &left);
    removeMade(target, _path, {Made{_work.name, _work.device, _work.inode, true, {}}}, &left);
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
