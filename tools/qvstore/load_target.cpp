#include "load_target.h"

#include <system_error>

namespace qvstore {
namespace {

namespace fs = std::filesystem;

// There as anything, a link that leads nowhere included: that is not the load's to remove.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

LoadTarget::LoadTarget(const std::string& folder) : _folder(folder) {
  std::error_code ec;
  fs::path path = fs::absolute(_folder, ec).lexically_normal();
  if (ec || present(path)) return;
  if (!path.has_filename()) path = path.parent_path();  // "new/" names "new"
  // The load creates every missing folder on the way, as private folders.
  while (path.has_relative_path() && !present(path.parent_path())) path = path.parent_path();
  _outermostNew = path;
}

std::string LoadTarget::undo() const {
  std::error_code ec;
  if (!_outermostNew.empty()) {
    fs::remove_all(_outermostNew, ec);
    return ec ? _outermostNew.string() + ": " + ec.message() : std::string();
  }
  for (fs::directory_iterator entry(_folder, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::error_code removing;
    fs::remove_all(entry->path(), removing);
    if (removing) return entry->path().string() + ": " + removing.message();
  }
  return ec ? _folder.string() + ": " + ec.message() : std::string();
}

}  // namespace qvstore
