/*
 * Prints one event to the console stream as its code, local time, thread id in hex and text in
 * UTF-8, flushing after each line.
 */
#include <cstdio>

#include "kvn/debug_logger.h"
#include "win/codepage.h"

namespace kvn {

void DebugLogger::WriteConsole(const std::tm& time, win::DWORD threadId, std::int32_t level,
                               std::u16string_view text, std::uint32_t code) {
  // Level 5 passes whatever the console level is; a failed UTF-8 conversion prints an empty text.
  if (!_settings.consoleLogEnabled || (level > _settings.consoleLogLevel && level != 5) ||
      _console == nullptr)
    return;
  const auto utf8 = win::ToNarrow(text, win::CP_UTF8);
  (void)std::fprintf(_console, "[%05lu] (%02d:%02d:%02d):{0x%04X} %s\n",
                     static_cast<unsigned long>(shownCode(level, code)), time.tm_hour, time.tm_min,
                     time.tm_sec, static_cast<unsigned>(threadId), utf8 ? utf8->c_str() : "");
  (void)std::fflush(_console);
}

}  // namespace kvn
