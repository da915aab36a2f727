/*
 * Keeps a per-thread last error code that callers set and read back.
 */
#include "win/error.h"

namespace win {
namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() noexcept { return t_lastError; }
void SetLastError(DWORD code) noexcept { t_lastError = code; }

}  // namespace win
