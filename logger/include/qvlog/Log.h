// The logging library's one export. Every deliverable writes its log lines
// through Log; the library keeps a single process-wide logger that reads its
// settings from the current user's registry when the library is loaded.
//
// Messages follow the convention "LM_" + four digits + tab + text, for
// example Log(qvlog::kLogInfo, "LM_0000\tLogger started.").
#pragma once

#if defined(__GNUC__)
#define QVLOG_EXPORT __attribute__((visibility("default")))
#define QVLOG_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define QVLOG_EXPORT
#define QVLOG_PRINTF(fmt, first)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Appends one time-stamped line when `level` is at most the configured
// LoggingLevel. `format` is a narrow printf format (never pass outside text
// as the format: use "%s"). Output longer than 4095 bytes is cut; carriage
// returns and line feeds become spaces so that one call is one line. Safe to
// call from any thread; never fails towards the caller.
QVLOG_EXPORT void Log(int level, const char* format, ...) QVLOG_PRINTF(2, 3);

#ifdef __cplusplus
}  // extern "C"

namespace qvlog {

// Levels the callers use. A line is written when its level is at most the
// configured LoggingLevel (default 1: errors only).
inline constexpr int kLogError = 1;
inline constexpr int kLogFailure = 2;
inline constexpr int kLogInfo = 4;
inline constexpr int kLogDetail = 5;

// The signature of Log, for callers that look it up with dlsym.
using LogFunction = void (*)(int level, const char* format, ...);

}  // namespace qvlog
#endif
