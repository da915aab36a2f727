// The process environment with Windows rules.
//
// Names compare case-insensitively as on Windows (an exact match wins when
// several spellings exist); setting a variable that exists under another
// spelling updates that one. Narrow calls pass bytes through; wide calls use
// UTF-8 for the stored bytes. All access through these calls is serialised;
// code that calls setenv directly bypasses that lock.
#pragma once

#include <optional>
#include <string>

#include "win/error.h"
#include "win/types.h"

namespace win {

inline constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

// Returns the value's length without the terminator when it fits; the size
// needed including the terminator when it does not (the buffer is left
// alone); 0 with ERROR_ENVVAR_NOT_FOUND when there is no such variable
// (an empty value returns 0 with ERROR_SUCCESS).
DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size);
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);
// A null value deletes the variable. Names that are empty or contain '='
// fail with ERROR_INVALID_PARAMETER.
BOOL SetEnvironmentVariableW(const WCHAR* name, const WCHAR* value);
BOOL SetEnvironmentVariableA(const char* name, const char* value);

// Replaces each %NAME% by the variable's value. A name that is not set is
// kept as written, and its closing '%' may open the next name; a '%' without
// a closing one is kept. Returns the size of the result in characters
// including the terminator; the result is written only when it fits in
// `size` (otherwise the buffer is left alone and the caller retries with the
// returned size). 0 with ERROR_INVALID_PARAMETER for a null source.
DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* destination, DWORD size);
DWORD ExpandEnvironmentStringsA(const char* source, char* destination, DWORD size);

// Convenience forms for our own code.
std::optional<std::string> GetEnvironmentValue(const std::string& name);
std::u16string ExpandEnvironmentText(std::u16string_view text);

}  // namespace win
