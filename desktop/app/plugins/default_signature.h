// The default signature handed to the server plug-in's session: "<first>
// Windows Mobile <second>" (the two texts are locale strings 2120 and 2123),
// in a 128-byte room.
#pragma once

#include <cstddef>
#include <string>

namespace qvconfig {

inline constexpr std::size_t kDefaultSignatureBytes = 128;

// Fills `room` (kDefaultSignatureBytes bytes, ANSI code page); a longer text is
// cut to at most 127 bytes of whole characters and always terminated.
void formatDefaultSignature(const std::string& first, const std::string& second, char* room);

}  // namespace qvconfig
