#include "LogLine.h"

#include <algorithm>
#include <array>
#include <cstdio>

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

std::string formatMessage(const char* format, va_list args) {
  if (format == nullptr) {
    return {};
  }
  std::string text(kMaxMessageBytes + 1, '\0');
  va_list copy;
  va_copy(copy, args);
  const int produced = std::vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  // A negative count is an encoding error: keep nothing rather than garbage.
  const std::size_t kept =
      produced < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(produced), kMaxMessageBytes);
  text.resize(kept);
  flattenLineBreaks(text);
  return text;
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
