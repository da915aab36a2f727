#include "message_format.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "kvn/kvn_string.h"
#include "win/codepage.h"

namespace kvn::diag {

namespace {

// Widens the longest start of `text` whose UTF-16 form fits `room` units,
// in whole characters. A step takes at most as many bytes as units are left
// (no byte widens to more than one unit); once the next character has more
// bytes than units are left, it is tried alone.
std::size_t widenFittingStart(char16_t* out, std::size_t room, const char* text, std::size_t length) {
  const std::string_view all(text, length);
  std::size_t written = 0;
  std::size_t at = 0;
  while (at < length && written < room) {
    const std::string_view rest = all.substr(at);
    std::size_t step = win::WholeCharacterPrefix(rest, room - written);
    for (std::size_t bytes = 1; step == 0 && bytes <= rest.size(); ++bytes) {
      step = win::WholeCharacterPrefix(rest, bytes);
    }
    const int n = win::MultiByteToWideChar(win::CP_ACP, 0, rest.data(), static_cast<int>(step), out + written,
                                           static_cast<int>(room - written));
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
    at += step;
  }
  return written;
}

}  // namespace

std::size_t widenAnsi(char16_t* out, std::size_t capacity, const char* text, std::size_t length) {
  if (capacity == 0) return 0;
  std::size_t room = capacity - 1;
  std::size_t written = 0;
  if (length > 0 && room > 0) {
    const int n =
        win::MultiByteToWideChar(win::CP_ACP, 0, text, static_cast<int>(length), out, static_cast<int>(room));
    // Too long for the room left: the start that fits.
    written = n > 0 ? static_cast<std::size_t>(n) : widenFittingStart(out, room, text, length);
  }
  out[written] = 0;
  return written;
}

std::size_t formatNarrow(char16_t* out, std::size_t capacity, const char* format, va_list args) {
  // Room for capacity - 1 characters in the ANSI code page's largest form:
  // in UTF-8 a character takes up to four bytes.
  char narrow[4096];
  const std::size_t wanted = capacity * win::MaxCharSize(win::CP_ACP);
  const std::size_t room = wanted != 0 && wanted < sizeof narrow ? wanted : sizeof narrow;
  int n = std::vsnprintf(narrow, room, format != nullptr ? format : "", args);
  if (n < 0) n = 0;
  const std::size_t length = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
  return widenAnsi(out, capacity, narrow, length);
}

std::size_t formatWide(char16_t* out, std::size_t capacity, const char16_t* format, va_list args) {
  // The shared wide formatter writes into a string; one kept per thread has
  // its room from earlier messages, so a warm caller allocates nothing.
  thread_local std::u16string scratch;
  scratch.clear();
  kvn::formatWide(scratch, format, args);
  const std::size_t length = scratch.size() < capacity ? scratch.size() : capacity - 1;
  scratch.copy(out, length);
  out[length] = 0;
  return length;
}

}  // namespace kvn::diag
