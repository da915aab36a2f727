/*
 * Parses a desktop IT-policy blob of tag, length and value records into DesktopPolicy fields, and
 * keeps raw device and desktop policy bytes in ITPolicyInfo. Each length is a big-endian base-128
 * number that readPolicyLength decodes, and readValue also checks it against the bytes left.
 * parseDesktopPolicy walks the top-level records and hands a group record's value to walkGroup,
 * which walks nested type, length and value items the same way. ITPolicyInfo's setters copy the
 * bytes they are given, and its getter exposes them without copying.
 */
#include "qvnotes/desktop_policy.h"

#include <cstring>

namespace qvnotes {

namespace {

// Five 7-bit groups give at most 35 bits, so result never overflows; a fifth byte that still has
// its continuation bit set makes the read fail.
constexpr int kMaxLengthBytes = 5;

// A text value ends at its first NUL byte.
std::string policyText(const std::uint8_t* value, std::size_t length) {
  const auto* begin = reinterpret_cast<const char*>(value);
  const void* nul = length == 0 ? nullptr : std::memchr(begin, 0, length);
  // Example: the bytes 'a','b',0,'c' with length 4 give "ab". Without a NUL all length bytes are
  // kept, and length 0 gives an empty string without calling memchr.
  return std::string(
      begin, nul == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(nul) - begin));
}

// Only a first byte of exactly 1 counts, so 2 or an empty value reads as unset.
bool flagSet(const std::uint8_t* value, std::size_t length) { return length > 0 && value[0] == 1; }

// Reads one length at *pos and checks that its value fits in what is left.
bool readValue(const std::uint8_t* data, std::size_t length, std::size_t* pos, std::size_t* valueLength) {
  std::uint64_t value = 0;
  if (!readPolicyLength(data, length, pos, &value)) return false;
  // readPolicyLength only succeeds with *pos at or below length, so the subtraction cannot wrap; a
  // value equal to the bytes left is allowed.
  if (value > length - *pos) return false;
  *valueLength = static_cast<std::size_t>(value);
  return true;
}

}  // namespace

bool readPolicyLength(const std::uint8_t* data, std::size_t length, std::size_t* pos, std::uint64_t* value) {
  std::uint64_t result = 0;
  for (int i = 0; i < kMaxLengthBytes; ++i) {
    if (*pos >= length) return false;
    std::uint8_t byte = data[(*pos)++];
    // Example: bytes 0x81 0x05 give (1 << 7) | 5 = 133, and *pos ends just past the last byte
    // read.
    result = (result << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

bool DesktopPolicy::parseDesktopPolicy(const std::uint8_t* data, std::size_t length) {
  // A null buffer counts as valid only when it claims no bytes.
  if (data == nullptr) return length == 0;
  std::size_t pos = 0;
  // A lone trailing byte cannot hold a tag and a length.
  while (length > 0 && pos < length - 1) {
    std::uint8_t tag = data[pos++];
    std::size_t valueLength = 0;
    if (!readValue(data, length, &pos, &valueLength)) return false;
    const std::uint8_t* value = data + pos;
    // A field changes only when its tag appears, so other fields keep their earlier values;
    // unknown tags are skipped by their length.
    switch (tag) {
      case kPolicyTagMessage:
        message = policyText(value, valueLength);
        break;
      case kPolicyTagNoCalendarSync:
        if (flagSet(value, valueLength)) calendarSyncAllowed = 0;
        break;
      case kPolicyTagSignature:
        signature = policyText(value, valueLength);
        hasSignature = signature.empty() ? 0 : 1;
        break;
      case kPolicyTagDontSaveSent:
        // hasSaveSentItems marks that the tag was seen at all, while saveSentItems is cleared only
        // when the flag byte is 1.
        hasSaveSentItems = 1;
        if (flagSet(value, valueLength)) saveSentItems = 0;
        break;
      case kPolicyTagGroup:
        if (!walkGroup(value, valueLength)) return false;
        break;
      default:
        break;
    }
    // readValue capped valueLength at the bytes left, so pos stays at or below length here.
    pos += valueLength;
    if (tag == kPolicyTagPair) {
      // The pair's second value follows the first.
      if (!readValue(data, length, &pos, &valueLength)) return false;
      pos += valueLength;
    }
  }
  return true;
}

bool DesktopPolicy::walkGroup(const std::uint8_t* data, std::size_t length) {
  std::size_t pos = 0;
  while (pos < length) {
    std::uint8_t type = data[pos++];
    std::size_t valueLength = 0;
    if (!readValue(data, length, &pos, &valueLength)) return false;
    // pinFlag is set when a pin item is empty or its first byte is anything but 1.
    if (type == kPolicyGroupItemPin && !flagSet(data + pos, valueLength)) pinFlag = 1;
    pos += valueLength;
  }
  return true;
}

void ITPolicyInfo::reset() {
  present = 0;
  displayName.clear();
  sentTime = 0;
  _devicePolicy = {};
  _desktopPolicy = {};
}

bool ITPolicyInfo::getDevicePolicy(const std::uint8_t** data, std::uint32_t* length) const {
  // An empty store gives a null pointer and zero length, and the return value says whether there
  // are any bytes.
  if (data != nullptr) *data = _devicePolicy.empty() ? nullptr : _devicePolicy.data();
  if (length != nullptr) *length = static_cast<std::uint32_t>(_devicePolicy.size());
  return !_devicePolicy.empty();
}

bool ITPolicyInfo::setDevicePolicy(const std::uint8_t* data, std::uint32_t length) {
  // Null or empty input is refused and leaves the bytes stored earlier in place.
  if (data == nullptr || length == 0) return false;
  _devicePolicy.assign(data, data + length);
  return true;
}

bool ITPolicyInfo::setDesktopPolicy(const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr || length == 0) return false;
  _desktopPolicy.assign(data, data + length);
  return true;
}

}  // namespace qvnotes
