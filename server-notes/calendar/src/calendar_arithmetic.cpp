// Gregorian dates on Julian day numbers (Fliegel and Van Flandern), weekdays
// (Sakamoto) and the n-th weekday of a month.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "kvn/diag_log.h"
#include "qvnotes/time_date.h"

namespace qvnotes {

// Integer divisions truncate, and 64-bit arithmetic keeps products such as 4000*(l+1) from
// overflowing. Example: 2451545 gives n=68, i=99, j=11, which yields day 1, month 1, year 2000.
void julianToDate(std::uint32_t julian, int* year, int* month, int* day) {
  std::int64_t l = static_cast<std::int64_t>(julian) + 68569;
  std::int64_t n = 4 * l / 146097;
  l -= (146097 * n + 3) / 4;
  std::int64_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  std::int64_t j = 80 * l / 2447;
  std::int64_t d = l - 2447 * j / 80;
  l = j / 11;
  std::int64_t m = j + 2 - 12 * l;
  std::int64_t y = 100 * (n - 49) + i + l;
  if (year != nullptr) *year = static_cast<int>(y);
  if (month != nullptr) *month = static_cast<int>(m);
  if (day != nullptr) *day = static_cast<int>(d);
}

// a is -1 for January and February and 0 otherwise, which moves those months to the end of the
// previous year. Example: 2000-01-01 gives 1-32075+2483334+336-51 = 2451545.
std::uint32_t dateToJulian(int year, int month, int day) {
  std::int64_t y = year;
  std::int64_t m = month;
  std::int64_t a = (m - 14) / 12;
  std::int64_t jd =
      day - 32075 + 1461 * (y + 4800 + a) / 4 + 367 * (m - 2 - a * 12) / 12 - 3 * ((y + 4900 + a) / 100) / 4;
  return static_cast<std::uint32_t>(jd);
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

// Returns 0 for Sunday through 6 for Saturday. Only the month and day ranges are checked; on
// failure it logs and returns -1. Example: 2000-01-01 uses y=1999, and (1999+499-19+4+0+1)%7 = 6,
// Saturday.
int dayOfWeek(int year, int month, int day) {
  if (assertDate(!((1 <= month) && (month <= 12) && (1 <= day) && (day <= 31)),
                 "(1 <= m)&&(m <= 12)&&(1 <= d)&&(d <= 31)", __LINE__, __FILE__)) {
    return -1;
  }
  static constexpr int kMonthOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = month < 3 ? year - 1 : year;
  int r = (y + y / 4 - y / 100 + y / 400 + kMonthOffset[month - 1] + day) % 7;
  // Keeps the result in 0..6 when y is negative and % gives a negative remainder.
  return r < 0 ? r + 7 : r;
}

// k is how many days after the month's first weekday the wanted weekday falls. Example: a 31-day
// month starting Monday (1), asking for Wednesday (3): k=2 is below both 3 and 31%7=3, so it has
// 5.
int weekdayOccurrences(int weekday, int monthLength, int firstWeekday) {
  int k = ((weekday - firstWeekday) % 7 + 7) % 7;
  return (k >= 3 || k >= monthLength % 7) ? 4 : 5;
}

// Returns the day of the month, or 0 for an invalid month or weekday. n is clamped to 1..count, so
// a large n gives the last occurrence. Example: Mondays of January 2000, n=5: the first Monday is
// day 3, there are 5 Mondays, and 5*7+3-7 = 31.
int nthWeekdayOfMonth(int year, int month, int weekday, int n) {
  if (month < 1 || month > 12 || weekday < 0 || weekday > 6) return 0;
  int first = dayOfWeek(year, month, 1);
  int count = weekdayOccurrences(weekday, daysInMonth(year, month), first);
  int d = weekday - first + 1;
  if (d < 1) d += 7;
  return std::min(count, std::max(n, 1)) * 7 + d - 7;
}

// Returns failed unchanged and logs only on failure; the message is cut to 511 characters.
bool assertDate(bool failed, const char* expression, int line, const char* file) {
  if (!failed) return false;
  char text[512];
  (void)std::snprintf(text, sizeof text, "Assertion failed: %s (%s, line %d)",
                      expression != nullptr ? expression : "", file != nullptr ? file : "", line);
  kvn::diagLog(1, "%s", text);
  return true;
}

}  // namespace qvnotes
