// Hive files are edited by hand: any bytes must either be refused with a
// line number or read into a tree that writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../platform/win/registry/reg_text.h"

namespace {

using win::registry::Key;

bool sameTree(const Key& a, const Key& b) {
  if (a.name() != b.name() || a.values().size() != b.values().size() ||
      a.subKeys().size() != b.subKeys().size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.values().size(); ++i) {
    const auto& x = a.values()[i];
    const auto& y = b.values()[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (std::size_t i = 0; i < a.subKeys().size(); ++i) {
    if (!sameTree(*a.subKeys()[i], *b.subKeys()[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = win::registry::parseHive(text, "HKEY_CURRENT_USER");
  if (parsed.error) {
    if (parsed.error->line == 0 || parsed.root) __builtin_trap();
    return 0;
  }
  std::string written = win::registry::writeHive(*parsed.root, "HKEY_CURRENT_USER");
  auto again = win::registry::parseHive(written, "HKEY_CURRENT_USER");
  if (again.error || !sameTree(*parsed.root, *again.root)) __builtin_trap();
  return 0;
}
