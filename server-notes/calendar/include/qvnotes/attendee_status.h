// The attendees of a meeting with the status of their latest reply, in the
// order the handheld lists them (first insertion first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvnotes {

inline constexpr std::uint8_t kStatusAccepted = 7;
inline constexpr std::uint8_t kStatusDeclined = 8;
inline constexpr std::uint8_t kStatusTentative = 9;
inline constexpr std::uint8_t kStatusNoReply = 10;

struct AttendeeStatus {
  std::u16string name;  // in its normal form (NormalizeName)
  std::uint8_t status = kStatusNoReply;
  std::int32_t replyTime = 0;  // seconds since 1970 of the reply; 0: none
};
using AttendeeStatusList = std::vector<AttendeeStatus>;

// Adds the name, or updates it when this reply is later than the one it
// holds; an empty name changes nothing.
void addAttendeeStatus(AttendeeStatusList& list, std::u16string_view name, std::uint8_t status,
                       std::int32_t replyTime);

}  // namespace qvnotes
