/*
 * Parses a book reply: a marker byte, then records that are each a type byte, a length and that
 * many content bytes. A record's content is a run of tag, length and value fields closed by one
 * end byte. DataBook walks records and fields with bounds checks. For each record type that
 * readsRecord accepts, it calls beginRecord and then passes every field to the subclass's
 * readField. DeviceCapabilitiesDataBook keeps numbers, a dotted text, an ignore list and raw
 * capability bytes from those fields, and BulkLoadControlDataBook keeps two numbers.
 */
#include "kvn/device_books.h"

#include <cstring>
#include <new>

#include "kvn/byte_cursor.h"
#include "kvn/byte_order.h"

namespace qvconfig {

// Decodes a length prefix at the start of data and reports its value and the bytes it took,
// counted as those the cursor no longer has left.
std::optional<NumberRead> readNumber(const std::uint8_t* data, int length) {
  kvn::ByteCursor cursor(data, length);
  std::uint32_t value = 0;
  if (!cursor.readLength(&value)) return std::nullopt;
  return NumberRead{value, length - cursor.left()};
}

// Reads the value as one big-endian number in which only the last four bytes count, so an empty
// value gives 0.
std::uint32_t fieldValue(const std::uint8_t* value, std::uint32_t length) {
  return kvn::readBigEndian(value, length);
}

// Stops at the first record that fails and returns its code; _bookTag is set only after every
// record up to the end has parsed. Each record moves the position forward by at least its type
// byte, so the loop ends.
int DataBook::parse(const std::uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return kBookNoData;
  if (data[0] != kBookMarker) return kBookNoMarker;
  int position = 1;
  while (position < length) {
    const int result = parseRecord(data, length, &position);
    if (result != kBookOk) return result;
  }
  _bookTag = kBookMarker;
  return kBookOk;
}

int DataBook::parseRecord(const std::uint8_t* data, int length, int* position) {
  if (data == nullptr || position == nullptr || *position < 0 || *position >= length)
    return kBookBadRecordEnd;
  const std::uint8_t recordType = data[*position];
  const int afterType = *position + 1;
  // The length is read only from the bytes left after the type byte, so it cannot run past the
  // reply.
  const auto contentLength = readNumber(data + afterType, length - afterType);
  if (!contentLength) return kBookBadRecordEnd;
  const int contentStart = afterType + contentLength->used;
  // The content must lie inside the reply: a hostile length never makes a
  // reader step past its end.
  if (contentLength->value > static_cast<std::uint32_t>(length - contentStart)) return kBookBadRecordEnd;
  *position = contentStart + static_cast<int>(contentLength->value);
  // The position has already moved past the content, so record types this book does not read are
  // skipped whole.
  if (!readsRecord(recordType)) return kBookOk;
  beginRecord(recordType);
  return readFields(recordType, data + contentStart, contentLength->value);
}

int DataBook::readFields(std::uint8_t recordType, const std::uint8_t* content, std::uint32_t length) {
  // The last byte is the record's end byte; fields must stop right before it.
  if (length == 0) return kBookBadRecordEnd;
  // Fields must end at or before fieldsEnd; the end byte itself is not inspected. For content {16,
  // 1, 7, E} with a one-byte length, the tag 16 field takes bytes 0 to 2, at becomes 3, which
  // equals fieldsEnd, and the record is accepted.
  const std::uint32_t fieldsEnd = length - 1;
  std::uint32_t at = 0;
  // A field needs at least its tag plus the end byte, so the loop ends when fewer than two bytes
  // remain.
  while (length - at >= 2) {
    const std::uint8_t tag = content[at];
    if (tag == 0) {
      // An early end: only the end byte may follow.
      return length - at == 2 ? kBookOk : kBookBadRecordEnd;
    }
    const auto valueLength = readNumber(content + at + 1, static_cast<int>(length - at - 1));
    if (!valueLength) return kBookBadRecordEnd;
    const std::uint32_t valueStart = at + 1 + static_cast<std::uint32_t>(valueLength->used);
    // Checking valueStart against fieldsEnd first keeps fieldsEnd - valueStart from wrapping below
    // zero.
    if (valueStart > fieldsEnd || valueLength->value > fieldsEnd - valueStart) return kBookBadRecordEnd;
    const int result = readField(recordType, tag, content + valueStart, valueLength->value);
    if (result != kBookOk) return result;
    at = valueStart + valueLength->value;
  }
  return at == fieldsEnd ? kBookOk : kBookBadRecordEnd;
}

// --- DeviceCapabilitiesDataBook ---------------------------------------------

bool DeviceCapabilitiesDataBook::readsRecord(std::uint8_t recordType) const {
  // Only these record types reach beginRecord and readField; parseRecord skips all others.
  return recordType == 1 || recordType == 3 || recordType == 4 || recordType == 5 || recordType == 6;
}

void DeviceCapabilitiesDataBook::beginRecord(std::uint8_t recordType) {
  // Each record 3 carries the whole ignore list.
  if (recordType == 3) _ignoreList.clear();
}

int DeviceCapabilitiesDataBook::readField(std::uint8_t recordType, std::uint8_t tag,
                                          const std::uint8_t* value, std::uint32_t length) {
  // The number is read for every tag, including tags whose bytes are used another way; unknown
  // tags change nothing and still return kBookOk.
  const std::uint32_t number = fieldValue(value, length);
  switch (recordType) {
    case 1:
      if (tag == 16) {
        _pin = number;
      } else if (tag == 32) {
        if (length != 4) return kBookBadDottedField;
        try {
          _dottedText = std::to_string(value[0]) + "." + std::to_string(value[1]) + "." +
                        std::to_string(value[2]) + "." + std::to_string(value[3]);
        } catch (const std::bad_alloc&) {
          return kBookNoMemory;
        }
      }
      break;
    case 3:
      if (tag == 16) {
        _record3Value = number;
      } else if (tag == 32) {
        _cicalStatus = number;
      } else if (tag == 48) {
        // A text per field; a terminator, when the device sends one, is not
        // part of the text.
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(value, 0, length));
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - value) : length;
        try {
          _ignoreList.emplace_back(reinterpret_cast<const char*>(value), n);
        } catch (const std::bad_alloc&) {
          return kBookNoMemory;
        }
      }
      break;
    case 4:
      if (tag == 16) {
        _cmimeStatus = number;
      } else if (tag == 32) {
        _alpStatus = number;
      } else if (tag == 48) {
        _cicalFlag = number;
      } else if (tag == 64) {
        _ipppStatus = number;
      }
      break;
    case 5:
      if (tag == 16) setRawCapabilities(value, static_cast<int>(length));
      break;
    case 6:
      if (tag == 16) {
        _deviceFlags = number;
      } else if (tag == 32) {
        _passwordAttempts = number;
      } else if (tag == 48) {
        _passwordEncoding = number;
      }
      break;
    default:
      break;
  }
  return kBookOk;
}

bool DeviceCapabilitiesDataBook::doesBulkLoadIgnoreListContain(const char* text) const {
  if (text == nullptr) return false;
  for (const auto& entry : _ignoreList) {
    if (entry == text) return true;
  }
  return false;
}

// Either output may be null. The pointer refers to the book's own raw store, and the count says
// how many of its bytes are set.
int DeviceCapabilitiesDataBook::getRawData(const std::uint8_t** data, std::uint32_t* count) const {
  if (data != nullptr) *data = _raw.data();
  if (count != nullptr) *count = _rawCount;
  return 0;
}

// A null, empty or oversized value sets the count to 0 and stores nothing.
void DeviceCapabilitiesDataBook::setRawCapabilities(const std::uint8_t* data, int count) {
  if (data == nullptr || count < 1 || count > static_cast<int>(kMaxRawBytes)) {
    _rawCount = 0;
    return;
  }
  std::memcpy(_raw.data(), data, static_cast<std::size_t>(count));
  _rawCount = static_cast<std::uint32_t>(count);
}

void DeviceCapabilitiesDataBook::getRawCapabilities(const std::uint8_t** data, int* count) const {
  if (data != nullptr) *data = _raw.data();
  if (count != nullptr) *count = static_cast<int>(_rawCount);
}

// --- BulkLoadControlDataBook ------------------------------------------------

int BulkLoadControlDataBook::readField(std::uint8_t recordType, std::uint8_t tag, const std::uint8_t* value,
                                       std::uint32_t length) {
  // The record type plays no part here: tags 16 and 32 fill the two numbers, and other tags are
  // ignored.
  if (tag == 16) {
    _state = fieldValue(value, length);
  } else if (tag == 32) {
    _result = fieldValue(value, length);
  }
  return kBookOk;
}

}  // namespace qvconfig
