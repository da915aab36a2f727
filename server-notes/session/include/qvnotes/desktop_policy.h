// The user's IT policy as the profiles database hands it out: the desktop
// policy (a tag-length-value byte string the administrator's tool writes)
// decoded into the few values the plug-in acts on, plus the raw device and
// desktop policy blocks and the policy document's display name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvnotes {

// Tags of the desktop policy.
inline constexpr std::uint8_t kPolicyTagMessage = 0x50;
inline constexpr std::uint8_t kPolicyTagNoCalendarSync = 0x55;
inline constexpr std::uint8_t kPolicyTagSignature = 0x5E;
inline constexpr std::uint8_t kPolicyTagDontSaveSent = 0x60;
inline constexpr std::uint8_t kPolicyTagGroup = 0x64;
inline constexpr std::uint8_t kPolicyTagPair = 0xFF;
// Inside a group: the item whose cleared flag asks for a device PIN.
inline constexpr std::uint8_t kPolicyGroupItemPin = 6;

class DesktopPolicy {
 public:
  // Decodes the items in data[0, length). A value (or a length) that would
  // reach past the end ends the walk; what was decoded before it stays.
  // Returns false when the walk ended early on malformed data.
  bool parseDesktopPolicy(const std::uint8_t* data, std::size_t length);

  std::uint8_t pinFlag = 0;
  std::uint8_t hasSignature = 0;
  std::uint8_t hasSaveSentItems = 0;
  std::uint8_t saveSentItems = 1;
  std::uint8_t calendarSyncAllowed = 1;
  std::string signature;
  std::string message;

 private:
  bool walkGroup(const std::uint8_t* data, std::size_t length);
};

// Reads a policy length (base 128, most significant group first, bit 0x80
// on every byte but the last, at most 5 bytes) at data[*pos]; advances *pos.
// False when the bytes run out or the length has more than 5 bytes.
[[nodiscard]] bool readPolicyLength(const std::uint8_t* data, std::size_t length, std::size_t* pos,
                                    std::uint64_t* value);

class ITPolicyInfo {
 public:
  // Clears present, the display name and the sent time and frees both
  // blocks; the decoded desktop values stay (a later document without a
  // desktop policy keeps them).
  void reset();

  // True when a device policy is held.
  bool getDevicePolicy(const std::uint8_t** data, std::uint32_t* length) const;
  // False for an empty block; the old block is replaced otherwise.
  bool setDevicePolicy(const std::uint8_t* data, std::uint32_t length);
  bool setDesktopPolicy(const std::uint8_t* data, std::uint32_t length);
  void setDisplayName(const std::string& name) { displayName = name; }

  [[nodiscard]] const std::vector<std::uint8_t>& desktopPolicyBytes() const { return _desktopPolicy; }

  DesktopPolicy desktop;
  std::uint8_t present = 0;
  std::string displayName;
  std::uint32_t sentTime = 0;

 private:
  std::vector<std::uint8_t> _devicePolicy;
  std::vector<std::uint8_t> _desktopPolicy;
};

}  // namespace qvnotes
