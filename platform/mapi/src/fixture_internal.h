// What the fixture's loader shares between its files: the one way a fixture
// is refused (with the path of the field and the reason), the digits of its
// dates, the days it counts in, and the dates that are relative to the day
// it is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mapi::fixture::internal {

struct Failure {
  std::string text;
};
[[noreturn]] inline void fail(const std::string& text) { throw Failure{text}; }

// Exactly `count` decimal digits of `text` from `from`, as a number.
std::optional<unsigned> decimal(const std::string& text, std::size_t from, std::size_t count);

// Days since 1601-01-01 (the start of the file-time epoch) and back.
std::int64_t dayNumber(int year, unsigned month, unsigned day);
void civilDate(std::int64_t dayNumber, int* year, unsigned* month, unsigned* day);
// 0 is Sunday.
[[nodiscard]] inline unsigned weekdayOf(std::int64_t dayNumber) {
  return static_cast<unsigned>((dayNumber + 1) % 7);  // 1601-01-01 was a Monday
}

// Fixes the day "today" names while one fixture loads, so that every
// relative date of a fixture counts from the same day.
class LoadDay {
 public:
  LoadDay();
  ~LoadDay();
  LoadDay(const LoadDay&) = delete;
  LoadDay& operator=(const LoadDay&) = delete;
};

// A date relative to the day the fixture is loaded, in place of
// "YYYY-MM-DD" at the start of `text`: "today", "monday" (the Monday of this
// week, on or before today), either with a day count ("today+3",
// "monday-7"). Days are UTC days. The rest of `text` is kept; a text that
// starts otherwise is returned as it is.
std::string resolveRelativeDate(const std::string& text, const std::string& where);

}  // namespace mapi::fixture::internal
