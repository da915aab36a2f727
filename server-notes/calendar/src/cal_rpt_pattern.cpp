// The repeat rule: parsing the parent's items and the day arithmetic.
#include "qvnotes/cal_rpt_pattern.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "qvnotes/calendar_document.h"
#include "qvnotes/time_date.h"

namespace qvnotes {
namespace {

// Day 2440588 (1970-01-01) gives 2440589 % 7 = 4, Thursday, counting 0 as Sunday.
int weekdayOfDay(std::uint32_t day) { return static_cast<int>((day + 1) % 7); }

struct LocalDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

LocalDate dateOf(std::uint32_t day) {
  LocalDate d;
  julianToDate(day, &d.year, &d.month, &d.day);
  return d;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The leading decimal value of a text, as the rule items store numbers.
long decimalOf(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

std::string textItem(CalendarDocument& document, const char* name) {
  std::string value;
  if (document.GetTextProperty(name, &value) != notes::NOERROR) value.clear();
  return value;
}

}  // namespace

// Floor division by 12 brings the month into 1..12 and carries the year: 14 gives February of the
// next year, and 0 gives December of the year before.
void NormalizeMonth(int* month, int* year) {
  int q = *month > 0 ? (*month - 1) / 12 : (*month - 12) / 12;
  *year += q;
  *month -= 12 * q;
}

// Mask 0x14 (Tuesday, Thursday) gives 2; 8 when bits 0..7 are all clear.
int LowestWeekday(std::uint32_t mask) {
  for (int bit = 0; bit < 8; ++bit) {
    if ((mask & (1u << bit)) != 0) return bit;
  }
  return 8;
}

// The start's local day, from which every count runs.
std::uint32_t CalRptPattern::startDay() const { return LocalCopy(_start).GetJulianDay(); }

// True when the rule can name no day; IsOccurrence then answers false and NextOccurrence 0.
bool CalRptPattern::namesNoDay() const {
  switch (_unit) {
    case kDaily:
      return _interval < 1;
    case kWeekly:
      return _interval < 1 || (_weekdays & kWeekdayMask) == 0;
    case kMonthly:
    case kYearly:
      if (_interval < 1) return true;
      if (_weekOfMonth != 0) return (_weekdays & kWeekdayMask) == 0;
      return _dayOfMonth <= 0 || (_unit == kYearly && (_month < 1 || _month > 12));
    default:
      return true;
  }
}

// The rule's day in one month: the k-th weekday, or the day of month
// clamped to the month's length.
std::uint32_t CalRptPattern::targetDay(int year, int month) const {
  // Only the mask's lowest weekday is used. A day of month 31 gives 30 in April, and a week the
  // month lacks or a day of 0 gives 0, which matches no day.
  int day = _weekOfMonth != 0 ? nthWeekdayOfMonth(year, month, LowestWeekday(_weekdays), _weekOfMonth)
                              : std::min(_dayOfMonth, daysInMonth(year, month));
  return day > 0 ? static_cast<std::uint32_t>(day) : 0;
}

bool CalRptPattern::IsOccurrence(std::uint32_t day) const {
  const std::uint32_t s = startDay();
  if (day < s || namesNoDay()) return false;
  const std::uint32_t n = day - s;
  const auto interval = static_cast<std::uint32_t>(_interval);
  // o is the start's place in its week counted from _weekStart, so (o + n) / 7 counts weeks since
  // the start's week: a Wednesday start with Sunday weeks gives o = 3, and the Sunday four days on
  // is week 1.
  const auto o = static_cast<std::uint32_t>((weekdayOfDay(s) - _weekStart + 7) % 7);
  const LocalDate d = dateOf(day);
  const LocalDate start = dateOf(s);
  switch (_unit) {
    case kDaily:
      return n % interval == 0;
    case kWeekly:
      return ((o + n) / 7) % interval == 0 && (_weekdays & (1u << weekdayOfDay(day))) != 0;
    case kMonthly: {
      int r = ((d.year - start.year) * 12 - start.month + d.month) % _interval;
      return r == 0 && static_cast<std::uint32_t>(d.day) == targetDay(d.year, d.month);
    }
    case kYearly: {
      int r = (d.year - start.year) % _interval;
      return r == 0 && d.month == _month && static_cast<std::uint32_t>(d.day) == targetDay(d.year, _month);
    }
    default:
      return false;
  }
}

// The first occurrence on or after both day and the start; 0 when none can be named.
std::uint32_t CalRptPattern::NextOccurrence(std::uint32_t day) const {
  const std::uint32_t s = startDay();
  if (namesNoDay()) return 0;
  if (day <= s) day = s;
  if (IsOccurrence(day)) return day;
  const std::uint32_t n = day - s;
  const auto interval = static_cast<std::uint32_t>(_interval);
  const auto o = static_cast<std::uint32_t>((weekdayOfDay(s) - _weekStart + 7) % 7);
  LocalDate d = dateOf(day);
  const LocalDate start = dateOf(s);
  switch (_unit) {
    case kDaily:
      // Daily with interval 3: day s + 4 gives n = 4 and returns s + 4 + 3 - 1 = s + 6.
      return day + interval - (n % interval);
    case kWeekly: {
      const std::uint32_t mask = _weekdays & kWeekdayMask;
      int c = weekdayOfDay(day);
      // q is 0 in a week of the interval cycle that may hold occurrences.
      const std::uint32_t q = ((o + n) / 7) % interval;
      // The weekdays left in day's week, up to the day before the week starts.
      bool restHasOne = false;
      for (int w = c, left = (_weekStart - c + 6) % 7 + 1; left > 0; w = (w + 1) % 7, --left) {
        if ((mask & (1u << w)) != 0) restHasOne = true;
      }
      // Off-cycle, or with no chosen weekday left, jump to the start of the next on-cycle week.
      // Interval 2, Monday and Friday, Sunday weeks, Monday start s: day s + 5 has none left and
      // becomes s - 1 + 14, and the scan below returns s + 14.
      if (q != 0 || !restHasOne) {
        std::uint32_t weekBegins = day - static_cast<std::uint32_t>((c - _weekStart + 7) % 7);
        day = weekBegins + 7 * (interval - q);
        c = _weekStart;
      }
      // Scan up to Saturday, else wrap to the mask's lowest weekday after it.
      for (int b = c; b <= 6; ++b) {
        if ((mask & (1u << b)) != 0) return day + static_cast<std::uint32_t>(b - c);
      }
      return day + static_cast<std::uint32_t>(7 - c + LowestWeekday(mask));
    }
    case kMonthly: {
      int r = ((d.year - start.year) * 12 - start.month + d.month) % _interval;
      std::uint32_t t = targetDay(d.year, d.month);
      // A day-of-month rule compares with the unclamped day, so April 15 on a 31st rule is not
      // past and gives April 30. Past or off-cycle moves on interval - r months.
      bool past = _weekOfMonth == 0 ? d.day > _dayOfMonth : static_cast<std::uint32_t>(d.day) > t;
      if (past || r != 0) {
        d.month += _interval - r;
        NormalizeMonth(&d.month, &d.year);
        t = targetDay(d.year, d.month);
      }
      return t == 0 ? 0 : dateToJulian(d.year, d.month, static_cast<int>(t));
    }
    case kYearly: {
      int r = (d.year - start.year) % _interval;
      std::uint32_t t = targetDay(d.year, _month);
      // Past means this year's target date is behind day, or for a week rule its month or day is;
      // then, or when off-cycle, move on interval - r years.
      bool past = _weekOfMonth == 0
                      ? (t == 0 || dateToJulian(d.year, _month, static_cast<int>(t)) < day)
                      : (d.month > _month || (d.month == _month && static_cast<std::uint32_t>(d.day) > t));
      if (past || r != 0) {
        d.year += _interval - r;
        t = targetDay(d.year, _month);
      }
      return t == 0 ? 0 : dateToJulian(d.year, _month, static_cast<int>(t));
    }
    default:
      return 0;
  }
}

bool CalRptPattern::ExpandOccurrences(std::list<notes::TIMEDATE>* list) const {
  list->clear();
  const TimeDate localStart = LocalCopy(_start);
  const std::uint16_t zone = TimeZoneIndexOf(TimeDate(_start));
  // The end's day in the zone that matches the start's offset and daylight flag.
  const std::uint32_t last = ZoneTimeOf(_end, zone).GetJulianDay();
  std::uint32_t lower = 1;
  // Day 1 is lifted to the start by NextOccurrence; lower stops the walk if a day ever fails to
  // advance.
  for (std::uint32_t d = NextOccurrence(1); d != 0 && d >= lower && d <= last; d = NextOccurrence(d + 1)) {
    TimeDate occurrence = localStart;
    occurrence.SetJulianDay(d);
    // Back to GMT by the zone's rules on that date: the local time of day
    // stays across daylight-saving changes.
    occurrence.FromLocalTime();
    list->push_back(occurrence.toTIMEDATE());
    lower = d + 1;
  }
  return !list->empty();
}

// 0 when the start cannot be read or the unit is unknown, and the pattern is then left partly
// filled; 1 otherwise.
int ParseRepeatRule(CalendarDocument& document, CalRptPattern* pattern, const notes::TIMEDATE& end) {
  const std::string interval = textItem(document, "RepeatInterval");
  const std::string unit = textItem(document, "RepeatUnit");
  const bool fromEnd = !textItem(document, "RepeatFromEnd").empty();
  std::list<std::string> adjust;
  if (document.GetTextListProperty("RepeatAdjust", &adjust, true) != notes::NOERROR) adjust.clear();
  // With empty entries gone, entry[0] and a[0] read a real character.
  adjust.remove_if([](const std::string& entry) { return entry.empty(); });

  if (!document.GetStartDateTime(&pattern->_start, 0)) return 0;
  std::string appointmentType;
  if (document.GetAppointmentType(&appointmentType) && (appointmentType == "2" || appointmentType == "1")) {
    // All-day entries repeat from local midnight.
    TimeDate start = LocalCopy(pattern->_start);
    start.SetTicks(0);
    start.FromLocalTime();
    pattern->_start = start.toTIMEDATE();
  }
  pattern->_end = end;
  pattern->_interval = static_cast<std::uint16_t>(decimalOf(interval));
  // An interval of 0, or one that is not a number, becomes 1.
  if (pattern->_interval == 0) pattern->_interval = 1;

  const std::string a = adjust.empty() ? std::string() : adjust.front();
  // With nothing to repeat on, the rule becomes daily with its end at the start, so only the
  // start's day expands.
  auto singleOccurrence = [pattern] {
    pattern->_unit = CalRptPattern::kDaily;
    pattern->_end = pattern->_start;
  };

  if (unit == "D") {
    pattern->_unit = CalRptPattern::kDaily;
  } else if (unit == "W") {
    pattern->_unit = CalRptPattern::kWeekly;
    pattern->_weekdays = 0;
    // Each entry's first digit is a weekday: 1 and 3 give Monday and Wednesday.
    for (const std::string& entry : adjust) {
      if (isDigit(entry[0])) pattern->_weekdays |= (1u << (entry[0] - '0'));
    }
    // Digits 7 to 9 name no weekday.
    pattern->_weekdays &= CalRptPattern::kWeekdayMask;
    if (pattern->_weekdays == 0) singleOccurrence();
  } else if (unit == "MD") {
    pattern->_unit = CalRptPattern::kMonthly;
    if (adjust.empty()) {
      singleOccurrence();
    } else {
      auto day = static_cast<std::uint8_t>(decimalOf(a));
      // Counting from the end, day 5 becomes 26.
      pattern->_dayOfMonth = fromEnd ? static_cast<std::uint8_t>(31 - day) : day;
    }
  } else if (unit == "MP") {
    pattern->_unit = CalRptPattern::kMonthly;
    if (adjust.empty()) {
      singleOccurrence();
    } else {
      // The first character gives the week (1 if not a digit) and the third the weekday, so 2 and
      // 4 are the second Thursday; with no weekday the rule names no day.
      pattern->_weekOfMonth = isDigit(a[0]) ? a[0] - '0' : 1;
      pattern->_weekdays =
          (a.size() > 2 && isDigit(a[2])) ? (1u << (a[2] - '0')) & CalRptPattern::kWeekdayMask : 0;
      if (fromEnd) {
        // From the end, week 1 becomes 4 and week 5 becomes 1.
        pattern->_weekOfMonth = static_cast<std::uint8_t>(5 - pattern->_weekOfMonth);
        if (pattern->_weekOfMonth == 0) pattern->_weekOfMonth = 1;
      }
    }
  } else if (unit == "YD" || unit == "Y") {
    pattern->_unit = CalRptPattern::kYearly;
    // Month and day come from the start's local date; a week rule applies when the first entry has
    // digits first and third.
    const TimeDate local = LocalCopy(pattern->_start);
    pattern->_dayOfMonth = local.GetDay();
    pattern->_month = local.GetMonth();
    if (a.size() > 2 && isDigit(a[0]) && isDigit(a[2])) {
      pattern->_weekOfMonth = a[0] - '0';
      pattern->_weekdays = (1u << (a[2] - '0')) & CalRptPattern::kWeekdayMask;
    }
  } else if (unit == "C" || unit.empty()) {
    // Custom dates are matched by the series reconciliation.
    singleOccurrence();
  } else {
    return 0;
  }
  return 1;
}

}  // namespace qvnotes
