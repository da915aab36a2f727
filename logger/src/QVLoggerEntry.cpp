// Library entry of QVLogger.dll: the logger starts when the library is loaded
// (with the program, for every deliverable that links it, or at dlopen) and
// writes its stop line when the library is unloaded.
#include <cstdarg>

#include "Logger.h"
#include "qvlog/Log.h"

namespace {

__attribute__((constructor)) void startLogger() { qvlog::processLogger().start(); }

__attribute__((destructor)) void stopLogger() { qvlog::processLogger().stop(); }

}  // namespace

extern "C" QVLOG_EXPORT void Log(int level, const char* format, ...) {
  qvlog::Logger& logger = qvlog::processLogger();
  if (!logger.enabled()) {
    return;
  }
  va_list args;
  va_start(args, format);
  logger.write(level, format, args);
  va_end(args);
}
