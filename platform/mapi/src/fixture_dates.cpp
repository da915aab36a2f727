/*
 * Converts between calendar dates and a day count from 1601-01-01, and turns fixture dates that
 * are relative to the load day into "YYYY-MM-DD" text. decimal reads fixed-width digits, and
 * dayNumber and civilDate are inverse conversions. resolveRelativeDate takes the day from today(),
 * which reads the clock unless a LoadDay on the same thread has pinned a day for the whole load.
 */
#include <cctype>
#include <cstdio>
#include <ctime>

#include "fixture_internal.h"

namespace mapi::fixture::internal {
namespace {

// Caps a relative offset so that day plus offset stays far from overflow; larger counts are
// refused before the year range is checked.
constexpr std::int64_t kMaxRelativeDays = 100000;  // some 270 years
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

// -1 means no load is pinned on this thread, so today() reads the clock; each thread has its own
// value.
thread_local std::int64_t tLoadDay = -1;

std::int64_t today() {
  // Whole UTC days since 1970 are shifted onto the 1601 count; a day pinned by a LoadDay wins when
  // one is set.
  return tLoadDay >= 0 ? tLoadDay
                       : kDaysFrom1601To1970 + static_cast<std::int64_t>(std::time(nullptr) / 86400);
}

}  // namespace

std::optional<unsigned> decimal(const std::string& text, std::size_t from, std::size_t count) {
  // Fails when the span runs past the end of text; a count of zero yields 0. Any non-digit,
  // including a sign or a space, also fails.
  if (from + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// The proleptic Gregorian calendar counted in eras of 400 years.
std::int64_t dayNumber(int year, unsigned month, unsigned day) {
  // Years are counted from March, so February and its leap day come last. For 1601-01-01, y is
  // 1600, era 4, yearOfEra 0 and dayOfYear 306, giving 4 * 146097 + 306 - 719468 + 134774 = 0.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(y - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468 + kDaysFrom1601To1970;  // days since 1970, then 1601
}

// The inverse of dayNumber. For 0: z = 584694, era 4, dayOfEra 306, yearOfEra 0 and mp 10, so day
// 1, month 1 and year 1600 + 1 = 1601.
void civilDate(std::int64_t number, int* year, unsigned* month, unsigned* day) {
  const std::int64_t z = number - kDaysFrom1601To1970 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0));
}

// today() returns a day already pinned, so a LoadDay made while another is alive keeps the outer
// day; either destructor puts the thread back on the clock.
LoadDay::LoadDay() { tLoadDay = today(); }
LoadDay::~LoadDay() { tLoadDay = -1; }

std::string resolveRelativeDate(const std::string& text, const std::string& where) {
  // Only a prefix counts: "today+3T10:00" matches, while "at today" does not and is returned
  // unchanged.
  std::string word;
  for (const char* candidate : {"today", "monday"})
    if (text.rfind(candidate, 0) == 0) word = candidate;
  if (word.empty()) return text;
  const std::string bad =
      where + ": bad relative date \"" + text + "\" (today or monday, then +N or -N days)";
  std::size_t at = word.size();
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    std::size_t digits = at + 1;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) ++digits;
    // At most six digits are read, so stoll cannot overflow; a bare sign fails.
    if (digits == at + 1 || digits - at - 1 > 6) fail(bad);
    offset = std::stoll(text.substr(at + 1, digits - at - 1));
    if (offset > kMaxRelativeDays) fail(where + ": \"" + text + "\" is more than 100000 days away");
    if (text[at] == '-') offset = -offset;
    at = digits;
  }
  // After the word and its optional count, only the end or a 'T' may follow. "today+3T09:00" keeps
  // "T09:00", and "todayx" fails.
  if (at < text.size() && text[at] != 'T') fail(bad);
  std::int64_t day = today();
  // Steps back to this week's Monday: Sunday (0) goes back 6 days, Monday (1) goes back 0 and
  // Saturday (6) goes back 5.
  if (word == "monday") day -= (weekdayOf(day) + 6) % 7;
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civilDate(day + offset, &y, &m, &d);
  // Keeping the year at four digits makes the formatted date exactly ten characters, which fits in
  // date.
  if (y < 1601 || y > 9999) fail(where + ": \"" + text + "\" falls outside the years 1601 to 9999");
  char date[16];
  (void)std::snprintf(date, sizeof date, "%04d-%02u-%02u", y, m, d);
  return date + text.substr(at);
}

}  // namespace mapi::fixture::internal
