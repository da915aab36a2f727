#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "LogLine.h"
#include "win/testing/ansi_code_page.h"

namespace qvlog {
namespace {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = formatMessage(fmt, args);
  va_end(args);
  return text;
}

TEST(LogLine, AsctimePadsDayAndKeepsTwentyFourCharacters) {
  struct Case {
    int sec, min, hour, mday, mon, year, wday;
    const char* expected;
  };
  const Case cases[] = {
      {55, 3, 2, 2, 0, 80, 3, "Wed Jan 02 02:03:55 1980"},
      {0, 59, 23, 31, 11, 126, 4, "Thu Dec 31 23:59:00 2026"},
  };
  for (const Case& c : cases) {
    std::tm time{};
    time.tm_sec = c.sec;
    time.tm_min = c.min;
    time.tm_hour = c.hour;
    time.tm_mday = c.mday;
    time.tm_mon = c.mon;
    time.tm_year = c.year;
    time.tm_wday = c.wday;
    const std::string text = asctimeText(time);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(text.size(), 24u);
  }
}

TEST(LogLine, LocalTimeIsConverted) {
  // 1980-01-02 02:03:55 UTC; only the shape is fixed, the zone is the host's.
  const std::string text = localAsctimeText(315626635);
  ASSERT_EQ(text.size(), 24u);
  EXPECT_EQ(text.substr(20), "1980");
}

// Every day of the week has its name, the ends of the week included; a day
// out of range is shown as unknown rather than read past the names.
TEST(LogLine, EveryWeekdayIsNamed) {
  const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int wday = -1; wday <= 7; ++wday) {
    std::tm time{};
    time.tm_mday = 1;
    time.tm_year = 126;
    time.tm_wday = wday;
    const std::string expected = wday >= 0 && wday < 7 ? names[wday] : "???";
    EXPECT_EQ(asctimeText(time).substr(0, 4), expected + " ") << wday;
  }
}

// What the logger writes at the head of a line written on a Saturday, from the
// clock's seconds: 2026-12-19 12:00:00 UTC and the Sunday after.
TEST(LogLine, ALineWrittenOnASaturdayNamesTheDay) {
  const char* zone = std::getenv("TZ");
  const std::string previous = zone != nullptr ? zone : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::string saturday = localAsctimeText(1797681600);
  const std::string sunday = localAsctimeText(1797768000);
  if (zone != nullptr) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(saturday, "Sat Dec 19 12:00:00 2026");
  EXPECT_EQ(sunday, "Sun Dec 20 12:00:00 2026");
  EXPECT_EQ(composeLine(saturday, "LM_0000\tLogger started."),
            "Sat Dec 19 12:00:00 2026\tLM_0000\tLogger started.\r\n");
}

TEST(LogLine, LineBreaksInsideAMessageBecomeSpaces) {
  EXPECT_EQ(format("LM_0100\tfirst\r\nsecond%s", "\nthird\r"), "LM_0100\tfirst  second third ");
}

TEST(LogLine, ArgumentsAreNotReadAsFormats) {
  EXPECT_EQ(format("LM_0002\t%s", "Service Pack 6 %s %n 100%"), "LM_0002\tService Pack 6 %s %n 100%");
}

TEST(LogLine, OutputIsCutAt4095Bytes) {
  const std::string big(5000, 'x');
  const std::string text = format("%s", big.c_str());
  EXPECT_EQ(text, big.substr(0, kMaxMessageBytes));

  const std::string exact(kMaxMessageBytes, 'y');
  EXPECT_EQ(format("%s", exact.c_str()), exact);
}

// In a UTF-8 code page the cut never splits a character: the line stays
// readable to its end.
TEST(LogLine, Utf8CutKeepsWholeCharacters) {
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  std::string accents;
  for (int i = 0; i < 2500; ++i) accents += "é";
  const std::string big = "xy" + accents;  // "é" from byte 2 on: byte 4095 is inside one
  const std::string kept = big.substr(0, kMaxMessageBytes - 1);
  EXPECT_EQ(format("%s", big.c_str()), kept);
  auto line = std::make_unique<LineBuffer>();
  line->setText(big);
  EXPECT_EQ(line->compose(""), composeLine("", kept));
}

TEST(LogLine, LineEndsInCarriageReturnLineFeed) {
  EXPECT_EQ(composeLine("Wed Jan 02 02:03:55 1980", "LM_0000\tLogger started."),
            "Wed Jan 02 02:03:55 1980\tLM_0000\tLogger started.\r\n");
}

// The line built in place is the line composeLine makes, whatever the
// time text (empty when the time cannot be converted) and message length.
TEST(LogLine, LineBuiltInPlaceMatchesTheComposedLine) {
  const std::string longText(5000, 'z');
  struct Case {
    const char* time;
    std::string message;
  } cases[] = {
      {"Wed Jan 02 02:03:55 1980", "LM_0100\tone\r\ntwo"},
      {"", "LM_0101\tno time"},
      {"Wed Jan 02 02:03:55 1980", longText},
      {"Wed Jan 02 02:03:55 1980", ""},
  };
  for (const Case& c : cases) {
    std::string flat = c.message.substr(0, kMaxMessageBytes);
    flattenLineBreaks(flat);
    const std::string expected = composeLine(c.time, flat);

    auto formatted = std::make_unique<LineBuffer>();
    auto build = [&](const char* fmt, ...) {
      va_list args;
      va_start(args, fmt);
      formatted->format(fmt, args);
      va_end(args);
    };
    build("%s", c.message.c_str());
    EXPECT_EQ(formatted->compose(c.time), expected) << c.time << c.message.size();

    auto taken = std::make_unique<LineBuffer>();
    taken->setText(c.message);
    EXPECT_EQ(taken->compose(c.time), expected) << c.time << c.message.size();
  }
}

}  // namespace
}  // namespace qvlog
