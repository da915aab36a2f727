// The desktop data: the one block that provisions the handheld's wireless
// services. A server plug-in's device transaction decides which services
// are on and calls formatTransactionData; the block (IT policy, then one
// service record per enabled service, in the order CMIME, SYNC, CICAL,
// ALP, IPPP) goes to the caller's BlobCallback and from there to the
// device. Both server plug-ins use this formatter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvn/server_call_table.h"
#include "kvn/server_settings.h"

namespace MailServer {
class Directives;
}

namespace kvn {

class EncryptKey;

// A byte input: a pointer and a count (null with 0 is empty).
struct ByteSpan {
  const std::uint8_t* data = nullptr;
  int count = 0;
};

struct TransactionDataInput {
  // IT-policy time in seconds since 2000-01-01 00:00 UTC; 0 with no policy.
  std::uint32_t policyTime = 0;
  ByteSpan policyData;
  bool cmimeEnabled = false;
  ByteSpan cmimeEncodings;  // at most 127 ids
  // Both required (non-empty).
  const char* serviceBookName = nullptr;
  const char* routingInfo = nullptr;  // the service uid
  // Optional relay routing table text (see parseRoutingTable).
  const char* routingTable = nullptr;
  // Optional text of record member 3 (the server address).
  const char* serverText = nullptr;
  // The key to inject; required, with a non-empty identifier text.
  const EncryptKey* key = nullptr;
  // Optional acknowledgement bytes of the mail, sync and calendar records.
  ByteSpan extraData;
  const char* emailAddress = nullptr;
  std::uint8_t folderManagement = 0;
  bool alpEnabled = false;
  ByteSpan alpEncodings;
  bool ipppEnabled = false;
  bool cicalEnabled = false;
  ByteSpan cicalBody;               // the calendar service body, built by the plug-in
  BlobCallback callback = nullptr;  // required
  void* callbackContext = nullptr;
  CMIMELimits limits;
  std::uint8_t encodingFlags = 1;  // the device's accepted text encodings
  const RouterServer* routerServers = nullptr;
  std::uint32_t routerServerCount = 0;
  ByteSpan syncEncodings;
  bool syncEnabled = false;
  const char* dataSourceId = nullptr;  // optional
  std::uint32_t sqlId = 0;             // the user id; 0 none
  std::int32_t transcoderValue = 0;    // the IPPP body value
  // The directives that decide whether the key goes in (permit 4);
  // null: the process-wide directives.
  const MailServer::Directives* directives = nullptr;
};

// What the desktop data takes from the server settings: the encoding
// lists of the mail, ALP and sync services, the mail limits, the router
// servers and the transcoder value. Keep the object alive while the input
// that applyTo filled is in use (the lists point into it).
class ServerSettingsInputs {
 public:
  explicit ServerSettingsInputs(const ServerSettings& settings);
  // Fills those fields of the input.
  void applyTo(TransactionDataInput& input) const;
  // The server lists encodings for the sync service, which is what makes
  // it sync-capable.
  [[nodiscard]] bool serverSupportsSync() const { return _syncListed; }

 private:
  const ServerSettings& _settings;
  std::uint8_t _cmime[ServiceEncoding::kMaxBytes] = {};
  std::uint8_t _alp[ServiceEncoding::kMaxBytes] = {};
  std::uint8_t _sync[ServiceEncoding::kMaxBytes] = {};
  std::uint32_t _cmimeCount = 0;
  std::uint32_t _alpCount = 0;
  std::uint32_t _syncCount = 0;
  bool _syncListed = false;
};

inline constexpr int kTransactionBadInput = -1;
inline constexpr int kTransactionBuildFailed = -3;

// Builds the desktop data and hands it to the callback once. Returns the
// callback's result; -1 for a bad input, -3 when building failed (the
// callback is not called in either case).
int formatTransactionData(const TransactionDataInput& input);

// The desktop data as hex for the log, with the bytes of every key member
// replaced by their count ("<key: 32 bytes>"): key bytes never reach a log.
// A block that does not walk as desktop data is shown by its size only.
std::string desktopDataForLog(const std::uint8_t* data, int size);

// The relay routing table: groups "(id:"name",a.b.c.d:port:flags,.../suffix)".
struct RoutingEntry {
  std::uint32_t address = 0;  // a.b.c.d as a.b.c.d high to low
  std::uint16_t port = 0;
  std::uint16_t flags = 0;
};
struct RoutingGroup {
  static constexpr std::size_t kMaxEntries = 64;
  std::uint32_t id = 0;
  std::string name;  // empty: none given
  std::string suffix;
  std::vector<RoutingEntry> entries;
};
// The valid groups of the text; malformed groups are skipped.
std::vector<RoutingGroup> parseRoutingTable(std::string_view text);
// 0x30, one type-0x40 branch per group, 0x00.
std::vector<std::uint8_t> encodeRoutingTable(const std::vector<RoutingGroup>& groups);

}  // namespace kvn
