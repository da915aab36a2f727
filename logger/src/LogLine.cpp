#include "LogLine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "win/codepage.h"

namespace qvlog {

std::string asctimeText(const std::tm& time) {
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = (time.tm_wday >= 0 && time.tm_wday < 7) ? kDays[time.tm_wday] : "???";
  const char* month = (time.tm_mon >= 0 && time.tm_mon < 12) ? kMonths[time.tm_mon] : "???";
  char text[64];
  (void)std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", day, month, time.tm_mday,
                      time.tm_hour, time.tm_min, time.tm_sec, time.tm_year + 1900);
  return text;
}

std::string localAsctimeText(std::int64_t secondsSince1970) {
  const auto seconds = static_cast<std::time_t>(secondsSince1970);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    return {};
  }
  return asctimeText(local);
}

namespace {

// memchr scans a word at a time: most messages hold no line break at all.
void flattenLineBreaks(char* text, std::size_t length) {
  for (const char breakChar : {'\r', '\n'}) {
    char* at = text;
    char* const end = text + length;
    while ((at = static_cast<char*>(std::memchr(at, breakChar, static_cast<std::size_t>(end - at)))) !=
           nullptr) {
      *at++ = ' ';
    }
  }
}

// The length kept of a message of `length` bytes: a longer one is cut to
// kMaxMessageBytes bytes of whole characters (in a UTF-8 code page one takes
// up to four). Only the bytes before the cut are read.
std::size_t keptLength(const char* text, std::size_t length) {
  if (length <= kMaxMessageBytes) return length;
  return win::WholeCharacterPrefix(std::string_view(text, kMaxMessageBytes + 1), kMaxMessageBytes);
}

// printf into out (kMaxMessageBytes + 1 bytes), flattened; the length kept.
std::size_t formatInto(char* out, const char* format, va_list args) {
  if (format == nullptr) {
    return 0;
  }
  va_list copy;
  va_copy(copy, args);
  const int produced = std::vsnprintf(out, kMaxMessageBytes + 1, format, copy);
  va_end(copy);
  // A negative count is an encoding error: keep nothing rather than garbage.
  const std::size_t kept = produced < 0 ? 0 : keptLength(out, static_cast<std::size_t>(produced));
  flattenLineBreaks(out, kept);
  return kept;
}

}  // namespace

std::string formatMessage(const char* format, va_list args) {
  std::string text(kMaxMessageBytes + 1, '\0');
  text.resize(formatInto(text.data(), format, args));
  return text;
}

void LineBuffer::format(const char* format, va_list args) { _length = formatInto(message(), format, args); }

void LineBuffer::setText(std::string_view text) {
  _length = keptLength(text.data(), text.size());
  std::copy_n(text.data(), _length, message());
  flattenLineBreaks(message(), _length);
}

std::string_view LineBuffer::compose(std::string_view timeText) {
  timeText = timeText.substr(0, kTimeRoom - 1);
  char* start = message() - timeText.size() - 1;
  std::copy(timeText.begin(), timeText.end(), start);
  start[timeText.size()] = '\t';
  message()[_length] = '\r';
  message()[_length + 1] = '\n';
  return {start, timeText.size() + 1 + _length + 2};
}

void flattenLineBreaks(std::string& text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

std::string composeLine(std::string_view timeText, std::string_view message) {
  std::string line;
  line.reserve(timeText.size() + message.size() + 3);
  line.append(timeText);
  line.push_back('\t');
  line.append(message);
  line.append("\r\n");
  return line;
}

}  // namespace qvlog
