// printf-style formatting straight into a caller's UTF-16 buffer, so that
// queuing a diagnostic message allocates nothing.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kvn::diag {

// Both write at most capacity - 1 units and a terminating zero, cutting
// longer output, and return the units written. capacity must be at least 1.

// Narrow format and arguments (ANSI texts), widened from the ANSI code page.
std::size_t formatNarrow(char16_t* out, std::size_t capacity, const char* format, va_list args);

// Wide format, by the rules of KVNString::format: %s and %ls take wide
// arguments, %hs and %S narrow (ANSI) ones.
std::size_t formatWide(char16_t* out, std::size_t capacity, const char16_t* format, va_list args);

// Widens ANSI text into out (same cutting rule); returns the units written.
std::size_t widenAnsi(char16_t* out, std::size_t capacity, const char* text, std::size_t length);

}  // namespace kvn::diag
