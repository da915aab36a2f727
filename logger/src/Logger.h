// The process-wide logger behind Log: settings read once at start, one lock
// around the ring, every line flushed as it is written.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "LogLine.h"
#include "LogRing.h"

namespace qvlog {

class Logger {
 public:
  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Reads the settings (writing back missing defaults), opens the ring and
  // writes the version lines and "LM_0000\tLogger started.". Runs once.
  void start();

  // Writes "LM_0001\tLogger stopped." and closes the file; later calls of
  // write are dropped.
  void stop();

  // The body of Log: one line when the logger is on and `level` is at most
  // the configured level. Never reports a failure.
  void write(int level, const char* format, va_list args);

  // As write, with `text` taken verbatim rather than as a format.
  void writeText(int level, std::string_view text);

  [[nodiscard]] bool enabled() const { return _enabled.load(std::memory_order_acquire); }

 private:
  [[nodiscard]] bool admits(int level) const;
  // Rolls when due and appends; `_lock` must be held.
  void appendLocked(std::int64_t now, LineBuffer& line);
  void writeTextLocked(int level, std::string_view text);

  std::mutex _lock;
  std::atomic<bool> _enabled{false};
  bool _started = false;
  bool _stopped = false;
  // Set once by start before _enabled is published; read-only afterwards.
  std::int32_t _loggingLevel = 0;
  std::unique_ptr<LogRing> _ring;  // guarded by _lock
  // The time text of the second last written (guarded by _lock): lines of
  // the same second reuse it.
  std::int64_t _timeSecond = INT64_MIN;
  std::string _timeText;
};

// The one logger of the process (never destroyed, so late callers are safe).
Logger& processLogger();

}  // namespace qvlog
