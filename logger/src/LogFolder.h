// Where the log files live: the host program's folder and the configured
// Directory resolved against it.
#pragma once

#include <string>
#include <string_view>

namespace qvlog {

// Folder of the running program's executable, ending in '/'; "" when unknown.
[[nodiscard]] std::string programFolder();

// The configured Directory as a file system path ending in '/': backslashes
// become slashes, and a relative directory is taken under `programFolder`.
[[nodiscard]] std::string resolveLogFolder(std::string_view programFolder, std::u16string_view directory);

// Creates the folder when it does not exist (one level: parents are not
// created). False when it is missing afterwards.
bool ensureFolder(const std::string& folder);

}  // namespace qvlog
