// The data folder a load writes into, put back as it was when the load is
// refused: a fixture's mistake may show only once writing has begun (a value
// the stores refuse, a second database at the same path), and a half-made
// data folder would pass for a whole one.
#pragma once

#include <filesystem>
#include <string>

namespace qvstore {

class LoadTarget {
 public:
  // Notes what is there now; the folder is missing or empty.
  explicit LoadTarget(const std::string& folder);

  // Removes what the load made: the folders it created on the way to the
  // target, the target included, or everything it put into a target that was
  // there. Empty, or what could not be removed, on failure.
  [[nodiscard]] std::string undo() const;

 private:
  std::filesystem::path _folder;
  // The outermost folder the load will create; empty when the target exists.
  std::filesystem::path _outermostNew;
};

}  // namespace qvstore
