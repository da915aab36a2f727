/*
 * Gives the start of a window of whole local days, which is today's local midnight moved back by
 * days; -2 means now, -1 means zero, and negative results are clamped to zero.
 */
#include "kvn/calendar_window.h"

#include <ctime>

#include "win/clock.h"

namespace kvn {

std::int64_t calendarWindowStart(int days) {
  const std::int64_t now = win::time64();
  if (days == -2) {
    return now;
  }
  if (days == -1) {
    return 0;
  }
  const auto seconds = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    return 0;
  }
  const std::int64_t back =
      ((static_cast<std::int64_t>(days) * 24 + local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
  const std::int64_t start = now - back;
  return start < 0 ? 0 : start;
}

}  // namespace kvn
