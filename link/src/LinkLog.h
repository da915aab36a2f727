// Where the link's log lines go: the logging library's Log, looked up when
// the library is present in the process. Switch the sink here only.
#pragma once

namespace qvlink {

inline constexpr int kLogError = 1;
inline constexpr int kLogFailure = 2;
inline constexpr int kLogInfo = 4;
inline constexpr int kLogDetail = 5;

void linkLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qvlink
