// The relay routing table text comes from the mail system; every text must
// parse into groups that respect their limits and encode without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kvn/transaction_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto groups = kvn::parseRoutingTable(text);
  for (const kvn::RoutingGroup& group : groups) {
    const std::uint32_t low = group.id & 0xFFu;
    if (low < 0x30 || low > 0x3F || group.entries.empty() ||
        group.entries.size() > kvn::RoutingGroup::kMaxEntries || group.suffix.empty()) {
      std::abort();
    }
  }
  const auto encoded = kvn::encodeRoutingTable(groups);
  if (encoded.size() < 2 || encoded.front() != 0x30 || encoded.back() != 0x00) std::abort();
  return 0;
}
