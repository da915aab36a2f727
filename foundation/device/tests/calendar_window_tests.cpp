/*
 * Checks calendarWindowStart against fixed clocks in chosen time zones, covering both special day
 * values and the clamp at zero.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "kvn/calendar_window.h"
#include "win/clock.h"

namespace {

constexpr std::int64_t kUnixToFileTime = 11644473600;

// Moves Unix seconds to the file-time epoch and scales them to 100-nanosecond units, 10000000 per
// second.
std::uint64_t fileTimeOf(std::int64_t unixSeconds) {
  return static_cast<std::uint64_t>(unixSeconds + kUnixToFileTime) * 10000000ull;
}

// Sets the process time zone for one test.
class TimeZone {
 public:
  // An existing TZ is kept so the destructor can put it back; tzset makes the C library read the
  // new value.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) _old = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (_old.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", _old.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string _old;
};

TEST(CalendarWindowStart, LocalMidnightMinusDays) {
  // 2024-03-01 00:00:00 UTC.
  constexpr std::int64_t kMarchFirst = 1709251200;
  struct Case {
    const char* tz;
    std::int64_t now;
    int days;
    std::int64_t expected;
  };
  // In the last case 1000 - (86400 + 1000) is below zero. For EST5, local 14:30:15 is 19:30:15
  // UTC, so local midnight lands 18000 s after UTC midnight.
  const Case cases[] = {
      {"UTC0", kMarchFirst + 52215, 0, kMarchFirst},  // 14:30:15 local: 52215 s back
      {"UTC0", kMarchFirst + 52215, 2, kMarchFirst - 2 * std::int64_t{86400}},
      {"EST5", kMarchFirst + 52215 + std::int64_t{18000}, 0,
       kMarchFirst + std::int64_t{18000}},  // local midnight in UTC-5
      {"UTC0", kMarchFirst + 52215, -2, kMarchFirst + 52215},
      {"UTC0", kMarchFirst + 52215, -1, 0},
      {"UTC0", 1000, 1, 0},  // before 1970: clamped
  };
  for (const auto& c : cases) {
    TimeZone zone(c.tz);
    win::ScopedClock clock(std::make_shared<win::ManualClock>(1000, fileTimeOf(c.now)));
    EXPECT_EQ(kvn::calendarWindowStart(c.days), c.expected) << c.tz << " days " << c.days;
  }
}

}  // namespace
