/*
 * Turns a fixture's JSON description of a recurring series into a recurrence blob of little-endian
 * fields, together with the start and end of the first occurrence. recurrenceOf rejects unknown
 * keys, builds a Pattern through patternOf and reads the daily times. It then walks day by day
 * from the pattern's start to find the first and last occurrence and their count. Deleted dates
 * and exceptions are checked against that walk before Writer lays out the blob. Dates are day
 * numbers from dayNumber, turned into minutes by multiplying by 1440. Every error goes through
 * fail with a dotted path such as "where.exceptions[2].date".
 */
#include "recurrence_fixture.h"

#include <algorithm>
#include <array>
#include <optional>

#include "fixture_internal.h"
#include "values.h"

namespace mapi::fixture::internal {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kMinutesPerDay = 1440;
// 200 * 366 = 73,200 days. A series with an end date or a count is followed no further; a count it
// has not reached by then is rejected below.
constexpr std::int64_t kLongestWalk = std::int64_t{200} * 366;  // days a series is followed to find its end
constexpr std::uint32_t kNoEndDate = 0x5AE980DF;  // 4500-12-31 23:59, the date of a series without end
// An exception's subject and location are counted in 16 bits, with room for
// one more in the narrow form's first count.
constexpr std::size_t kLongestExceptionText = 0xFFFE;

// These values are written into the blob as the pattern type. Their order matches kTypes in
// patternOf, which maps a name to its value by position.
enum PatternType : std::uint16_t { kDay = 0, kWeek = 1, kMonth = 2, kMonthNth = 3, kMonthEnd = 4 };

// A name's index is the bit it sets in dayMask, so it must agree with weekdayOf's numbering, which
// starts at 0 for Sunday.
constexpr std::array<const char*, 7> kWeekdays = {"sunday",   "monday", "tuesday", "wednesday",
                                                  "thursday", "friday", "saturday"};

// Little-endian fields, as the blob lays them out.
class Writer {
 public:
  // The low byte comes first; bits above 16 are dropped.
  void u16(std::uint32_t v) {
    _out.push_back(static_cast<BYTE>(v));
    _out.push_back(static_cast<BYTE>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void bytes(const std::string& text) { _out.insert(_out.end(), text.begin(), text.end()); }
  void wide(const std::u16string& text) {
    for (char16_t c : text) u16(c);
  }
  // Moves the bytes out and leaves the writer empty.
  std::vector<BYTE> take() { return std::move(_out); }

 private:
  std::vector<BYTE> _out;
};

// Months counted from January 1601: March 1601 is 2 and January 1602 is 12.
std::int64_t monthIndex(std::int64_t day) {
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civilDate(day, &y, &m, &d);
  return static_cast<std::int64_t>(y - 1601) * 12 + (m - 1);
}

// The inverse of monthIndex: index 14 gives 1 March 1602.
std::int64_t firstOfMonth(std::int64_t index) {
  return dayNumber(static_cast<int>(1601 + index / 12), static_cast<unsigned>(index % 12 + 1), 1);
}

struct Pattern {
  std::uint16_t frequency = 0;
  std::uint16_t type = 0;
  std::uint32_t every = 1;
  std::uint32_t dayMask = 0;
  std::uint32_t week = 0;  // 1 to 4, or 5 for the last
  std::uint32_t dayOfMonth = 0;
  unsigned firstDow = 0;
  std::int64_t start = 0;  // the first day looked at

  // A yearly pattern repeats in months too: every 2 years is 24 months apart.
  [[nodiscard]] std::uint32_t monthsApart() const { return frequency == 0x200D ? 12 * every : every; }
  // Steps back to the week's first day. With firstDow 1 (Monday) and a Wednesday (3), (3 + 7 - 1)
  // % 7 = 2 moves back two days.
  [[nodiscard]] std::int64_t weekStart(std::int64_t day) const {
    return day - static_cast<std::int64_t>((weekdayOf(day) + 7 - firstDow) % 7);
  }

  [[nodiscard]] bool occursOn(std::int64_t day) const {
    if (day < start) return false;
    switch (type) {
      case kDay:
        return (day - start) % every == 0;
      case kWeek:
        return (dayMask & (1u << weekdayOf(day))) != 0 &&
               ((weekStart(day) - weekStart(start)) / 7) % every == 0;
      default:
        break;
    }
    const std::int64_t month = monthIndex(day);
    // Only months that are a whole number of periods after the start's month can hold an
    // occurrence.
    if ((month - monthIndex(start)) % monthsApart() != 0) return false;
    const std::int64_t first = firstOfMonth(month);
    const std::int64_t length = firstOfMonth(month + 1) - first;
    const std::int64_t dayOfMonth = day - first + 1;
    // A day beyond the month's end falls on its last day: 31 in April gives the 30th, and in a
    // common February the 28th.
    if (type == kMonth) return dayOfMonth == std::min<std::int64_t>(this->dayOfMonth, length);
    if (type == kMonthEnd) return dayOfMonth == length;
    // The Nth (or last) of the month's days that the mask holds.
    std::vector<std::int64_t> matching;
    for (std::int64_t d = first; d < first + length; ++d)
      if ((dayMask & (1u << weekdayOf(d))) != 0) matching.push_back(d);
    if (matching.empty()) return false;
    // With Mondays in the mask and a month of four Mondays, week 5 and week 4 both give the fourth
    // Monday. Week 4 in a month with only three matching days gives -1.
    const std::int64_t chosen = week == 5                 ? matching.back()
                                : week <= matching.size() ? matching[week - 1]
                                                          : -1;
    return chosen == day;
  }

  // The pattern's reference point, in minutes since 1601.
  [[nodiscard]] std::uint32_t firstDateTime(std::int64_t startDay) const {
    switch (type) {
      case kDay:
        // The start reduced modulo the period: with every 2, day 11 gives (11 * 1440) % 2880 =
        // 1440 and day 10 gives 0.
        return static_cast<std::uint32_t>((startDay * kMinutesPerDay) %
                                          (std::int64_t{every} * kMinutesPerDay));
      case kWeek:
        return static_cast<std::uint32_t>((weekStart(startDay) * kMinutesPerDay) %
                                          (static_cast<std::int64_t>(every) * 7 * kMinutesPerDay));
      default:
        // The first day of the month that is the start's month index modulo the period: every 3
        // months from index 14 gives index 2, the first of March 1601.
        return static_cast<std::uint32_t>(firstOfMonth(monthIndex(startDay) % monthsApart()) *
                                          kMinutesPerDay);
    }
  }
};

std::string at(const std::string& where, const char* field) { return where + "." + field; }

const Json* field(const Json& fields, const char* name) {
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : &*it;
}

// Only JSON unsigned integers pass, so negative, fractional and text values fail whatever their
// size.
std::uint32_t wholeNumber(const Json& j, std::uint32_t low, std::uint32_t high, const std::string& where) {
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() < low || j.get<std::uint64_t>() > high)
    fail(where + ": needs a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<std::uint32_t>(j.get<std::uint64_t>());
}

std::string text(const Json& j, const std::string& where) {
  if (!j.is_string()) fail(where + ": needs a text");
  return j.get<std::string>();
}

// The length limit counts UTF-16 units, because the wide form is what the blob counts.
std::u16string exceptionText(const Json& j, const std::string& where) {
  std::u16string wide = mapi::detail::wideOfUtf8(text(j, where));
  if (wide.size() > kLongestExceptionText)
    fail(where + ": longer than the pattern holds (" + std::to_string(kLongestExceptionText) +
         " characters)");
  return wide;
}

// Names must match the list exactly, in lower case; a value that is not text fails as well.
unsigned weekday(const Json& j, const std::string& where) {
  const std::string name = j.is_string() ? j.get<std::string>() : std::string();
  for (unsigned i = 0; i < kWeekdays.size(); ++i)
    if (name == kWeekdays[i]) return i;
  fail(where + ": needs a weekday name (sunday to saturday)");
}

// "HH:MM" from `from` of `text`, as minutes after midnight.
std::optional<std::uint32_t> clock(const std::string& text, std::size_t from) {
  const auto h = decimal(text, from, 2);
  const auto m = decimal(text, from + 3, 2);
  // The clock must run exactly to the end of the text, so "09:30" from 0 gives 570, while "9:30"
  // or "09:30:00" fail.
  if (text.size() != from + 5 || text[from + 2] != ':' || !h || !m || *h > 23 || *m > 59) return std::nullopt;
  return *h * 60 + *m;
}

// A local date ("YYYY-MM-DD" or relative) as its day number; with
// `withTime`, followed by "THH:MM", as local minutes.
std::int64_t localTime(const Json& j, bool withTime, const std::string& where) {
  const std::string given = text(j, where);
  // Relative forms are turned into a plain date first, so the shape checks below apply to the
  // result.
  const std::string resolved = resolveRelativeDate(given, where);
  const std::string expected = withTime ? "YYYY-MM-DDTHH:MM" : "YYYY-MM-DD";
  const auto y = decimal(resolved, 0, 4);
  const auto m = decimal(resolved, 5, 2);
  const auto d = decimal(resolved, 8, 2);
  const bool shape = resolved.size() >= 10 && resolved[4] == '-' && resolved[7] == '-' &&
                     (withTime ? resolved.size() > 10 && resolved[10] == 'T' : resolved.size() == 10);
  if (!shape || !y || !m || !d || *y < 1601)
    fail(where + ": needs " + expected + " (or today/monday+N): " + given);
  if (*m < 1 || *m > 12 || *d < 1) fail(where + ": no such date: " + given);
  const std::int64_t day = dayNumber(static_cast<int>(*y), *m, *d);
  int ry = 0;
  unsigned rm = 0;
  unsigned rd = 0;
  civilDate(day, &ry, &rm, &rd);
  // Turning the day number back into a date catches days past a month's end, such as 2023-02-30,
  // which would come back as a day in March.
  if (rm != *m || rd != *d) fail(where + ": no such date: " + given);
  if (!withTime) return day;
  const auto minutes = clock(resolved, 11);
  if (!minutes) fail(where + ": needs " + expected + " (or today/monday+N): " + given);
  return day * kMinutesPerDay + *minutes;
}

std::uint32_t minutesOf(std::int64_t minutes, const std::string& where) {
  // The value must fit the blob's unsigned 32-bit fields.
  if (minutes < 0 || minutes > 0xFFFFFFFFLL) fail(where + ": outside the blob's range of dates");
  return static_cast<std::uint32_t>(minutes);
}

Pattern patternOf(const Json& fields, const std::string& where) {
  Pattern p;
  const Json* frequency = field(fields, "frequency");
  if (frequency == nullptr) fail(at(where, "frequency") + ": missing (daily, weekly, monthly or yearly)");
  const std::string name = frequency->is_string() ? frequency->get<std::string>() : std::string();
  // Monthly and yearly series default to a fixed day of the month.
  std::uint16_t defaultType = kMonth;
  if (name == "daily") {
    p.frequency = 0x200A;
    defaultType = kDay;
  } else if (name == "weekly") {
    p.frequency = 0x200B;
    defaultType = kWeek;
  } else if (name == "monthly") {
    p.frequency = 0x200C;
  } else if (name == "yearly") {
    p.frequency = 0x200D;
  } else {
    fail(at(where, "frequency") + ": needs daily, weekly, monthly or yearly");
  }
  p.type = defaultType;
  if (const Json* type = field(fields, "type")) {
    static const std::array<const char*, 5> kTypes = {"day", "week", "month", "monthNth", "monthEnd"};
    const std::string t = type->is_string() ? type->get<std::string>() : std::string();
    const auto found = std::find(kTypes.begin(), kTypes.end(), t);
    if (found == kTypes.end()) fail(at(where, "type") + ": needs day, week, month, monthNth or monthEnd");
    p.type = static_cast<std::uint16_t>(found - kTypes.begin());
    // Each type goes only with its own frequency, and the month types with monthly or yearly. The
    // one exception is a daily frequency with the week type.
    const bool fits = (p.type == kDay) == (name == "daily") && (p.type == kWeek) == (name == "weekly");
    if (!fits && !(name == "daily" && p.type == kWeek))
      fail(at(where, "type") + ": " + t + " does not go with " + name);
  }
  if (const Json* every = field(fields, "every")) p.every = wholeNumber(*every, 1, 999, at(where, "every"));
  if (const Json* first = field(fields, "firstDayOfWeek"))
    p.firstDow = weekday(*first, at(where, "firstDayOfWeek"));
  // Repeated weekday names set the same bit, so they are harmless.
  if (p.type == kWeek || p.type == kMonthNth) {
    const Json* days = field(fields, "days");
    if (days == nullptr || !days->is_array() || days->empty())
      fail(at(where, "days") + ": needs a list of weekday names");
    for (std::size_t i = 0; i < days->size(); ++i)
      p.dayMask |= 1u << weekday((*days)[i], at(where, "days") + "[" + std::to_string(i) + "]");
  }
  if (p.type == kMonthNth) {
    const Json* week = field(fields, "week");
    if (week != nullptr && week->is_string() && week->get<std::string>() == "last")
      p.week = 5;
    else if (week != nullptr)
      p.week = wholeNumber(*week, 1, 4, at(where, "week") + " (or \"last\")");
    else
      fail(at(where, "week") + ": missing (1 to 4 or \"last\")");
  }
  if (p.type == kMonth || p.type == kMonthEnd) {
    const Json* day = field(fields, "dayOfMonth");
    if (day == nullptr && p.type == kMonth) fail(at(where, "dayOfMonth") + ": missing (1 to 31)");
    // A monthEnd pattern without dayOfMonth stores 31; occursOn ignores it for that type.
    p.dayOfMonth = day != nullptr ? wholeNumber(*day, 1, 31, at(where, "dayOfMonth")) : 31;
  }
  const Json* start = field(fields, "start");
  if (start == nullptr) fail(at(where, "start") + ": missing (the series' first date)");
  p.start = localTime(*start, false, at(where, "start"));
  return p;
}

// The time of day of a field "HH:MM".
std::uint32_t timeOfDay(const Json& fields, const char* name, const std::string& where) {
  const Json* j = field(fields, name);
  if (j == nullptr) fail(at(where, name) + ": missing (HH:MM)");
  const auto minutes = j->is_string() ? clock(j->get<std::string>(), 0) : std::nullopt;
  if (!minutes) fail(at(where, name) + ": needs HH:MM");
  return *minutes;
}

// start and end are local minutes. flags records which optional fields were given, and the blob
// writes those fields in the order of their bits.
struct Exception {
  std::int64_t date = 0;  // the original occurrence's day
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint16_t flags = 0;
  std::u16string subject;
  std::u16string location;
  std::uint32_t meetingType = 0;
  std::uint32_t reminderDelta = 0;
  std::uint32_t reminderSet = 0;
  std::uint32_t busyStatus = 0;
  std::uint32_t subType = 0;
};

Exception exceptionOf(const Json& j, const Pattern& pattern, const std::string& where) {
  if (!j.is_object()) fail(where + ": needs an object");
  static const std::array<const char*, 10> kKnown = {
      "date",       "start",       "end",           "subject",     "location",
      "busyStatus", "reminderSet", "reminderDelta", "meetingType", "subType"};
  for (const auto& [key, value] : j.items())
    if (std::find(kKnown.begin(), kKnown.end(), key) == kKnown.end())
      fail(std::string(where).append(".").append(key).append(": unknown field"));
  Exception e;
  for (const char* required : {"date", "start", "end"})
    if (!j.contains(required)) fail(at(where, required) + ": missing");
  e.date = localTime(j["date"], false, at(where, "date"));
  // This checks the pattern alone; recurrenceOf also checks the series' end date or count.
  if (!pattern.occursOn(e.date)) fail(at(where, "date") + ": the series has no occurrence that day");
  const std::int64_t start = localTime(j["start"], true, at(where, "start"));
  const std::int64_t end = localTime(j["end"], true, at(where, "end"));
  // An end equal to the start is allowed.
  if (end < start) fail(at(where, "end") + ": before the start");
  e.start = minutesOf(start, at(where, "start"));
  e.end = minutesOf(end, at(where, "end"));
  // Sets the flag only for a field that is present, after the value is checked against 0 and high.
  auto number = [&](const char* name, std::uint16_t flag, std::uint32_t high, std::uint32_t* out) {
    if (!j.contains(name)) return;
    *out = wholeNumber(j[name], 0, high, at(where, name));
    e.flags |= flag;
  };
  if (j.contains("subject")) {
    e.subject = exceptionText(j["subject"], at(where, "subject"));
    e.flags |= 0x0001;
  }
  number("meetingType", 0x0002, 0xFFFFFFFF, &e.meetingType);
  number("reminderDelta", 0x0004, 0x7FFFFFFF, &e.reminderDelta);
  if (j.contains("reminderSet")) {
    if (!j["reminderSet"].is_boolean()) fail(at(where, "reminderSet") + ": needs true or false");
    e.reminderSet = j["reminderSet"].get<bool>() ? 1 : 0;
    e.flags |= 0x0008;
  }
  if (j.contains("location")) {
    e.location = exceptionText(j["location"], at(where, "location"));
    e.flags |= 0x0010;
  }
  number("busyStatus", 0x0020, 4, &e.busyStatus);
  number("subType", 0x0080, 1, &e.subType);
  return e;
}

// The narrow form of a text in the blob: the wide form is the one that
// counts, the narrow one keeps what ASCII can hold.
std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void writeNarrow(Writer& w, const std::u16string& text) {
  // The first count is one more than the second: "Lunch" writes 6, then 5, then the five bytes.
  w.u16(static_cast<std::uint32_t>(text.size() + 1));
  w.u16(static_cast<std::uint32_t>(text.size()));
  w.bytes(narrow(text));
}

}  // namespace

Recurrence recurrenceOf(const Json& fields, const std::string& where) {
  if (!fields.is_object()) fail(where + ": needs the pattern's fields");
  static const std::array<const char*, 15> kKnown = {
      "frequency", "type",  "every",     "days",    "week",    "dayOfMonth", "firstDayOfWeek", "start",
      "end",       "count", "startTime", "endTime", "deleted", "exceptions", "calendarType"};
  for (const auto& [key, value] : fields.items())
    if (std::find(kKnown.begin(), kKnown.end(), key) == kKnown.end())
      fail(std::string(where).append(".").append(key).append(": unknown field of a recurrence pattern"));
  // Any value other than 0 already fails in wholeNumber, whose range is 0 to 0.
  if (fields.contains("calendarType") &&
      wholeNumber(fields["calendarType"], 0, 0, at(where, "calendarType")) != 0)
    fail(at(where, "calendarType") + ": only the Gregorian calendar (0)");
  const Pattern p = patternOf(fields, where);
  const std::uint32_t startTime = timeOfDay(fields, "startTime", where);
  std::uint32_t endTime = timeOfDay(fields, "endTime", where);
  // 22:00 to 01:00 gives 1320 and 1500. Equal times give a full day.
  if (endTime <= startTime) endTime += kMinutesPerDay;  // ends the next day

  // Follow the series from its start to its first and its last occurrence.
  const Json* endField = field(fields, "end");
  const Json* countField = field(fields, "count");
  if (endField != nullptr && countField != nullptr)
    fail(at(where, "count") + ": give end or count, not both");
  const bool hasEnd = endField != nullptr;
  const std::int64_t endDay = hasEnd ? localTime(*endField, false, at(where, "end")) : 0;
  const std::uint32_t wanted = countField ? wholeNumber(*countField, 1, 999, at(where, "count")) : 0;
  std::int64_t first = -1;
  std::int64_t last = -1;
  std::uint32_t count = 0;
  // Daily every 2 with count 3 from day D visits D, D+2 and D+4, then stops, with last set to D+4.
  for (std::int64_t day = p.start; day < p.start + kLongestWalk; ++day) {
    if (hasEnd && day > endDay) break;
    if (!p.occursOn(day)) continue;
    if (first < 0) first = day;
    last = day;
    ++count;
    // With neither an end nor a count, the walk stops at the first occurrence, so last equals
    // first.
    if (!hasEnd && (wanted == 0 || count == wanted)) break;
  }
  if (first < 0)
    fail(at(where, "start") + ": the series has no occurrence" + (hasEnd ? " before its end" : ""));
  if (wanted != 0 && count != wanted) fail(at(where, "count") + ": the series does not reach that many");

  // Deleted and changed occurrences are the series' own, within its end.
  auto occurs = [&](std::int64_t day) {
    // A counted series ends at its last occurrence; a series with neither bound takes any day the
    // pattern holds.
    return p.occursOn(day) && !(hasEnd && day > endDay) && !(wanted != 0 && day > last);
  };
  std::vector<std::uint32_t> deleted;
  std::vector<std::uint32_t> modified;
  if (const Json* list = field(fields, "deleted")) {
    if (!list->is_array()) fail(at(where, "deleted") + ": needs a list of dates");
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string path = at(where, "deleted") + "[" + std::to_string(i) + "]";
      const std::int64_t day = localTime((*list)[i], false, path);
      if (!occurs(day)) fail(path + ": the series has no occurrence that day");
      // Deleted dates are stored as the minute of their midnight.
      deleted.push_back(minutesOf(day * kMinutesPerDay, path));
    }
  }
  std::vector<Exception> exceptions;
  if (const Json* list = field(fields, "exceptions")) {
    if (!list->is_array()) fail(at(where, "exceptions") + ": needs a list");
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string path = at(where, "exceptions") + "[" + std::to_string(i) + "]";
      exceptions.push_back(exceptionOf((*list)[i], p, path));
      if (!occurs(exceptions.back().date)) fail(path + ".date: the series has no occurrence that day");
      const std::uint32_t day = minutesOf(exceptions.back().date * kMinutesPerDay, path);
      // A date may be changed only once, and not when it is deleted.
      if (std::find(deleted.begin(), deleted.end(), day) != deleted.end() ||
          std::find(modified.begin(), modified.end(), day) != modified.end())
        fail(path + ".date: that occurrence is already deleted or changed");
      modified.push_back(day);
    }
  }
  // A changed occurrence is listed among the deleted ones too; both lists ascend.
  deleted.insert(deleted.end(), modified.begin(), modified.end());
  std::sort(deleted.begin(), deleted.end());
  std::sort(modified.begin(), modified.end());
  std::sort(exceptions.begin(), exceptions.end(),
            [](const Exception& a, const Exception& b) { return a.date < b.date; });

  Writer w;
  w.u16(0x3004);
  w.u16(0x3004);
  w.u16(p.frequency);
  w.u16(p.type);
  w.u16(0);  // Gregorian
  // The reference point is taken from the first occurrence, which may fall after the start date.
  w.u32(p.firstDateTime(first));
  // The period: minutes for a daily pattern, weeks for a weekly one, months otherwise.
  w.u32(p.type == kDay ? p.every * kMinutesPerDay : p.type == kWeek ? p.every : p.monthsApart());
  w.u32(0);  // not sliding
  if (p.type == kWeek) w.u32(p.dayMask);
  if (p.type == kMonth || p.type == kMonthEnd) w.u32(p.dayOfMonth);
  if (p.type == kMonthNth) {
    w.u32(p.dayMask);
    w.u32(p.week);
  }
  // One of three codes, chosen in this order: an end date, then a count, then neither.
  w.u32(hasEnd ? 0x2021 : wanted != 0 ? 0x2022 : 0x2023);
  w.u32(hasEnd || wanted != 0 ? count : 10);
  w.u32(p.firstDow);
  w.u32(static_cast<std::uint32_t>(deleted.size()));
  for (std::uint32_t d : deleted) w.u32(d);
  w.u32(static_cast<std::uint32_t>(modified.size()));
  for (std::uint32_t d : modified) w.u32(d);
  // The first and last occurrence as midnight minutes; a series with neither an end nor a count
  // gets kNoEndDate.
  w.u32(minutesOf(first * kMinutesPerDay, at(where, "start")));
  w.u32(hasEnd || wanted != 0 ? minutesOf(last * kMinutesPerDay, at(where, "end")) : kNoEndDate);
  w.u32(0x3006);
  w.u32(0x3009);
  // Minutes after midnight; the end may exceed 1440 when the occurrence ends the next day.
  w.u32(startTime);
  w.u32(endTime);
  // The exception count is a 16-bit field.
  w.u16(static_cast<std::uint32_t>(exceptions.size()));
  for (const Exception& e : exceptions) {
    w.u32(e.start);
    w.u32(e.end);
    // The original start of the occurrence: its midnight plus the series' start time.
    w.u32(static_cast<std::uint32_t>(e.date * kMinutesPerDay + startTime));
    w.u16(e.flags);
    if (e.flags & 0x0001) writeNarrow(w, e.subject);
    if (e.flags & 0x0002) w.u32(e.meetingType);
    if (e.flags & 0x0004) w.u32(e.reminderDelta);
    if (e.flags & 0x0008) w.u32(e.reminderSet);
    if (e.flags & 0x0010) writeNarrow(w, e.location);
    if (e.flags & 0x0020) w.u32(e.busyStatus);
    if (e.flags & 0x0080) w.u32(e.subType);
  }
  w.u32(0);  // reserved block 1
  for (const Exception& e : exceptions) {
    w.u32(4);  // change highlight: its size, then none
    w.u32(0);
    w.u32(0);  // reserved block EE1
    // Only exceptions with a subject or location carry this block, which holds the wide texts
    // counted without the narrow form's extra one.
    if (e.flags & (0x0001 | 0x0010)) {
      w.u32(e.start);
      w.u32(e.end);
      w.u32(static_cast<std::uint32_t>(e.date * kMinutesPerDay + startTime));
      if (e.flags & 0x0001) {
        w.u16(static_cast<std::uint32_t>(e.subject.size()));
        w.wide(e.subject);
      }
      if (e.flags & 0x0010) {
        w.u16(static_cast<std::uint32_t>(e.location.size()));
        w.wide(e.location);
      }
      w.u32(0);  // reserved block EE2
    }
  }
  w.u32(0);  // reserved block 2

  Recurrence out;
  out.blob = w.take();
  out.firstStart = first * kMinutesPerDay + startTime;
  out.firstEnd = first * kMinutesPerDay + endTime;
  return out;
}

}  // namespace mapi::fixture::internal
