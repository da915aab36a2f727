/*
 * Converts between 32-bit Unix seconds and Windows FILETIME ticks of 100 ns counted from 1601.
 */
#include "qvexch/time_convert.h"

namespace qvexch {

namespace {
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;
}  // namespace

void timeToFileTime(std::int32_t t, win::FILETIME* out) {
  if (out == nullptr) return;
  // 11644473600 seconds separate the two epochs: t 0 gives 116444736000000000 ticks, and t -1
  // gives ten million fewer.
  const auto v = static_cast<std::uint64_t>((static_cast<std::int64_t>(t) + 11644473600LL) * kTicksPerSecond);
  out->dwLowDateTime = static_cast<win::DWORD>(v);
  out->dwHighDateTime = static_cast<win::DWORD>(v >> 32);
}

bool fileTimeToTime(const win::FILETIME* ft, std::int32_t* out) {
  if (ft == nullptr || out == nullptr) return false;
  const auto raw = (static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  // Division truncates toward zero, so a time less than a second before 1970 reads as 0.
  const auto q = (static_cast<std::int64_t>(raw) - kUnixEpochAsFileTime) / kTicksPerSecond;
  // Both bounds: a time before 1901 would otherwise wrap to a later one.
  if (q > INT32_MAX || q < INT32_MIN) return false;
  *out = static_cast<std::int32_t>(q);
  return true;
}

}  // namespace qvexch
