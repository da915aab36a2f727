// The calling process.
#pragma once

#include "win/types.h"

namespace win {

DWORD GetCurrentProcessId();

}  // namespace win
