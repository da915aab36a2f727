#include "plugins/default_signature.h"

#include <cstring>

#include "win/codepage.h"

namespace qvconfig {

void formatDefaultSignature(const std::string& first, const std::string& second, char* room) {
  std::memset(room, 0, kDefaultSignatureBytes);
  const std::string joined = std::string(first.c_str()) + " Windows Mobile " + second.c_str();
  // A cut keeps whole characters: in a UTF-8 code page one may take several bytes.
  std::memcpy(room, joined.data(), win::WholeCharacterPrefix(joined, kDefaultSignatureBytes - 1));
}

}  // namespace qvconfig
