// INI files ("profile" files such as notes.ini): sections of key=value lines.
//
// Section and key names compare without regard to letter case. Keys and
// values are read with surrounding blanks removed, and a value enclosed in
// matching single or double quotes loses them. Lines starting with ';' are
// comments. When a file holds a section or key twice, the first one counts.
//
// A file with a UTF-16LE or UTF-8 byte-order mark is read and written in that
// form; any other file is in the ANSI code page. Writing keeps every other
// line byte for byte and replaces the file atomically (temporary file and
// rename, keeping the file's permissions). A text that the file's encoding
// cannot hold is refused (ERROR_NO_UNICODE_TRANSLATION) rather than written
// with substitute characters, and names or values that would break the line
// structure (line breaks, '=' or a leading '[' / ';' in a key, ']' in a
// section name) are refused with ERROR_INVALID_PARAMETER.
//
// A file name is a path; a name without a directory is taken from the
// current directory.
#pragma once

#include "win/error.h"
#include "win/types.h"

namespace win {

// Reads one value into lpReturnedString (nSize characters with the NUL):
// - lpAppName null: the section names, each NUL-terminated, with a final NUL;
// - lpKeyName null: the key names of the section, in the same form;
// - otherwise the value, or lpDefault (trailing blanks removed; "" when null)
//   when the file, section or key is missing.
// A value that does not fit is cut to nSize - 1 characters (returns
// nSize - 1); a list that does not fit ends in two NULs (returns nSize - 2).
// Returns the characters copied, without the final NUL.
DWORD GetPrivateProfileStringW(const WCHAR* lpAppName, const WCHAR* lpKeyName, const WCHAR* lpDefault,
                               WCHAR* lpReturnedString, DWORD nSize, const WCHAR* lpFileName);
DWORD GetPrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpDefault,
                               char* lpReturnedString, DWORD nSize, const char* lpFileName);

// The section names, as GetPrivateProfileString with a null section.
DWORD GetPrivateProfileSectionNamesW(WCHAR* lpszReturnBuffer, DWORD nSize, const WCHAR* lpFileName);
DWORD GetPrivateProfileSectionNamesA(char* lpszReturnBuffer, DWORD nSize, const char* lpFileName);

// The value as a decimal number (optional sign; reading stops at the first
// other character, so "12ab" is 12 and "ab" is 0); nDefault when the key is
// missing or empty.
UINT GetPrivateProfileIntW(const WCHAR* lpAppName, const WCHAR* lpKeyName, INT nDefault,
                           const WCHAR* lpFileName);
UINT GetPrivateProfileIntA(const char* lpAppName, const char* lpKeyName, INT nDefault,
                           const char* lpFileName);

// Sets a value, creating the file and the section as needed. A null
// lpString deletes the key; a null lpKeyName deletes the whole section.
// FALSE with the last error set on failure.
BOOL WritePrivateProfileStringW(const WCHAR* lpAppName, const WCHAR* lpKeyName, const WCHAR* lpString,
                                const WCHAR* lpFileName);
BOOL WritePrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpString,
                                const char* lpFileName);

}  // namespace win
