// Text translation between LMBCS (the client's own character set), the
// native ANSI code page and UTF-16.
#pragma once

#include "notes/global.h"

namespace notes {

inline constexpr WORD OS_TRANSLATE_NATIVE_TO_LMBCS = 0;
inline constexpr WORD OS_TRANSLATE_LMBCS_TO_NATIVE = 1;
inline constexpr WORD OS_TRANSLATE_LMBCS_TO_UNICODE = 20;
inline constexpr WORD OS_TRANSLATE_UNICODE_TO_LMBCS = 23;

// Translates `inLength` bytes (UTF-16 input: bytes, two per unit, in the
// machine's byte order). Writes at most `outLength` bytes, never splitting a
// character, adds a NUL when room is left, and returns the bytes written.
// An unknown mode or null buffer gives 0.
WORD OSTranslate(WORD mode, const char* in, WORD inLength, char* out, WORD outLength);

}  // namespace notes
