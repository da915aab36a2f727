// Code-page conversions between narrow text and UTF-16 ("wide") text.
//
// Code pages available: 1252 (Windows-1252, exact table, no best-fit
// mappings), 65001 (UTF-8), and the aliases CP_ACP / CP_THREAD_ACP for the
// ANSI code page. The ANSI code page follows the user's locale: 65001 when
// the locale's codeset is UTF-8, else 1252; the environment variable
// QV_ANSI_CODEPAGE, when it names an available code page, overrides the
// locale, and a test may set it with SetAnsiCodePageForTesting.
// Any other code page fails with ERROR_INVALID_PARAMETER.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "win/types.h"

namespace win {

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_WINDOWS_1252 = 1252;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;

// MultiByteToWideChar flags.
inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_COMPOSITE = 0x00000002;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

// WideCharToMultiByte flags.
inline constexpr DWORD WC_DISCARDNS = 0x00000010;
inline constexpr DWORD WC_SEPCHARS = 0x00000020;
inline constexpr DWORD WC_DEFAULTCHAR = 0x00000040;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
inline constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

// Converts narrow text in `codePage` to UTF-16. `cbMultiByte` -1 converts up
// to and including the NUL. With `cchWideChar` 0 only the needed size is
// returned. Returns the units written (or needed); 0 on failure with the
// last error set: ERROR_INVALID_PARAMETER (bad arguments, unknown code page),
// ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER, or
// ERROR_NO_UNICODE_TRANSLATION (invalid input with MB_ERR_INVALID_CHARS).
int MultiByteToWideChar(UINT codePage, DWORD dwFlags, const char* lpMultiByteStr, int cbMultiByte,
                        WCHAR* lpWideCharStr, int cchWideChar);

// Converts UTF-16 text to narrow text in `codePage`. `cchWideChar` -1
// converts up to and including the NUL; with `cbMultiByte` 0 only the
// needed size is returned. For single-byte code pages a character without a
// form becomes `lpDefaultChar[0]` ('?' when null) and `*lpUsedDefaultChar`
// reports whether that happened. Best-fit mappings are never made, with or
// without WC_NO_BEST_FIT_CHARS. For UTF-8 both default-character arguments
// must be null; a lone surrogate becomes U+FFFD, or fails with
// ERROR_NO_UNICODE_TRANSLATION under WC_ERR_INVALID_CHARS.
int WideCharToMultiByte(UINT codePage, DWORD dwFlags, const WCHAR* lpWideCharStr, int cchWideChar,
                        char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar,
                        BOOL* lpUsedDefaultChar);

// The ANSI code page of the process.
UINT GetACP() noexcept;
// The ANSI code page a process starts with, from the values of its
// QV_ANSI_CODEPAGE, LC_ALL, LC_CTYPE and LANG (each null when not set): the
// first an available code page, else 65001 when the first of the locale
// variables that is set and not empty names the UTF-8 codeset ("C.UTF-8",
// "de_DE.utf8@euro"), else 1252.
UINT AnsiCodePageForEnvironment(const char* qvAnsiCodePage, const char* lcAll, const char* lcCtype,
                                const char* lang) noexcept;
UINT GetOEMCP() noexcept;
BOOL IsValidCodePage(UINT codePage) noexcept;

// What GetCPInfo tells of a code page: the most bytes one character takes
// (1 for Windows-1252, 4 for UTF-8), the default character ('?') and the
// lead-byte ranges of a double-byte code page (none of the available ones).
inline constexpr UINT MAX_DEFAULTCHAR = 2;
inline constexpr UINT MAX_LEADBYTES = 12;
struct CPINFO {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  BYTE LeadByte[MAX_LEADBYTES];
};
// FALSE with ERROR_INVALID_PARAMETER for an unavailable code page or a null
// info; the aliases name the ANSI code page.
BOOL GetCPInfo(UINT codePage, CPINFO* info) noexcept;

// Replaces the ANSI code page (any available code page except the aliases);
// returns false and changes nothing otherwise. For tests and start-up only.
bool SetAnsiCodePageForTesting(UINT codePage) noexcept;

// Windows-1252 byte to UTF-16 as the system's tables define it: the five
// undefined bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D give the C1 control of the
// same number, so every byte round-trips.
char16_t Cp1252ToUnit(unsigned char byte) noexcept;
// UTF-16 unit to Windows-1252; nullopt when the unit has no exact form.
std::optional<unsigned char> UnitToCp1252(char16_t unit) noexcept;

// UTF-16 to bytes and back in either byte order. Bytes of odd length give
// nullopt. No byte-order mark is written or expected.
std::string Utf16ToBytes(std::u16string_view text, bool bigEndian);
std::optional<std::u16string> BytesToUtf16(std::string_view bytes, bool bigEndian);

// Convenience forms for code of our own: whole strings, invalid input
// replaced (U+FFFD / the default character) rather than refused. An
// unavailable code page gives nullopt.
std::optional<std::u16string> ToWide(std::string_view text, UINT codePage = CP_ACP);
std::optional<std::string> ToNarrow(std::u16string_view text, UINT codePage = CP_ACP);

// GetCPInfo's MaxCharSize: room for n characters of `codePage` is n times
// this many bytes (and never less than n UTF-16 units take). 0 for an
// unavailable code page.
[[nodiscard]] UINT MaxCharSize(UINT codePage = CP_ACP) noexcept;
// The characters of narrow `text` in `codePage`, counted as the UTF-16 units
// it widens to (each byte gives one at most). 0 for an unavailable code page.
[[nodiscard]] std::size_t CharacterCount(std::string_view text, UINT codePage = CP_ACP) noexcept;
// The length of the longest start of `text` of at most `maxBytes` bytes that
// ends between two characters of `codePage`: a cut never leaves the first
// bytes of a UTF-8 sequence behind. Only the bytes before the cut are read;
// stray continuation bytes count one by one.
[[nodiscard]] std::size_t WholeCharacterPrefix(std::string_view text, std::size_t maxBytes,
                                               UINT codePage = CP_ACP) noexcept;

// The name the file system knows a narrow path of `codePage` by (UTF-8):
// an ANSI path names the same file in every code page, as on Windows. A
// path in UTF-8, or all ASCII, is its own name.
[[nodiscard]] std::string FileSystemName(std::string_view path, UINT codePage = CP_ACP);

}  // namespace win
