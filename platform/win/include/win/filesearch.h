// File search with '?' and '*' patterns, and file attributes.
//
// FindFirstFile takes a path whose last part may hold wildcards
// ("folder/*.dll"); the folder part is taken literally ('/' or '\' separate,
// an empty folder is the current directory). Names match case-insensitively
// and with the Windows rules for dots:
//   '*'  any run of characters, dots included ("*" and "*.*" match every name);
//   '?'  one character, or nothing at a '.' or at the end of the name
//        ("a?.txt" matches "a.txt", "???" matches "ab");
//   '*.' names without an extension; "*.txt" does not match "a.txt.bak".
// The entries are taken when FindFirstFile runs and returned sorted by name;
// "." and ".." are listed when they match, as on Windows. Names longer than
// MAX_PATH - 1 UTF-16 units cannot be returned and are skipped. Wide calls
// convert names from UTF-8; narrow calls return the file system's bytes.
// Attributes: FILE_ATTRIBUTE_DIRECTORY, _READONLY (no owner write bit),
// _HIDDEN (names starting with '.', but not "." and ".."), and _NORMAL when
// none of these applies.
#pragma once

#include <string_view>

#include "win/error.h"
#include "win/handle.h"
#include "win/types.h"

namespace win {

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;  // never set here
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;  // never set here
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// Never set here either; named for callers that test for them.
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;  // the status-change time: POSIX keeps no creation time
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];  // always empty: there are no short names
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};

// INVALID_HANDLE_VALUE on failure: ERROR_FILE_NOT_FOUND when nothing
// matches, ERROR_PATH_NOT_FOUND when the folder cannot be read,
// ERROR_INVALID_PARAMETER for an empty pattern or one ending in a separator.
HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data);
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);

// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
// when the path does not exist.
DWORD GetFileAttributesW(const WCHAR* path);
DWORD GetFileAttributesA(const char* path);

// The matching rule above for one name.
bool MatchFilePattern(std::u16string_view name, std::u16string_view pattern);

}  // namespace win
