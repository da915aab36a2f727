// Loading shared objects as modules: LoadLibrary / GetProcAddress /
// FreeLibrary over dlopen, and the paths of the program and of modules.
//
// An HMODULE is the dynamic loader's handle of the object. Modules keep the
// system's own file names ("QVServer.dll"); the suffix means nothing to the
// loader.
//
// Search for a name without a folder, as Windows does it: a module of that
// file name already loaded through LoadLibrary (case-insensitive), then the
// program's folder, the current directory, each folder of PATH as it is now
// (SetEnvironmentVariable changes take effect; ';' and ':' both separate
// folders, since the system appends to PATH the Windows way), and last the
// system loader's
// own search (for system libraries). Backslashes in paths are taken as
// folder separators. Modules are loaded with RTLD_NOW | RTLD_LOCAL so that two
// plug-ins exporting the same entry name do not clash.
#pragma once

#include <cstdint>
#include <string>

#include "win/error.h"
#include "win/types.h"

namespace win {

// A plain function pointer type: reinterpret_cast it to the export's real
// type (GCC accepts casts from void(*)() without a function-type warning).
using FARPROC = void (*)();

inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// nullptr on failure: ERROR_MOD_NOT_FOUND when no file was found,
// ERROR_BAD_EXE_FORMAT when a file was found but would not load,
// ERROR_INVALID_PARAMETER for a null or empty name. The loader's message
// is kept for the log: LastModuleLoadError().
HMODULE LoadLibraryW(const WCHAR* fileName);
HMODULE LoadLibraryA(const char* fileName);
BOOL FreeLibrary(HMODULE module);
// Exports by name only; an ordinal (a value below 0x10000 in place of the
// name) fails with ERROR_PROC_NOT_FOUND, as does a missing name.
FARPROC GetProcAddress(HMODULE module, const char* procName);

// nullptr = the program. A name matches a module loaded through LoadLibrary
// by its file name (case-insensitive) or full path; the reference count is
// not changed.
HMODULE GetModuleHandleW(const WCHAR* moduleName);
HMODULE GetModuleHandleA(const char* moduleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `name` is an address inside
// the module wanted (a function or variable of it). Without
// UNCHANGED_REFCOUNT the caller owns a reference and must FreeLibrary it.
BOOL GetModuleHandleExW(DWORD flags, const WCHAR* name, HMODULE* module);

// The full path of a module (nullptr = the program, from /proc/self/exe).
// Returns the length copied without the terminator. When the buffer is too
// small the path is cut to size - 1 units plus a terminator, the result is
// `size` and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);

// The module that contains an address (nullptr when none), without a
// reference. How a module finds itself: ModuleFromAddress(&someOwnFunction).
HMODULE ModuleFromAddress(const void* address);
// The full path of a module as UTF-8 (nullptr = the program); empty on failure.
std::string ModulePath(HMODULE module);

// The process error mode. Kept and returned only: no system dialogs exist
// here, so load failures are always reported to the caller.
inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
UINT SetErrorMode(UINT mode);
UINT GetErrorMode();

// The loader's message of the calling thread's last failed LoadLibrary.
std::string LastModuleLoadError();

}  // namespace win
