/*
 * Reports the POSIX process id as a Windows-style DWORD process id.
 */
#include "win/process.h"

#include <unistd.h>

namespace win {

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

}  // namespace win
