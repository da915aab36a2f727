/*
 * Packs a property map into one string of entries, each an 8-byte header (the tag, then the length
 * of the encoded form, as native-endian 32-bit fields) followed by the encoded bytes. The map
 * constructor encodes every value itself. The Builder copies stored forms unchanged and splices
 * computed values in by id, so callers feed it stored values in ascending id order and then call
 * finish. unpack and find walk the entries with each and decode only the values asked for.
 */
#include "packed_row.h"

#include <algorithm>
#include <cstring>

namespace mapi::detail {
namespace {

constexpr std::size_t kHeader = 2 * sizeof(std::uint32_t);  // tag, length

// memcpy reads the field without assuming alignment, because entries are not padded and a header
// can start at any offset; the caller keeps at + 4 within the string.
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
    // The next header sits right after this form: a 12-byte form behind a header at 0 puts the
    // next header at 20.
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
    // The length is known only once encodeTo has appended. With the header at 0 and 12 bytes
    // appended, size 20 gives 20 - 0 - 8 = 12.
    const auto length = static_cast<std::uint32_t>(built.size() - header - kHeader);
    std::memcpy(built.data() + header, &tag, sizeof tag);
    std::memcpy(built.data() + header + sizeof tag, &length, sizeof length);
  }
  _bytes.assign(reinterpret_cast<const char*>(built.data()), built.size());
}

PackedRow::Builder::Builder(const PropMap& computed) : _computed(computed), _next(computed.begin()) {}

std::size_t PackedRow::Builder::header(ULONG tag, std::size_t length) {
  const std::size_t at = _built.size();
  const auto tag32 = static_cast<std::uint32_t>(tag);
  const auto length32 = static_cast<std::uint32_t>(length);
  _built.resize(at + kHeader);
  std::memcpy(_built.data() + at, &tag32, sizeof tag32);
  std::memcpy(_built.data() + at + sizeof tag32, &length32, sizeof length32);
  return at;
}

void PackedRow::Builder::addComputedBefore(ULONG id) {
  for (; _next != _computed.end() && _next->first < id; ++_next) {
    // The length is written as 0 here and patched below once encodeTo has appended, so the header
    // still precedes its form.
    const std::size_t at = header(_next->second.tag, 0);
    encodeTo(_next->second, &_built);
    const auto length = static_cast<std::uint32_t>(_built.size() - at - kHeader);
    std::memcpy(_built.data() + at + sizeof(std::uint32_t), &length, sizeof length);
  }
}

void PackedRow::Builder::addStored(ULONG tag, const BYTE* data, std::size_t size) {
  const ULONG id = PROP_ID(tag);
  addComputedBefore(id);
  // _next stays on this computed value, so the next addComputedBefore with a higher id writes it,
  // or finish does at the latest.
  if (_next != _computed.end() && _next->first == id) return;  // the computed value stands
  // Of two stored values of one id the last read stands, as in a map of them.
  if (_any && _lastId == id) _built.resize(_lastAt);
  _lastAt = header(tag, size);
  _lastId = id;
  _any = true;
  _built.insert(_built.end(), data, data + size);
}

PackedRow PackedRow::Builder::finish() {
  addComputedBefore(0x10000);  // past every property id
  PackedRow row;
  row._bytes.assign(reinterpret_cast<const char*>(_built.data()), _built.size());
  return row;
}

void PackedRow::unpack(const std::vector<ULONG>* ids, PropMap* out) const {
  each(_bytes, [&](ULONG tag, std::size_t at, std::uint32_t length) {
    const ULONG id = PROP_ID(tag);
    // ids must be sorted for binary_search. Values that decode rejects are skipped, and an id
    // already in *out is overwritten.
    if (ids && !std::binary_search(ids->begin(), ids->end(), id)) return true;
    if (auto value = valueAt(_bytes, tag, at, length)) (*out)[id] = std::move(*value);
    return true;
  });
}

std::optional<Value> PackedRow::find(ULONG propId) const {
  std::optional<Value> found;
  each(_bytes, [&](ULONG tag, std::size_t at, std::uint32_t length) {
    // Ids ascend, so the walk stops at the first id not below propId. With ids 1, 5 and 9, looking
    // for 6 stops at 9 and leaves nullopt.
    if (PROP_ID(tag) < propId) return true;
    if (PROP_ID(tag) == propId) found = valueAt(_bytes, tag, at, length);
    return false;
  });
  return found;
}

}  // namespace mapi::detail
