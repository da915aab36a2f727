#include "load_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qvstore {
namespace {

namespace fs = std::filesystem;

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
  fs::path at = given.root_path();
  const fs::path parts = given.relative_path();
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    if (part->empty() || *part == ".") continue;
    if (!target._missing.empty()) {
      if (*part == "..")
        return refuse(at.string() + " is not there, so the \"..\" after it leads to no folder");
      at /= *part;
      target._missing.push_back(at);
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
      at = next;
      target._missing.push_back(at);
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
  if (target._missing.empty()) {
    const bool empty = fs::is_empty(at, ec);
    if (ec) return refuse(ec.message());
    if (!empty) return refuse("folder not empty (load needs a new or empty folder)");
  }
  target._path = at;
  return target;
}

std::string LoadTarget::create() {
  for (const fs::path& folder : _missing) {
    // A folder that appeared since it was looked at is another program's.
    if (::mkdir(folder.c_str(), 0700) != 0) return folder.string() + ": " + std::strerror(errno);
    _created.push_back(folder);
  }
  return {};
}

std::string LoadTarget::undo(const std::vector<fs::path>& made) const {
  std::string left;
  auto remove = [&left](const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);  // a file, or a folder once it is empty; a link itself, not where it leads
    if (ec && ec != std::errc::directory_not_empty && ec != std::errc::file_exists && left.empty())
      left = path.string() + ": " + ec.message();
  };
  for (auto path = made.rbegin(); path != made.rend(); ++path) {
    const fs::path inside = path->lexically_normal().lexically_relative(_path);
    if (!inside.empty() && inside != "." && *inside.begin() != "..") remove(*path);
  }
  for (auto folder = _created.rbegin(); folder != _created.rend(); ++folder) remove(*folder);
  return left;
}

}  // namespace qvstore
