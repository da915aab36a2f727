// The current directory, the temporary folder, and path helpers.
//
// Buffer rules are those of Windows: on success the length copied without
// the terminator; when the buffer is too small, the size needed including
// the terminator, and the buffer is left alone.
// Path helpers accept '/' and '\' as separators.
#pragma once

#include <string>
#include <string_view>

#include "win/error.h"
#include "win/types.h"

namespace win {

DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer);
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
BOOL SetCurrentDirectoryW(const WCHAR* path);
BOOL SetCurrentDirectoryA(const char* path);

// $TMPDIR when it is set to an absolute folder, else /tmp; always ends in '/'.
DWORD GetTempPathW(DWORD size, WCHAR* buffer);
DWORD GetTempPathA(DWORD size, char* buffer);

// The part after the last separator (the whole text when there is none).
std::u16string_view PathFindFileName(std::u16string_view path);
std::string_view PathFindFileName(std::string_view path);
// Everything up to and including the last separator ("" when there is none).
std::u16string_view PathFolderOf(std::u16string_view path);
std::string_view PathFolderOf(std::string_view path);
// folder + separator (only when the folder does not end in one) + name.
std::u16string PathJoin(std::u16string_view folder, std::u16string_view name);
std::string PathJoin(std::string_view folder, std::string_view name);
// Backslashes become '/', the form POSIX calls need.
std::string ToPosixPath(std::string_view path);

// The folder of the running program, ending in '/'.
std::string ProgramFolder();

}  // namespace win
