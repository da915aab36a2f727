// The calendar walk's trace: " [OTACalDoc2] <text>\n" to the debugger
// output, always on and nowhere else. Texts are cut at 511 characters.
#pragma once

namespace qvnotes {

[[gnu::format(printf, 1, 2)]] void walkTrace(const char* format, ...);

}  // namespace qvnotes
