// Conversions between Unix time and FILETIME (100 ns units since 1601).
#pragma once

#include <cstdint>

#include "win/types.h"

namespace qvexch {

// t seconds since 1970 (negative: before) as a FILETIME.
void timeToFileTime(std::int32_t t, win::FILETIME* out);
// Seconds since 1970; false (out unchanged) for a time outside the signed
// 32-bit range: after 2038-01-19 03:14:07 or before 1901-12-13 20:45:52.
bool fileTimeToTime(const win::FILETIME* ft, std::int32_t* out);

}  // namespace qvexch
