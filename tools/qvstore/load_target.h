// The data folder a load writes into, put back as it was when the load is
// refused: a fixture's mistake may show only once writing has begun (a value
// the stores refuse, an ID file's password record that is not one), and a
// half-made data folder would pass for a whole one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvstore {

class LoadTarget {
 public:
  // The folder as the system will open it: the part that is there with its
  // links and ".." followed, then the missing rest. Nullopt, with the reason,
  // when it is there and not an empty folder, or when a ".." follows a folder
  // that is not there (nothing can be opened through it). `folder` names it
  // in the reason as the user gave it.
  static std::optional<LoadTarget> resolve(const std::string& folder, std::string* why);

  // Absolute, with no link, "." or ".." in it: every path of the load is made
  // from this one.
  [[nodiscard]] const std::filesystem::path& path() const { return _path; }

  // Makes the missing folders on the way, the target included, private to
  // the user, and notes each. Empty, or why not.
  [[nodiscard]] std::string create();

  // Removes what the load made and nothing else: `made` (files and folders
  // the load created inside the target, in the order it made them), then the
  // folders create() made. A folder goes only when it is empty then: what
  // another program put there stays. Empty, or what could not be removed.
  [[nodiscard]] std::string undo(const std::vector<std::filesystem::path>& made) const;

 private:
  std::filesystem::path _path;
  // Folders the load needs that are not there yet, outermost first.
  std::vector<std::filesystem::path> _missing;
  std::vector<std::filesystem::path> _created;
};

}  // namespace qvstore
