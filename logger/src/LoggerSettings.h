// The logger's settings under HKCU "Software\Korvane\QVConfig\Logger".
#pragma once

#include <cstdint>
#include <string>

namespace qvlog {

inline constexpr const char* kLoggerSettingsKey = "Software\\Korvane\\QVConfig\\Logger";

struct LoggerSettings {
  std::int32_t loggingLevel = 1;  // 0 or less: logging off
  std::int32_t size = 1;          // megabytes for the whole ring; 0: never roll
  std::int32_t fileCount = 5;
  std::u16string directory = u".\\Log";  // relative to the program folder when relative
};

// Reads the four values; each one missing, of another type or size (or, for
// Directory, not a terminated REG_SZ of at most 1023 characters) takes its
// default, which is written back under the same name and type. The values
// are returned as stored: clamping is the caller's business.
[[nodiscard]] LoggerSettings readLoggerSettings();

// Bytes one file may hold before the ring moves on: size MB shared by the
// files. Computed in 64 bits so that no stored size overflows; a negative
// size counts as 1 MB and a file count below 1 as one file.
[[nodiscard]] std::int64_t perFileLimit(std::int32_t size, std::int32_t fileCount);

}  // namespace qvlog
