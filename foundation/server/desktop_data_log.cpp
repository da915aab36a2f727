// The log form of the desktop data. The block may carry the encryption key
// the device is to use; the log shows the key member's structure and the
// key's length, never its bytes.
#include <cstring>

#include "kvn/byte_cursor.h"
#include "kvn/hex.h"
#include "kvn/transaction_data.h"

namespace kvn {
namespace {

constexpr std::uint8_t kLeadByte = 0x10;
constexpr std::uint8_t kServiceRecord = 0x02;
constexpr std::uint8_t kKeyMember = 0x14;

void appendHex(std::string& out, const std::uint8_t* data, std::size_t count) {
  bytesToHex(out, data, static_cast<int>(count));
}

// [type][length], their bytes appended as hex; the value is handed back.
bool readMember(ByteCursor& cursor, std::string& out, int& type, const std::uint8_t*& value,
                std::uint32_t& length) {
  const std::uint8_t* start = cursor.take(0);
  const int left = cursor.left();
  type = cursor.readByte();
  if (type < 0 || !cursor.readLength(&length)) return false;
  appendHex(out, start, static_cast<std::size_t>(left - cursor.left()));
  value = cursor.take(length);
  return value != nullptr;
}

// The key member's value: [key type][identifier text, 0x00][key bytes].
bool appendKeyMember(std::string& out, const std::uint8_t* value, std::uint32_t length) {
  if (length == 0) return true;
  const void* nul = std::memchr(value + 1, 0, length - 1);
  if (nul == nullptr) return false;
  const std::size_t head = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - value) + 1;
  appendHex(out, value, head);
  out += "<key: " + std::to_string(length - head) + " bytes>";
  return true;
}

// A service record: 0x10, typed members, 0x00.
bool appendRecord(std::string& out, const std::uint8_t* value, std::uint32_t length) {
  if (length < 2 || value[0] != kLeadByte || value[length - 1] != 0x00) return false;
  appendHex(out, value, 1);
  ByteCursor cursor(value + 1, static_cast<int>(length - 2));
  while (!cursor.atEnd()) {
    int type = 0;
    const std::uint8_t* member = nullptr;
    std::uint32_t memberLength = 0;
    if (!readMember(cursor, out, type, member, memberLength)) return false;
    if (type == kKeyMember) {
      if (!appendKeyMember(out, member, memberLength)) return false;
    } else {
      appendHex(out, member, memberLength);
    }
  }
  appendHex(out, value + length - 1, 1);
  return true;
}

}  // namespace

std::string desktopDataForLog(const std::uint8_t* data, int size) {
  std::string opaque = "<" + std::to_string(size < 0 ? 0 : size) + " bytes>";
  if (data == nullptr || size < 1 || data[0] != kLeadByte) return opaque;
  std::string out;
  appendHex(out, data, 1);
  ByteCursor cursor(data + 1, size - 1);
  while (!cursor.atEnd()) {
    int type = 0;
    const std::uint8_t* value = nullptr;
    std::uint32_t length = 0;
    if (!readMember(cursor, out, type, value, length)) return opaque;
    if (type == kServiceRecord) {
      if (!appendRecord(out, value, length)) return opaque;
    } else {
      appendHex(out, value, length);
    }
  }
  return out;
}

}  // namespace kvn
