// Conversions between the system's wide text (UTF-16) and its narrow forms:
// the ANSI code page (log files, registry, call table), Windows-1252 (device
// data, filter files), UTF-8 and big-endian UTF-16 (device data).
//
// Note the system's own Windows-1252 table differs from the platform's in
// one point: the five undefined bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D read
// as U+FFFD, and U+FFFD writes back as 0x81.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win/types.h"

namespace kvn {

// 0x80..0x9F through the table, every other byte unchanged.
char16_t cp1252ByteToWide(std::uint8_t byte) noexcept;
// The byte 0x80 + i of the first table entry i equal to unit; 0 when none.
std::uint8_t wideToCp1252Byte(char16_t unit) noexcept;
// 0 for 0; units up to 0xFF give the same byte; larger units their table
// byte, or defaultChar when they have none.
char wideToCp1252Char(char16_t unit, char defaultChar) noexcept;
// True when a unit above 0xFF has no Windows-1252 form.
bool needsUnicode(std::u16string_view text) noexcept;

// Converts exactly len bytes (-1: up to the NUL, the NUL not converted) into
// out. capacity holds the room in units and receives the units written.
// When out is too small the result is an empty text (out[0] = 0 when there
// is room for it, capacity 0) and the result false. A terminator is written
// only when len counts one.
bool cp1252ToWide(const char* text, int len, char16_t* out, int& capacity) noexcept;
// Converts len units (-1: up to the NUL) with '?' for characters without a
// form; capacity as above, in bytes.
bool wideToCp1252(const char16_t* text, int len, char* out, int& capacity) noexcept;

// Whole-string forms of the two above.
std::u16string cp1252ToWide(std::string_view text);
std::string wideToCp1252(std::u16string_view text, bool* usedDefault = nullptr);

// Pointer-range UTF conversions. The source pointer advances over what was
// converted, the target pointer over what was written. Ill-formed input
// (lone surrogates, invalid UTF-8) becomes U+FFFD; a source that ends
// inside a character stops with sourceExhausted before it.
enum ConversionResult : int {
  conversionOK = 0,
  sourceExhausted = 1,
  targetExhausted = 2,
  sourceIllegal = 3,
};
ConversionResult utf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd,
                             std::uint8_t** targetStart, std::uint8_t* targetEnd) noexcept;
ConversionResult utf8ToUtf16(const std::uint8_t** sourceStart, const std::uint8_t* sourceEnd,
                             char16_t** targetStart, char16_t* targetEnd) noexcept;
// True when [begin, end) is well-formed UTF-8.
bool isLegalUtf8(const std::uint8_t* begin, const std::uint8_t* end) noexcept;

// Converts the whole NUL-terminated text including its terminator into out
// (outLength units). Returns out, or null on failure or a null argument.
char16_t* mbToWide(char16_t* out, const char* text, int outLength, win::UINT codePage) noexcept;

// Narrow text (len -1: up to the NUL) in codePage (0: the ANSI code page) to
// wide. Empty or null input gives true and an empty result. Any failed
// conversion gives false. With len -1 the result keeps the terminator as its
// last character.
bool multiByteToWide(const char* text, int len, std::u16string& out, win::UINT codePage);

// Wide text (len below 0: up to the NUL; the terminator is not converted)
// to codePage (0: the ANSI code page). Empty or null input gives true.
// Characters without a form become the code page's default character and
// usedDefault reports it (always false for UTF-8). Any failure is false.
bool wideToMultiByte(const char16_t* text, int len, std::string& out, win::UINT codePage,
                     bool* usedDefault = nullptr);
// The same, true only when every character has a form of its own in the
// code page (no default character was put in).
bool wideToMultiByteExactly(const char16_t* text, int len, std::string& out, win::UINT codePage);

// The code page of the text a handheld reads unmarked (its plain form): the
// ANSI code page, but Windows-1252 where that is UTF-8. Handhelds read such
// text as Windows-1252, so a desktop in a UTF-8 locale sends what a Western
// desktop sends.
win::UINT plainDeviceCodePage() noexcept;

// An ANSI text in the plain form: as it is where the two code pages are one;
// else through UTF-16, '?' for characters the plain form lacks (empty when
// it cannot be converted).
std::string ansiToPlainDevice(std::string_view ansi);

// Length of a NUL-terminated wide text (0 for null).
std::size_t wideLength(const char16_t* text) noexcept;

}  // namespace kvn
