// Building one log line: "<asctime text>\t<message>\r\n".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qvlog {

// Largest message in bytes; longer formatted output is cut to this length.
inline constexpr std::size_t kMaxMessageBytes = 4095;

// The 24-character asctime form without its newline, day zero-padded:
// "Wed Jan 02 02:03:55 1980".
[[nodiscard]] std::string asctimeText(const std::tm& time);

// asctimeText of `secondsSince1970` in local time; "" when the time cannot
// be converted.
[[nodiscard]] std::string localAsctimeText(std::int64_t secondsSince1970);

// Formats by printf rules into at most kMaxMessageBytes bytes and turns every
// CR and LF into a space, so that one call is always one line.
[[nodiscard]] std::string formatMessage(const char* format, va_list args);

// Replaces CR and LF by spaces in place.
void flattenLineBreaks(std::string& text);

// The whole line as written to the file; `message` must already be flat.
[[nodiscard]] std::string composeLine(std::string_view timeText, std::string_view message);

}  // namespace qvlog
