// Where the link's log lines go: the logging library's Log, looked up when
// the library is present in the process. Switch the sink here only.
#pragma once

#include <cstddef>
#include <string>

namespace qvlink {

inline constexpr int kLogError = 1;
inline constexpr int kLogFailure = 2;
inline constexpr int kLogInfo = 4;
inline constexpr int kLogDetail = 5;

void linkLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Two lower-case hexadecimal digits per byte, high nibble first.
[[nodiscard]] std::string bytesToHex(const unsigned char* data, std::size_t count);

}  // namespace qvlink
