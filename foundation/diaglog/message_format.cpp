#include "message_format.h"

#include <cstdio>
#include <string>

#include "kvn/kvn_string.h"
#include "win/codepage.h"

namespace kvn::diag {

std::size_t widenAnsi(char16_t* out, std::size_t capacity, const char* text, std::size_t length) {
  if (capacity == 0) return 0;
  std::size_t room = capacity - 1;
  std::size_t written = 0;
  if (length > 0 && room > 0) {
    const int n =
        win::MultiByteToWideChar(win::CP_ACP, 0, text, static_cast<int>(length), out, static_cast<int>(room));
    if (n > 0) {
      written = static_cast<std::size_t>(n);
    } else {
      // Too long for the room left: convert a prefix that fits. ANSI text
      // never needs more units than bytes, so `room` bytes always fit.
      const int m =
          win::MultiByteToWideChar(win::CP_ACP, 0, text, static_cast<int>(room), out, static_cast<int>(room));
      written = m > 0 ? static_cast<std::size_t>(m) : 0;
    }
  }
  out[written] = 0;
  return written;
}

std::size_t formatNarrow(char16_t* out, std::size_t capacity, const char* format, va_list args) {
  char narrow[4096];
  const std::size_t room = capacity < sizeof narrow ? capacity : sizeof narrow;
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
