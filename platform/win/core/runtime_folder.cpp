#include "win/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "win/private_files.h"

namespace win {
namespace {

std::string ownerText(uid_t uid) {
  std::string text = "user " + std::to_string(uid);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    text += std::string(" (") + found->pw_name + ")";
  return text;
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

struct Place {
  std::string path;
  bool madeWithParents = false;  // a folder deep in the home, whose parents may be missing too
};

std::vector<Place> placesInOrder() {
  // The session's own runtime folder is no other user's to take: it alone.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    return {{std::string(runtime) + "/quorvel"}};
  std::vector<Place> places;
  places.push_back({"/tmp/quorvel-" + std::to_string(::getuid())});
  // A home may be shared by several machines: each keeps its own, or a
  // program on one would count as running on all.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
  std::string cache;
  if (const char* xdgCache = std::getenv("XDG_CACHE_HOME"); xdgCache != nullptr && xdgCache[0] == '/') {
    cache = xdgCache;
  } else if (const std::string home = homeFolder(); !home.empty()) {
    cache = home + "/.cache";
  }
  if (!cache.empty()) places.push_back({cache + "/quorvel/run-" + host, true});
  return places;
}

struct Refusal {
  std::string why;
  std::string fix;    // empty when the user can do nothing about this place
  bool full = false;  // the user's own folder, which takes no new files now
};

// How to mend an `error` that keeps files from being made at `path`, or nothing.
std::string fixFor(int error, const std::string& path) {
  if (error == ENOSPC || error == EDQUOT)
    return "free space and files on the disk that holds " + path.substr(0, path.find_last_of('/'));
  return {};
}

// Why no file can be made in `folder` now (an errno), or 0. Judged without
// writing, so that a program looking for a file there (the handheld's
// socket) passes the folder over as the one that makes the file did.
int noNewFilesIn(const std::string& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno;  // read-only file system included
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  // What a disk keeps back for root counts as taken: every process of the
  // user judges alike. A file system that sets no limit reports none (0 in all).
  if (info.f_files != 0 && info.f_favail == 0) return ENOSPC;  // no inode left
  if (info.f_blocks != 0 && info.f_bavail == 0) return ENOSPC;
  return 0;
}

// Empty when `place` may hold the user's runtime files.
std::optional<Refusal> refusalOf(const Place& place, bool create) {
  if (create) {
    const int made = place.madeWithParents ? CreatePrivateFolders(place.path)
                                           : (::mkdir(place.path.c_str(), 0700) == 0 ? 0 : errno);
    if (made != 0 && made != EEXIST)
      return Refusal{place.path + " cannot be made: " + std::strerror(made), fixFor(made, place.path)};
  }
  struct stat info {};
  if (::lstat(place.path.c_str(), &info) != 0) {
    if (errno == ENOENT && !create) return std::nullopt;
    return Refusal{place.path + " cannot be looked at: " + std::strerror(errno), {}};
  }
  const bool mine = info.st_uid == ::getuid();
  const std::string removal =
      mine ? "remove " + place.path
           : "have " + place.path + " removed (by " + ownerText(info.st_uid) + " or root)";
  // Someone else's folder (or a link planted in /tmp) must not receive our files.
  if (S_ISLNK(info.st_mode))
    return Refusal{place.path + " is a symbolic link of " + ownerText(info.st_uid), removal};
  if (!S_ISDIR(info.st_mode))
    return Refusal{place.path + " is not a folder (it belongs to " + ownerText(info.st_uid) + ")", removal};
  if (!mine)
    return Refusal{place.path + " is a folder of " + ownerText(info.st_uid) + ", not yours", removal};
  if ((info.st_mode & 0022) != 0) {
    char mode[8];
    (void)std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
    return Refusal{place.path + " can be written by others (mode " + mode + ")", "chmod 700 " + place.path};
  }
  // A folder where the lock or the socket cannot be made is no place for
  // them, whatever it held before: the next one is tried.
  if (const int why = noNewFilesIn(place.path); why != 0) {
    const std::string fix = why == EACCES ? "chmod 700 " + place.path : fixFor(why, place.path + "/");
    return Refusal{place.path + " takes no new files: " + std::strerror(why), fix, true};
  }
  return std::nullopt;
}

}  // namespace

RuntimeFolder FindRuntimeFolder(bool create) {
  std::string whyNot;
  std::string fixes = "set XDG_RUNTIME_DIR to a folder of your own (mode 0700)";
  std::vector<std::string> full;
  for (const Place& place : placesInOrder()) {
    const std::optional<Refusal> refusal = refusalOf(place, create);
    if (!refusal) return {place.path, {}, std::move(full)};
    whyNot += (whyNot.empty() ? "" : "; ") + refusal->why;
    if (!refusal->fix.empty()) fixes += ", or " + refusal->fix;
    if (refusal->full) full.push_back(place.path);
  }
  return {{},
          "no folder of your own for the program's runtime files: " + whyNot + ". To fix it, " + fixes,
          std::move(full)};
}

}  // namespace win
