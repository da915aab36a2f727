// The diagnostic log channel's front ends: callable from any thread, they
// format one message and queue it for the process's DebugLogger writer
// thread, which hands it to the file, syslog, event-log and console outputs.
//
// Levels: 0 and 1 error, 2 warning, 3 information, 4 detail, 5 always. A
// message is dropped at once while the process's logger is not running (in
// deliverables that never start it, every call is dropped). The front ends
// never throw and never touch an output on the caller's thread.
//
// Formats follow printf. In the wide form the rules of KVNString::format
// apply: %s and %ls take wide (UTF-16) texts, %hs and %S narrow ones. Narrow
// texts are ANSI. Messages are cut to 1023 characters, trailing white space
// removed.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace kvn {

// Called by the writer after each daily re-open of the log file.
class DayChangeNotifier {
 public:
  virtual ~DayChangeNotifier() = default;
  virtual void dayChanged() = 0;
};

void diagLog(std::int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void diagLog(std::int32_t level, const char16_t* format, ...);
// As diagLog with a message code: file, console and syslog show its low 16
// bits, the event log uses it in full as the event identifier.
void diagLogCode(int level, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Starts the process's logger (settings from the registry key under
// HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE) and waits until its writer runs:
// true, or false when the writer could not start or ended at once.
bool startDebugLogger(const char* sourceName, const char* registryKey, bool currentUser,
                      const char* defaultLogFile, DayChangeNotifier* notifier);
// Stops the writer without a time-out; everything queued is written first.
void stopDebugLogger();

}  // namespace kvn
