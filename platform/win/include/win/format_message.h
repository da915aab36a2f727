// FormatMessage over the system's own message table, and the local heap
// that hands out its allocated buffers.
//
// Only FORMAT_MESSAGE_FROM_SYSTEM is provided: the texts of the error codes
// that win/error.h declares and of the common HRESULTs (an HRESULT of the
// Win32 facility finds the text of its code). The texts carry no inserts and
// end with "\r\n", as the system's do. An unknown id fails with
// ERROR_MR_MID_NOT_FOUND, a language other than neutral or English with
// ERROR_RESOURCE_LANG_NOT_FOUND.
#pragma once

#include <cstddef>

#include "win/types.h"

namespace win {

using HLOCAL = void*;

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub) { return (static_cast<DWORD>(sub) << 10) | primary; }

inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;

// Returns the number of characters stored, without the NUL; 0 on failure
// with the reason in GetLastError. With FORMAT_MESSAGE_ALLOCATE_BUFFER,
// `buffer` is really a char** (WCHAR**) that receives a LocalAlloc block.
// Insert arguments are never read.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer,
                     DWORD size, void* arguments);
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, WCHAR* buffer,
                     DWORD size, void* arguments);

HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
// Returns null on success, as the system does.
HLOCAL LocalFree(HLOCAL memory);

}  // namespace win
