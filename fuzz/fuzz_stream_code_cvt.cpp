// Log files of earlier runs are read back through the byte-form facets: any
// bytes must decode within the given ranges and re-encode without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kvn/stream_code_cvt.h"

namespace {

void check(const kvn::StreamCodeCvtFacet& facet, const char* bytes, std::size_t size, std::size_t room) {
  kvn::StreamCodeCvtFacet::state_type state = 0;
  std::vector<char16_t> text(room + 1);
  const char* fromNext = nullptr;
  char16_t* toNext = nullptr;
  facet.in(state, bytes, bytes + size, fromNext, text.data(), text.data() + room, toNext);
  if (fromNext < bytes || fromNext > bytes + size || toNext < text.data() || toNext > text.data() + room)
    std::abort();
  const int length = facet.length(state, bytes, bytes + size, room);
  if (length < 0 || static_cast<std::size_t>(length) > size) std::abort();

  const std::size_t decoded = static_cast<std::size_t>(toNext - text.data());
  std::vector<char> again(decoded * static_cast<std::size_t>(facet.max_length()) + 1);
  const char16_t* textNext = nullptr;
  char* bytesNext = nullptr;
  facet.out(state, text.data(), text.data() + decoded, textNext, again.data(), again.data() + again.size(),
            bytesNext);
  // Only a high surrogate at the very end may wait for its partner.
  if (textNext + 1 < text.data() + decoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t room = data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  check(kvn::UTF8StreamCodeCvtFacet(), bytes, size - 1, room);
  check(kvn::UnicodeStreamCodeCvtFacet(), bytes, size - 1, room);
  return 0;
}
