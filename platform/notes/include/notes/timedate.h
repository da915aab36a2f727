// TIMEDATE values, the client's time zone and conversions between GMT and
// local time.
//
// Zones are in the client's form: hours west of GMT, the minutes of a
// fractional zone as hundreds (5:30 east is -3005). Daylight saving, when the
// zone observes it, follows one rule per side of GMT: west of GMT from the
// second Sunday of March 02:00 to the first Sunday of November 02:00 local
// standard time; at or east of GMT from the last Sunday of March 01:00 GMT to
// the last Sunday of October 01:00 GMT.
#pragma once

#include "notes/global.h"

namespace notes {

inline constexpr DWORD ALLDAY = 0xFFFFFFFFu;  // time word of a date-only value
inline constexpr DWORD ANYDAY = 0xFFFFFFFFu;  // date word of a time-only value
inline constexpr DWORD TICKS_IN_DAY = 8640000u;
inline constexpr DWORD JULIAN_1970_01_01 = 2440588u;

inline constexpr WORD TIMEDATE_MINIMUM = 0;
inline constexpr WORD TIMEDATE_MAXIMUM = 1;
inline constexpr WORD TIMEDATE_WILDCARD = 2;

struct TIME {
  int year = 0;
  int month = 0;    // 1-12
  int day = 0;      // 1-31
  int weekday = 0;  // 1 Sunday .. 7 Saturday (output)
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredth = 0;
  int dst = 0;   // the zone observes daylight saving
  int zone = 0;  // client form, see above
  TIMEDATE GM;
};

void TimeConstant(WORD type, TIMEDATE* out);
// Fills GM from the local fields, zone and dst. Returns TRUE on error.
BOOL TimeLocalToGM(TIME* time);
// Fills the local fields from GM, zone and dst. Returns TRUE on error.
BOOL TimeGMToLocal(TIME* time);
// -1, 0 or 1; compares the GMT instant, ignoring the zone byte.
int TimeDateCompare(const TIMEDATE* a, const TIMEDATE* b);

// The client's zone and daylight-saving setting. Defaults from notes.ini
// ("TimeZone", "DST") when the runtime starts, else from the system.
void OSCurrentTimeZone(int* retZone, int* retDst);
void OSSetCurrentTimeZone(int zone, int dst);
// Now, in GMT with the client's zone, from the process clock (win::GetClock).
void OSCurrentTIMEDATE(TIMEDATE* out);

// Helpers for the stand-in and its tests.
DWORD julianDay(int year, int month, int day);
void julianToDate(DWORD julian, int* year, int* month, int* day);
// Zone byte of TIMEDATE word 1 for a client zone and dst flag.
DWORD zoneBits(int zone, int dst);
TIMEDATE timeDateFromUnix(long long seconds, int zone = 0, int dst = 0);

}  // namespace notes
