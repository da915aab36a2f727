// Building one log line: "<asctime text>\t<message>\r\n".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qvlog {

// Largest message in bytes; longer formatted output is cut to this length,
// or to less where the cut would split a character of the ANSI code page.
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

// One line built in place, without the heap: the message goes in the middle,
// the time text right in front of it and the line end after it, so that the
// whole line is one run of bytes for one write.
class LineBuffer {
 public:
  // Room for a time text; asctime's form takes 24 characters.
  static constexpr std::size_t kTimeRoom = 64;

  // formatMessage into the buffer.
  void format(const char* format, va_list args);
  // The text cut to kMaxMessageBytes, line breaks flattened.
  void setText(std::string_view text);
  // The line with `timeText` in front (cut to fit the room).
  [[nodiscard]] std::string_view compose(std::string_view timeText);

 private:
  char* message() { return _bytes + kTimeRoom; }

  char _bytes[kTimeRoom + kMaxMessageBytes + 3];  // +3: the NUL vsnprintf writes, then CR LF
  std::size_t _length = 0;
};

// Replaces CR and LF by spaces in place.
void flattenLineBreaks(std::string& text);

// The whole line as written to the file; `message` must already be flat.
[[nodiscard]] std::string composeLine(std::string_view timeText, std::string_view message);

}  // namespace qvlog
