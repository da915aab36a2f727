// Per-thread last-error code and the Windows error codes the system tests.
#pragma once

#include "win/types.h"

namespace win {

// Win32 error codes with the numbers the system uses, so values read back from GetLastError
// compare equal to those that Windows code tests for.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
// ERROR_OUTOFMEMORY (14) and ERROR_NOT_ENOUGH_MEMORY (8) are separate codes, and a test for one
// does not catch the other.
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_FILE_CORRUPT = 1392;
// A last-error code, as SendMessageTimeoutW sets it; a wait that runs out of time returns
// WAIT_TIMEOUT (258) instead.
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_TRANSACTION_NOT_ACTIVE = 6701;
// Wait results, not error codes: they share the DWORD type, and WAIT_OBJECT_0 is 0 like
// ERROR_SUCCESS. WAIT_ABANDONED comes back when the satisfied object's takeAbandoned returns true.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
// All bits set, so it matches no object index; the reason is then in GetLastError.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// The calling thread's last error, as GetLastError/SetLastError keep it.
DWORD GetLastError() noexcept;
// Each thread keeps its own code, so a failure on one thread never changes what another thread
// reads.
void SetLastError(DWORD code) noexcept;

}  // namespace win
