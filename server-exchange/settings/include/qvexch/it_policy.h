// The administrator's IT policy as the enterprise server keeps it on the
// configuration message: a header, section A (handed to the handheld as it
// stands) and section B (rules this plug-in obeys). Little-endian header:
//   8  policy word        16 status (4 once delivered)   20 status time
//   28/32 offset and length of section A   36/40 those of section B
// Both sections lie at or after offset 44 and inside the blob.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kvn/device_capability_flag.h"
#include "qvexch/server_property.h"

namespace qvexch {

inline constexpr int kPolicyHeaderBytes = 44;

// The check of a stored or set policy: length 0, or a header whose two
// sections lie inside the blob (all sums in 64 bits).
[[nodiscard]] bool isValidITPolicy(const std::uint8_t* data, int length);

// Section B parsed.
struct ITPolicyRules {
  std::optional<std::string> policyText;
  std::optional<std::string> signature;
  kvn::DeviceCapabilityFlag pinFlag;
  kvn::DeviceCapabilityFlag saveInSentFlag;
  kvn::DeviceCapabilityFlag calendarFlag;  // present and true when no rule says otherwise

  ITPolicyRules() { calendarFlag.set(1); }
};
// The rules of a section; a malformed item ends the walk and the rules read
// before it stand.
[[nodiscard]] ITPolicyRules parseITPolicyRules(const std::uint8_t* section, int length);

class ServerPropertyITPolicy : public ServerPropertyBinary {
 public:
  explicit ServerPropertyITPolicy(mapi::ULONG tag) : ServerPropertyBinary(tag, {}, false, &isValidITPolicy) {}

  // Each query answers 1 for a null out or callback (or a blob that fails
  // the check), else 0 or the callback's result.
  int policyWord(std::uint32_t* out) const;
  int sectionA(kvn::BlobCallback callback, void* ctx) const;
  int redirectionFlag(bool* present, bool* value) const;
  int policyText(kvn::TextCallback cb, void* ctx) const;
  int pinFlag(bool* out) const;
  int signaturePresent(bool* out) const;
  int signature(kvn::TextCallback cb, void* ctx) const;
  int saveInSentPresent(bool* out) const;
  int saveInSentValue(bool* out) const;
  int calendarAllowed(bool* out) const;

  // After a delivered device transaction: status 4 and the time (seconds
  // since 2000) in the header of a policy of at least 44 bytes.
  int stamp(std::int64_t unixTime);

 private:
  [[nodiscard]] bool rules(ITPolicyRules* out) const;
  [[nodiscard]] bool section(int offsetField, const std::uint8_t** data, int* length) const;
};

}  // namespace qvexch
