#include "Logger.h"

#include <new>

#include "LogFolder.h"
#include "LogLine.h"
#include "LoggerSettings.h"
#include "NotesVersion.h"
#include "SystemVersion.h"
#include "qvlog/Log.h"
#include "win/clock.h"
#include "win/paths.h"

namespace qvlog {

void Logger::start() {
  const std::string program = programFolder();
  std::lock_guard guard(_lock);
  if (_started) {
    return;
  }
  _started = true;

  const LoggerSettings settings = readLoggerSettings();
  const std::string folder = resolveLogFolder(program, settings.directory);
  ensureFolder(folder);
  if (settings.loggingLevel <= 0) {
    return;
  }
  _loggingLevel = settings.loggingLevel;

  // The log folder is resolved against the program's folder above; the
  // process's current directory stays the user's, so that the names a user
  // types (files to import or export, scripts) mean what they say.
  _ring = std::make_unique<LogRing>(folder, settings.fileCount < 1 ? 1 : settings.fileCount,
                                    perFileLimit(settings.size, settings.fileCount), settings.size != 0);
  _ring->open();
  _enabled.store(true, std::memory_order_release);

  if (const auto line = systemVersionLine()) {
    writeTextLocked(kLogInfo, *line);
  } else {
    writeTextLocked(kLogInfo, "LM_0008\tThe local system version could not be logged.");
  }
  if (const auto line = notesVersionLine()) {
    writeTextLocked(kLogInfo, *line);
  } else {
    writeTextLocked(
        kLogInfo,
        "LM_0009\tLotus Notes is not installed on this computer or the version number could not be read.");
  }
  writeTextLocked(kLogInfo, "LM_0000\tLogger started.");
}

void Logger::stop() {
  writeText(kLogInfo, "LM_0001\tLogger stopped.");
  std::lock_guard guard(_lock);
  _enabled.store(false, std::memory_order_release);
  _stopped = true;
  // Nothing is written after the stop line; the ring goes so that unloading
  // the library leaves nothing behind.
  _ring.reset();
}

bool Logger::admits(int level) const { return enabled() && _loggingLevel > 0 && level <= _loggingLevel; }

void Logger::write(int level, const char* format, va_list args) {
  if (!admits(level)) {
    return;
  }
  const std::int64_t now = win::time64();
  // Formatting needs none of the logger's state, so it stays outside the lock.
  LineBuffer line;
  line.format(format, args);
  std::lock_guard guard(_lock);
  appendLocked(now, line);
}

void Logger::writeText(int level, std::string_view text) {
  if (!admits(level)) {
    return;
  }
  std::lock_guard guard(_lock);
  writeTextLocked(level, text);
}

void Logger::writeTextLocked(int level, std::string_view text) {
  if (!admits(level)) {
    return;
  }
  LineBuffer line;
  line.setText(text);
  appendLocked(win::time64(), line);
}

void Logger::appendLocked(std::int64_t now, LineBuffer& line) {
  if (_stopped || !_ring) {
    return;
  }
  // A roll that could not open its file is tried again at every line rather
  // than silencing the log for the rest of the process.
  if (!_ring->isOpen() && !(_ring->rollFailed() && _ring->retryRoll())) {
    return;
  }
  if (now != _timeSecond) {
    _timeSecond = now;
    _timeText = localAsctimeText(now);
    // Once a second the size is taken from the file again, in case another
    // process writes to it too.
    _ring->syncPosition();
  }
  if (_ring->dueForRoll() && !_ring->roll()) {
    return;
  }
  _ring->append(line.compose(_timeText));
}

Logger& processLogger() {
  // Built in place and never destroyed: Log stays callable (and silent) from
  // static destructors that run after the library's own clean-up.
  alignas(Logger) static unsigned char storage[sizeof(Logger)];
  static Logger* const logger = new (storage) Logger;
  return *logger;
}

}  // namespace qvlog
