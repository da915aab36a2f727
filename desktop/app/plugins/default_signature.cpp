#include "plugins/default_signature.h"

#include <cstdio>
#include <cstring>

namespace qvconfig {

void formatDefaultSignature(const std::string& first, const std::string& second, char* room) {
  std::memset(room, 0, kDefaultSignatureBytes);
  const std::string device = "Windows Mobile";
  // The ANSI code page is single-byte, so a cut never splits a character.
  (void)std::snprintf(room, kDefaultSignatureBytes, "%s %s %s", first.c_str(), device.c_str(),
                      second.c_str());
}

}  // namespace qvconfig
