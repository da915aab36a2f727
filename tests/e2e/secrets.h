// Looks through every file a run left for secrets: passwords (as typed and
// as UTF-16) and encryption keys (as hexadecimal text in either case, and as
// their raw bytes). A key's own home, the profiles database that QVH reads it
// from, is left out of the key search only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qve2e {

struct Secret {
  std::string what;  // "the Notes password", "the current key", ...
  std::string text;
  bool isKeyText = false;  // hexadecimal key text: also looked for as raw bytes
};

// "<file>: <what> (<form>)" for each secret found; empty when none is.
[[nodiscard]] std::vector<std::string> findSecrets(const std::vector<std::filesystem::path>& files,
                                                   const std::vector<Secret>& secrets,
                                                   const std::filesystem::path& keyHome);

}  // namespace qve2e
