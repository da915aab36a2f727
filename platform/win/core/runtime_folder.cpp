#include "win/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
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
  std::string fix;  // empty when the user can do nothing about this place
};

// Empty when `place` may hold the user's runtime files.
std::optional<Refusal> refusalOf(const Place& place, bool create) {
  if (create) {
    const int made = place.madeWithParents ? CreatePrivateFolders(place.path)
                                           : (::mkdir(place.path.c_str(), 0700) == 0 ? 0 : errno);
    if (made != 0 && made != EEXIST)
      return Refusal{place.path + " cannot be made: " + std::strerror(made), {}};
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
  return std::nullopt;
}

}  // namespace

RuntimeFolder FindRuntimeFolder(bool create) {
  std::string whyNot;
  std::string fixes = "set XDG_RUNTIME_DIR to a folder of your own (mode 0700)";
  for (const Place& place : placesInOrder()) {
    const std::optional<Refusal> refusal = refusalOf(place, create);
    if (!refusal) return {place.path, {}};
    whyNot += (whyNot.empty() ? "" : "; ") + refusal->why;
    if (!refusal->fix.empty()) fixes += ", or " + refusal->fix;
  }
  return {{}, "no folder of your own for the program's runtime files: " + whyNot + ". To fix it, " + fixes};
}

}  // namespace win
