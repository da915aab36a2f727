// The start of the calendar window of a bulk load.
#pragma once

#include <cstdint>

namespace kvn {

// In Unix seconds: days -2 gives now, -1 gives 0 (no lower limit), any other
// value local midnight of today minus that many days, never below 0. "Now"
// comes from the platform clock, so tests can fix it.
[[nodiscard]] std::int64_t calendarWindowStart(int days);

}  // namespace kvn
