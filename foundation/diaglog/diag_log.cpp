// The process-wide front ends of the diagnostic log channel.
#include "kvn/diag_log.h"

#include <string>

#include "kvn/debug_logger.h"
#include "kvn/thread.h"
#include "kvn/thread_name_registry.h"
#include "win/clock.h"
#include "win/thread.h"

namespace kvn {

namespace {

// Thread reports arrive formatted; the channel takes them as they stand.
void reportToChannel(int level, const char* line) { diagLog(level, "%s", line); }

}  // namespace

DebugLogger& debugLogger() {
  threadNames();  // constructed first: the writer unregisters itself from it
  static DebugLogger logger;
  // Threads report their names and hung stops here from now on.
  static const bool reporting = (setThreadReportSink(&reportToChannel), true);
  (void)reporting;
  return logger;
}

void diagLog(std::int32_t level, const char* format, ...) {
  DebugLogger& logger = debugLogger();
  if (!logger.running()) return;
  va_list args;
  va_start(args, format);
  logger.LogV(level, format, args);
  va_end(args);
}

void diagLog(std::int32_t level, const char16_t* format, ...) {
  DebugLogger& logger = debugLogger();
  if (!logger.running()) return;
  va_list args;
  va_start(args, format);
  logger.LogV(level, format, args);
  va_end(args);
}

void diagLogCode(int level, int code, const char* format, ...) {
  DebugLogger& logger = debugLogger();
  if (!logger.running()) return;
  va_list args;
  va_start(args, format);
  logger.LogCodeV(level, static_cast<std::uint32_t>(code), format, args);
  va_end(args);
}

bool startDebugLogger(const char* sourceName, const char* registryKey, bool currentUser,
                      const char* defaultLogFile, DayChangeNotifier* notifier) {
  DebugLogger& logger = debugLogger();
  if (!logger.Init(sourceName, registryKey, currentUser, defaultLogFile, notifier)) return false;
  for (;;) {
    if (logger.running()) return true;
    if (!logger.IsRunning()) return logger.running();
    win::Sleep(100);
  }
}

void stopDebugLogger() { debugLogger().StopNoTimeout(); }

}  // namespace kvn
