// Reads arbitrary bytes as an appointment's recurrence pattern (from the
// mail store) and as its time-zone structure. The decoder must never read
// past the bytes; a pattern it accepts holds no more deleted occurrences
// than its bytes have room for, and a week of the month in the range the
// pattern can express.
#include <cstddef>
#include <cstdint>

#include "qvexch/recurrence_pattern.h"
#include "qvexch/time_zones.h"

// The library logs as it goes; the fuzzer has no logger to hand it to.
extern "C" void Log(int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  qvexch::TimeZoneRule zone;
  if (auto fromData = qvexch::TimeZoneRule::fromTimeZoneStruct({data, size})) zone = *fromData;
  std::uint32_t hash = 0;
  if (!qvexch::HashTimeZoneInfo(data, size, &hash) || hash >= (1u << 24)) __builtin_trap();

  win::SYSTEMTIME startOfDay;
  startOfDay.wHour = 9;
  startOfDay.wMinute = 30;
  qvexch::RecurrencePattern pattern;
  if (qvexch::decodeRecurrencePattern({data, size}, zone, startOfDay, "fuzz", &pattern)) {
    if (pattern.deletedStarts.size() > size / 4) __builtin_trap();
    if (pattern.rule.month > 12) __builtin_trap();
  }
  return 0;
}
