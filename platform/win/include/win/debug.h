// Debugger output. On Windows the text goes to an attached debugger and is
// lost otherwise; here it goes to the installed sink (tests capture it), or
// to standard error when QV_DEBUG_OUTPUT=stderr, or nowhere.
#pragma once

#include <functional>
#include <string_view>

#include "win/types.h"

namespace win {

void OutputDebugStringA(const char* text);
// Wide text reaches the sink as UTF-8.
void OutputDebugStringW(const WCHAR* text);

// Whether debugger output goes anywhere (a sink installed, or standard
// error asked for): callers skip formatting text nobody would see.
BOOL IsDebuggerPresent();

using DebugOutputSink = std::function<void(std::string_view text)>;
// Installs a sink (an empty one restores the default); returns the previous.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace win
