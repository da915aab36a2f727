// The tests' Log: keeps every line the link writes so that tests can look
// for them. Defined in the test program and exported, so that it takes the
// place of the logging library's Log in the plug-in too.
#pragma once

#include <string>
#include <vector>

namespace qvlink::testing {

std::vector<std::string> capturedLines();
void clearCapturedLines();
// True when some line contains `text`.
bool logContains(const std::string& text);

}  // namespace qvlink::testing
