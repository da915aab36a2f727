#include "packed_row.h"

#include <algorithm>
#include <cstring>

namespace mapi::detail {
namespace {

constexpr std::size_t kHeader = 2 * sizeof(std::uint32_t);  // tag, length

std::uint32_t u32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Walks the values: f(tag, offset of the stored form, its length); stops
// when f answers false.
template <class F>
void each(const std::string& bytes, F f) {
  std::size_t at = 0;
  while (at + kHeader <= bytes.size()) {
    const ULONG tag = u32At(bytes, at);
    const std::uint32_t length = u32At(bytes, at + sizeof(std::uint32_t));
    if (!f(tag, at + kHeader, length)) return;
    at += kHeader + length;
  }
}

std::optional<Value> valueAt(const std::string& bytes, ULONG tag, std::size_t at, std::uint32_t length) {
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data()) + at;
  return decode(tag, Bytes(data, data + length));
}

}  // namespace

PackedRow::PackedRow(const PropMap& row) {
  // Built in one buffer kept by the thread, then copied at its exact size.
  thread_local Bytes built;
  built.clear();
  for (const auto& [id, value] : row) {
    const std::size_t header = built.size();
    built.resize(header + kHeader);
    encodeTo(value, &built);
    const auto tag = static_cast<std::uint32_t>(value.tag);
    const auto length = static_cast<std::uint32_t>(built.size() - header - kHeader);
    std::memcpy(built.data() + header, &tag, sizeof tag);
    std::memcpy(built.data() + header + sizeof tag, &length, sizeof length);
  }
  _bytes.assign(reinterpret_cast<const char*>(built.data()), built.size());
}

void PackedRow::unpack(const std::vector<ULONG>* ids, PropMap* out) const {
  each(_bytes, [&](ULONG tag, std::size_t at, std::uint32_t length) {
    const ULONG id = PROP_ID(tag);
    if (ids && !std::binary_search(ids->begin(), ids->end(), id)) return true;
    if (auto value = valueAt(_bytes, tag, at, length)) (*out)[id] = std::move(*value);
    return true;
  });
}

std::optional<Value> PackedRow::find(ULONG propId) const {
  std::optional<Value> found;
  each(_bytes, [&](ULONG tag, std::size_t at, std::uint32_t length) {
    if (PROP_ID(tag) < propId) return true;
    if (PROP_ID(tag) == propId) found = valueAt(_bytes, tag, at, length);
    return false;
  });
  return found;
}

}  // namespace mapi::detail
