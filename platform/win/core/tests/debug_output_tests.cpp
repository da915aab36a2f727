// Debugger output reaches the sink a test installs.
#include <gtest/gtest.h>

#include <string>

#include "win/debug.h"

namespace {

using namespace win;

TEST(DebugOutput, ReachesTheInstalledSink) {
  std::string seen;
  DebugOutputSink previous = SetDebugOutputSink([&](std::string_view text) { seen += text; });
  OutputDebugStringA(" [OTACalDoc2] 100% done\n");
  OutputDebugStringW(u"Ärger\n");
  OutputDebugStringA(nullptr);
  SetDebugOutputSink(previous);
  EXPECT_EQ(seen, " [OTACalDoc2] 100% done\nÄrger\n");
}

}  // namespace
