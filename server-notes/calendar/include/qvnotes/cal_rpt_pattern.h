// The repeat rule of a repeating calendar entry in one normalised form.
//
// The rule lives in the text items RepeatUnit, RepeatInterval, RepeatAdjust
// and RepeatFromEnd of the repeat parent, together with its start.
// ParseRepeatRule fills a CalRptPattern from them; the pattern then says
// whether a day is an occurrence, which occurrence comes next, and which
// occurrence times lie between the start and the end. All rule arithmetic
// runs on Julian day numbers of the local date (the wall clock of the
// start's own zone). Rules that name no real day (week 0, no weekday, day
// 0) have no occurrences.
#pragma once

#include <cstdint>
#include <list>

#include "notes/global.h"

namespace qvnotes {

class CalendarDocument;

class CalRptPattern {
 public:
  enum Unit : std::int32_t { kNotSet = 0, kDaily = 1, kWeekly = 2, kMonthly = 3, kYearly = 4 };
  static constexpr std::uint32_t kWeekdayMask = 0x7F;

  CalRptPattern() = default;
  virtual ~CalRptPattern() = default;
  CalRptPattern(const CalRptPattern&) = delete;
  CalRptPattern& operator=(const CalRptPattern&) = delete;

  [[nodiscard]] bool IsOccurrence(std::uint32_t day) const;
  // The first occurrence on or after day (never before the start day); 0
  // when there is none.
  [[nodiscard]] std::uint32_t NextOccurrence(std::uint32_t day) const;
  // Replaces the list by the occurrence times from the first occurrence up
  // to the end's local date (inclusive); each keeps the start's local time
  // of day. True when the list is not empty.
  bool ExpandOccurrences(std::list<notes::TIMEDATE>* list) const;

  // The local start day (Julian day of the start on its own wall clock).
  [[nodiscard]] std::uint32_t startDay() const;

  // The device view copies these into the record's recurrence.
  std::int32_t _unit = kNotSet;
  std::int32_t _interval = 1;
  std::uint32_t _weekdays = 0;    // bit d: weekday d, 0 Sunday .. 6 Saturday
  std::int32_t _weekOfMonth = 0;  // 0: by day of month; 1..4; 5 and above: the last
  std::int32_t _dayOfMonth = 0;
  std::int32_t _month = 0;
  std::int32_t _weekStart = 0;
  notes::TIMEDATE _end{};
  notes::TIMEDATE _start{};

 private:
  [[nodiscard]] bool namesNoDay() const;
  [[nodiscard]] std::uint32_t targetDay(int year, int month) const;
};

// Fills pattern from the repeat parent's items; end becomes the pattern's
// end. 1 when filled; 0 when the document has no start or RepeatUnit holds
// an unknown text (the pattern is then not to be used).
int ParseRepeatRule(CalendarDocument& document, CalRptPattern* pattern, const notes::TIMEDATE& end);

// Month into 1..12, whole years carried into year.
void NormalizeMonth(int* month, int* year);
// Index 0..7 of the lowest set bit of the mask's low byte; 8 when none is.
[[nodiscard]] int LowestWeekday(std::uint32_t mask);

}  // namespace qvnotes
