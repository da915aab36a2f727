// The requests the program sends to the handheld through the link's ioctl,
// encoded with the type-length tree encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvn/calendar_upload_listener.h"
#include "kvn/device_capabilities.h"
#include "kvn/server_call_table.h"
#include "kvn/tree_encoder.h"
#include "qvconfig/secure_bytes.h"

namespace qvconfig {

// Results of TreeEncoderCICAL::prepareCicalLoadData.
inline constexpr int kCicalLoadOk = 0;
inline constexpr int kCicalEncodeFailed = -3;
// The plug-in answered something other than 0 (more), 1 (last) or 2 (no entries).
inline constexpr int kCicalSlotFailed = -1;

// Link ioctl commands.
inline constexpr int kCommandConnect = 1;
inline constexpr int kCommandDesktopData = 2;
inline constexpr int kCommandCalendarBlock = 3;
inline constexpr int kCommandBeginBulkLoad = 4;
inline constexpr int kCommandEndBulkLoad = 5;

// The connect request (command 1):
//  - with a password: a type-16 field holding 0x10, the stamp as a sized
//    4-byte big-endian value, and a type-32 field with the password in
//    UTF-16 little-endian without terminator. A missing stamp is first set
//    to the low 32 bits of the current time in seconds;
//  - with a stamp only: the same without the password field;
//  - with neither: the single byte 0x10.
// The result may hold the password, so it wipes itself.
[[nodiscard]] SecureBytes buildConnectRequest(const char16_t* password, std::optional<std::uint32_t>& stamp);

// The begin-bulk-load request (command 4): 0x10, then a type-1 field whose
// value is a type-16 field holding the routing text (ANSI; sent in the
// handheld's plain form) and one NUL.
[[nodiscard]] std::vector<std::uint8_t> buildBeginBulkLoadRequest(const std::string& routingText);

// The control book in front of each calendar block: record 1 with field
// 16 = state (1 the last block, 2 more follow) and its end byte.
[[nodiscard]] std::vector<std::uint8_t> buildCalendarControlBook(bool lastBlock);

// Builds the begin-bulk-load request from the routing text the server
// plug-in hands out (slot 31).
class TreeEncoderUID : public kvn::TREE_ENCODER {
 public:
  explicit TreeEncoderUID(const kvn::ServerCallTable& server) : _server(server) {}

  // Asks the server for the routing text and encodes the request; false
  // when the slot is missing or fails, or the encoding fails.
  bool prepare();
  [[nodiscard]] const std::string& routingText() const { return _routingText; }

 private:
  const kvn::ServerCallTable& _server;
  std::string _routingText;
};

// Builds one calendar-block request: the control book and the next block
// from the server plug-in (slot 37).
class TreeEncoderCICAL : public kvn::TREE_ENCODER {
 public:
  TreeEncoderCICAL(const kvn::ServerCallTable& server, const kvn::DeviceCapabilities* capabilities,
                   kvn::CalendarUploadListener* listener)
      : _server(server), _capabilities(capabilities), _listener(listener) {}

  // kCicalLoadOk; kCicalSlotFailed when slot 37 is missing or answers an
  // error; kCicalEncodeFailed when the request could not be encoded.
  int prepareCicalLoadData();

  [[nodiscard]] bool lastBlockSent() const { return _lastBlock; }
  [[nodiscard]] bool hasEntries() const { return _entries; }

 private:
  const kvn::ServerCallTable& _server;
  const kvn::DeviceCapabilities* _capabilities;
  kvn::CalendarUploadListener* _listener;
  std::uint8_t* _block = nullptr;  // owned by the plug-in
  int _blockLength = 0;
  bool _lastBlock = false;
  bool _entries = true;
};

}  // namespace qvconfig
