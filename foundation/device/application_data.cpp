/*
 * Parses tag-length-value items from raw bytes or a FormattedStream into a map keyed by type. Each
 * decode clears the map and the value first. Type 1 is kept as a single little-endian value when
 * it is 4 bytes long, and is dropped otherwise. A repeated type keeps its last bytes.
 * getTextEncodingFlags always sets 1, adds 2 when an id 0 is present and 4 when an id 1 is
 * present, so ids {1, 0} give 7.
 */
#include "kvn/application_data.h"

#include "kvn/byte_order.h"
#include "kvn/formatted_stream.h"

namespace kvn {

bool ApplicationData::parse(const std::uint8_t* data, int length) {
  // A negative length, or null data with a positive length, clears the state and fails. Null data
  // with length 0 decodes as empty input.
  if (length < 0 || (data == nullptr && length > 0)) {
    _items.clear();
    _value = 0;
    return false;
  }
  Buffer bytes(data, length);
  FormattedStream stream(&bytes);
  return decode(&stream);
}

bool ApplicationData::decode(FormattedStream* stream) {
  _items.clear();
  _value = 0;
  if (stream == nullptr || !stream->seek(0, 0)) {
    return false;
  }
  std::uint8_t type = 0;
  // The loop ends when no further type byte can be read. A failed length or payload read returns
  // false and keeps the items already stored.
  while (stream->readByte(type)) {
    std::uint32_t length = 0;
    if (!stream->readLength(length)) {
      return false;
    }
    Buffer item;
    // A zero length skips the read and stores an empty buffer for that type.
    if (length != 0 && !stream->readBuffer(item, static_cast<int>(length))) {
      return false;
    }
    if (type == 1) {
      if (length == 4) {
        _value = readLittleEndian32(item.data());
      }
      continue;
    }
    _items[type] = std::move(item);
  }
  return true;
}

bool ApplicationData::getItem(int type, Buffer& out) const {
  // The output is emptied first, so a missing type also leaves an empty buffer.
  out = Buffer();
  const auto found = _items.find(type);
  if (found == _items.end()) {
    return false;
  }
  out = found->second;
  out.seek(0, 0);
  return true;
}

const Buffer& ApplicationData::item(int type) {
  const auto found = _items.find(type);
  if (found == _items.end()) {
    return _empty;
  }
  found->second.seek(0, 0);
  return found->second;
}

bool ApplicationData::getItem5Flag() const {
  const auto found = _items.find(5);
  // Only the first byte of item 5 is tested. An empty item reads as false.
  return found != _items.end() && found->second.size() > 0 && found->second.data()[0] != 0;
}

std::uint8_t getTextEncodingFlags(const Buffer& ids) {
  std::uint8_t flags = 1;
  for (std::uint8_t id : ids.bytes()) {
    if (id == 0) flags |= 2;
    if (id == 1) flags |= 4;
  }
  return flags;
}

}  // namespace kvn
