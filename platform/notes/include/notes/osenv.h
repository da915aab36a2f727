// notes.ini variables. The file is the one the runtime was started with;
// names compare case-insensitively, values are LMBCS.
#pragma once

#include "notes/global.h"

namespace notes {

// Copies the value (at most maxLength bytes plus a NUL); TRUE when the
// variable exists.
BOOL OSGetEnvironmentString(const char* name, char* retValue, WORD maxLength);
long OSGetEnvironmentLong(const char* name);
// Writes the variable (created when absent) and saves the file at once. It
// answers nothing: a file that cannot be replaced stays as it was (told on
// standard error), so a caller that must know reads the variable back.
void OSSetEnvironmentVariable(const char* name, const char* value);

}  // namespace notes
