/*
 * Parses a run of tag-length-value items into a map keyed by the tag byte, and answers flag
 * queries from the stored bytes. load clears earlier state before it parses, so queries describe
 * only the latest load. A fault stops the load but keeps the items stored before it. The
 * kItemValues item is never stored: when it is 8 bytes long it is split into two little-endian
 * 32-bit values, and any other length is dropped.
 */
#include "kvn/tag_store.h"

#include "kvn/byte_cursor.h"
#include "kvn/byte_order.h"

namespace qvconfig {

bool TagStore::load(const std::uint8_t* data, int count) {
  _items.clear();
  _values[0] = _values[1] = 0;
  if (data == nullptr || count <= 0) return false;
  kvn::ByteCursor cursor(data, count);
  while (!cursor.atEnd()) {
    const int tag = cursor.readByte();
    std::uint32_t length = 0;
    // A negative tag or a failed length read returns false and keeps the items already stored.
    if (tag < 0 || !cursor.readLength(&length)) return false;
    const std::uint8_t* bytes = cursor.take(length);
    if (bytes == nullptr) return false;
    if (tag == kItemValues) {
      // A values item of any other length is skipped, so both values stay 0 from the reset above.
      if (length == 8) {
        _values[0] = kvn::readLittleEndian32(bytes);
        _values[1] = kvn::readLittleEndian32(bytes + 4);
      }
      continue;
    }
    // A repeated tag replaces the earlier bytes, so the last one wins.
    _items[static_cast<std::uint8_t>(tag)] = kvn::Buffer(bytes, static_cast<int>(length));
  }
  return true;
}

bool TagStore::getItem(std::uint8_t tag, kvn::Buffer& out) const {
  const auto found = _items.find(tag);
  if (found == _items.end()) {
    out = kvn::Buffer();
    return false;
  }
  out = found->second;
  // The copy is rewound so the caller reads from the first byte, whatever position the stored
  // buffer had.
  out.seek(0, 0);
  return true;
}

const kvn::Buffer& TagStore::item(std::uint8_t tag) {
  const auto found = _items.find(tag);
  if (found == _items.end()) return _empty;
  found->second.seek(0, 0);
  return found->second;
}

bool TagStore::isAlpBitSet() const {
  const auto found = _items.find(kItemAlp);
  if (found == _items.end() || found->second.size() == 0) return false;
  // Only value 4 in the last byte counts. An empty item reads as clear.
  return (found->second.data()[found->second.size() - 1] & 4) != 0;
}

bool TagStore::isAlgorithmSupported(int algorithm) const {
  const auto found = _items.find(kItemKeyAlgorithms);
  // With no algorithm item at all, only triple DES is treated as supported.
  if (found == _items.end()) return algorithm == kAlgorithmTripleDes;
  if (algorithm < 1 || algorithm > 255) return false;
  // Algorithm 2 gives bit 1, which is byte 0 under mask 0x02. Algorithm 9 gives bit 8, which is
  // byte 1, so a one-byte item returns false.
  const int bit = algorithm - 1;
  if (bit / 8 >= found->second.size()) return false;
  return (found->second.data()[bit / 8] >> (bit % 8) & 1) != 0;
}

bool TagStore::isSentItemsRedirectionSupported() const {
  const auto found = _items.find(kItemSentItemsRedirection);
  return found != _items.end() && found->second.size() > 0 && found->second.data()[0] != 0;
}

}  // namespace qvconfig
