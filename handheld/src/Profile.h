// The handheld's make-up, read from a JSON profile. Every key is optional;
// an unknown key or a value of the wrong kind is an error, so that a typo
// does not silently give a different device.
//
// {
//   "pin": 553713682 | "0x2100ABCD",   "model": "QV 8700",   "version": "4.1.0.12",
//   "services": {"CMIME": 0, "ALP": 0, "IPPP": 0},      capability words
//   "encodings": {"desktop": [0, 1], "calendar": [0]},  text-encoding ids (items 8, 9)
//   "calendar": {"supportsBulkLoad": true, "requiresBulkLoad": true, "ignoreList": ["uid"]},
//   "sync": true,  "keyAlgorithms": [1, 2],  "alpBits": 4,  "sentItemsRedirection": true,
//   "deviceFlags": 0,
//   "password": "secret",  "passwordAttempts": 10,  "passwordEncoding": 0,
//   "faults": {"failInvocations": 0, "failure": "reset" | "error", "replyDelayMs": 0,
//              "refuseSessions": 0}
// }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvhandheld {

enum class FailureKind { Reset, Error };

struct Profile {
  std::uint32_t pin = 0x2100000A;
  std::string model = "QV 8700";
  std::uint8_t version[4] = {4, 1, 0, 12};
  std::uint32_t cmimeStatus = 0;
  std::uint32_t alpStatus = 0;
  std::uint32_t ipppStatus = 0;
  std::vector<std::uint8_t> desktopEncodings{0, 1};
  std::vector<std::uint8_t> calendarEncodings{0};
  bool supportsBulkLoad = true;
  bool requiresBulkLoad = true;
  std::vector<std::string> ignoreList;
  bool sync = true;
  std::vector<std::uint8_t> keyAlgorithms{1, 2};
  std::uint8_t alpBits = 4;
  bool sentItemsRedirection = true;
  std::uint32_t deviceFlags = 0;  // bit 1 (password set) is managed from `password`
  std::optional<std::string> password;
  std::uint32_t passwordAttempts = 10;
  std::uint32_t passwordEncoding = 0;
  std::uint32_t failInvocations = 0;
  FailureKind failure = FailureKind::Reset;
  std::uint32_t replyDelayMs = 0;
  // The first N remote sessions are refused at their start (the connection
  // manager still reports the handheld).
  std::uint32_t refuseSessions = 0;
};

// Parses a profile; on failure `error` says what is wrong and where.
[[nodiscard]] std::optional<Profile> parseProfile(const std::string& json, std::string& error);
[[nodiscard]] std::optional<Profile> loadProfile(const std::string& path, std::string& error);

}  // namespace qvhandheld
