// The application-data records of the handheld's capability reply: tagged
// items of [type][length][bytes]. Item 8 lists the text encodings accepted
// for desktop data, item 9 those for calendar data, item 5 the SYNC flag.
#pragma once

#include <cstdint>
#include <map>

#include "kvn/buffer.h"

namespace kvn {

class FormattedStream;

class ApplicationData {
 public:
  // Copies the bytes and decodes them. False for a null data with a length,
  // a negative length, or malformed records (the items read before stay).
  bool parse(const std::uint8_t* data, int length);
  // Clears, rewinds the stream and reads records to its end. A type-1
  // record of 4 bytes sets value() (little-endian); of another length it is
  // dropped; other types are kept, a later one replacing an earlier one.
  bool decode(FormattedStream* stream);

  // A copy of the item rewound to 0; false (and out empty) when absent.
  bool getItem(int type, Buffer& out) const;
  // The stored item rewound to 0, or an empty buffer.
  [[nodiscard]] const Buffer& item(int type);
  // The first byte of item 5 is not 0; false when absent or empty.
  [[nodiscard]] bool getItem5Flag() const;
  [[nodiscard]] std::uint32_t value() const { return _value; }

 private:
  std::uint32_t _value = 0;
  std::map<int, Buffer> _items;
  Buffer _empty;
};

// 1 (Windows-1252), plus 2 when an id byte 0 (UTF-8) is listed, plus 4 when
// an id byte 1 (UTF-16BE) is listed.
[[nodiscard]] std::uint8_t getTextEncodingFlags(const Buffer& ids);

}  // namespace kvn
