// Data books: the parsed form of the handheld's replies.
//
// A reply is the book marker 0x10 followed by records until it ends:
//   record = type (1 byte), content length (base-128 number), content
//   content = fields {tag (1 byte), length (number), value}, then one end byte
// A field tag 0 ends the fields early; exactly the end byte must follow it.
// Unknown record types and field tags are skipped by their length. Every
// read is bounded by the reply: a length that points past the end of the
// reply or of its record makes the record invalid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvn/device_capabilities.h"

namespace qvconfig {

// Parse results (0: accepted).
inline constexpr int kBookOk = 0;
inline constexpr int kBookNoData = -4;
inline constexpr int kBookNoMarker = -5;
inline constexpr int kBookBadDottedField = -7;
inline constexpr int kBookBadRecordEnd = -8;
inline constexpr int kBookNoMemory = -9;

inline constexpr std::uint8_t kBookMarker = 0x10;

// Reads a base-128 number, most significant group first, at most 5 bytes
// and 32 bits. The count of bytes used, or nullopt when the data ends first
// or the value overflows.
struct NumberRead {
  std::uint32_t value = 0;
  int used = 0;
};
[[nodiscard]] std::optional<NumberRead> readNumber(const std::uint8_t* data, int length);

// A field's value as a big-endian number; beyond 4 bytes the high bytes
// fall out, an empty value is 0.
[[nodiscard]] std::uint32_t fieldValue(const std::uint8_t* value, std::uint32_t length);

class DataBook {
 public:
  virtual ~DataBook() = default;

  // Null data or no bytes: -4; a first byte other than 0x10: -5; otherwise
  // the first failing record's code, or 0 once every record parsed.
  virtual int parse(const std::uint8_t* data, int length);
  // Reads one record at *position (inside data[0..length)) and moves the
  // position past it.
  virtual int parseRecord(const std::uint8_t* data, int length, int* position);

  // 16 once a reply was accepted.
  [[nodiscard]] int bookTag() const { return _bookTag; }

 protected:
  // Hands one field of a known record to the book; a non-zero result makes
  // the record invalid with that code.
  virtual int readField(std::uint8_t recordType, std::uint8_t tag, const std::uint8_t* value,
                        std::uint32_t length) = 0;
  // Whether the book reads records of this type (others are skipped).
  [[nodiscard]] virtual bool readsRecord(std::uint8_t recordType) const = 0;
  // Called before the fields of a record it reads.
  virtual void beginRecord(std::uint8_t recordType) {}

 private:
  int readFields(std::uint8_t recordType, const std::uint8_t* content, std::uint32_t length);

  int _bookTag = 0;
};

// The reply to the connect request, also seeded with the capability bytes
// the mail system keeps. It is the capabilities object the server plug-in
// reads during the device transaction and the calendar load.
class DeviceCapabilitiesDataBook final : public DataBook, public kvn::DeviceCapabilities {
 public:
  // Password encoding that the program cannot send.
  static constexpr std::uint32_t kUnsupportedPasswordEncoding = 16;

  // 0: the device requires a calendar bulk load.
  [[nodiscard]] std::uint32_t getCICALStatus() const { return _cicalStatus; }
  // 0: the device supports the calendar bulk load.
  [[nodiscard]] std::uint32_t getCICALFlag() const override { return _cicalFlag; }
  // Exact, case-sensitive comparison with each entry; false for null.
  [[nodiscard]] bool doesBulkLoadIgnoreListContain(const char* text) const;
  [[nodiscard]] const std::vector<std::string>& bulkLoadIgnoreList() const { return _ignoreList; }

  [[nodiscard]] bool isPasswordEncodingUnsupported() const {
    return _passwordEncoding == kUnsupportedPasswordEncoding;
  }
  // Flag bit 0.
  [[nodiscard]] bool isDeviceFlagBit0Set() const { return (_deviceFlags & 1u) != 0; }
  // Flag bit 1: the device is locked with a password.
  [[nodiscard]] bool isDevicePasswordSet() const { return (_deviceFlags & 2u) != 0; }
  [[nodiscard]] std::uint32_t passwordAttemptCount() const { return _passwordAttempts; }
  [[nodiscard]] std::uint32_t passwordEncoding() const { return _passwordEncoding; }
  [[nodiscard]] std::uint32_t deviceFlags() const { return _deviceFlags; }
  [[nodiscard]] std::uint32_t getPIN() const { return _pin; }
  [[nodiscard]] const std::optional<std::string>& dottedText() const { return _dottedText; }
  [[nodiscard]] std::uint32_t record3Value() const { return _record3Value; }

  [[nodiscard]] std::uint32_t getCMIMEStatus() const override { return _cmimeStatus; }
  [[nodiscard]] std::uint32_t getALPStatus() const override { return _alpStatus; }
  [[nodiscard]] std::uint32_t getIPPPStatus() const override { return _ipppStatus; }
  int getRawData(const std::uint8_t** data, std::uint32_t* count) const override;

  // 1 to 1024 bytes are copied; any other count (or null) empties the store.
  void setRawCapabilities(const std::uint8_t* data, int count);
  void getRawCapabilities(const std::uint8_t** data, int* count) const;

 protected:
  int readField(std::uint8_t recordType, std::uint8_t tag, const std::uint8_t* value,
                std::uint32_t length) override;
  [[nodiscard]] bool readsRecord(std::uint8_t recordType) const override;
  void beginRecord(std::uint8_t recordType) override;

 private:
  std::uint32_t _passwordAttempts = 0;
  std::uint32_t _passwordEncoding = 0;
  std::uint32_t _cicalFlag = 0;
  std::uint32_t _pin = 0;
  std::optional<std::string> _dottedText;
  std::uint32_t _record3Value = 7;
  std::uint32_t _cicalStatus = 0;
  std::uint32_t _cmimeStatus = 0;
  std::uint32_t _alpStatus = 0;
  std::uint32_t _ipppStatus = 0;
  std::uint32_t _deviceFlags = 0;
  std::array<std::uint8_t, kMaxRawBytes> _raw{};
  std::uint32_t _rawCount = 0;
  std::vector<std::string> _ignoreList;
};

// The reply to each calendar bulk-load request. Values persist between
// replies; state 2 with result 1 lets the load go on.
class BulkLoadControlDataBook final : public DataBook {
 public:
  [[nodiscard]] std::uint32_t controlState() const { return _state; }
  [[nodiscard]] std::uint32_t controlResult() const { return _result; }
  [[nodiscard]] bool letsLoadContinue() const { return _state == 2 && _result == 1; }

 protected:
  int readField(std::uint8_t recordType, std::uint8_t tag, const std::uint8_t* value,
                std::uint32_t length) override;
  [[nodiscard]] bool readsRecord(std::uint8_t recordType) const override { return recordType == 1; }

 private:
  std::uint32_t _state = 0;
  std::uint32_t _result = 0;
};

}  // namespace qvconfig
