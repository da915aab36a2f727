// The script of the test link plug-in ("QVLink.dll" in a test program folder):
// the start results the real link never gives.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

struct TestLinkControl {
  int entryResult = 0;
  bool leaveDoneNull = false;
  int startResult = 0;
  std::vector<std::string> calls;
};

using TestLinkControlFunction = TestLinkControl* (*)();
inline constexpr char kTestLinkControlExport[] = "QVTestLinkControl";

}  // namespace qvtest
