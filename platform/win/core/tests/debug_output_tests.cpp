// Debugger output reaches the sink a test installs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win/debug.h"

namespace {

using namespace win;

// The narrow and the wide form both feed the one installed sink, and a null string adds nothing,
// so what arrives is just the two lines joined in the order they were sent.
TEST(DebugOutput, ReachesTheInstalledSink) {
  std::string seen;
  DebugOutputSink previous = SetDebugOutputSink([&](std::string_view text) { seen += text; });
  OutputDebugStringA(" [OTACalDoc2] 100% done\n");
  OutputDebugStringW(u"Ärger\n");
  OutputDebugStringA(nullptr);
  // The earlier sink is put back before checking, so a failed expectation cannot leave this test's
  // sink catching later tests' output.
  SetDebugOutputSink(previous);
  EXPECT_EQ(seen, " [OTACalDoc2] 100% done\nÄrger\n");
}

// Output is wanted while a sink is installed or standard error is asked for.
TEST(DebugOutput, IsWantedOnlyWhenItGoesSomewhere) {
  const char* before = std::getenv("QV_DEBUG_OUTPUT");
  // The value is copied at once because a later setenv or unsetenv may invalidate the pointer
  // getenv returned; the null check keeps apart "unset" and "set to empty" for the restore.
  const std::string kept = before != nullptr ? before : "";
  ::unsetenv("QV_DEBUG_OUTPUT");
  DebugOutputSink previous = SetDebugOutputSink({});
  EXPECT_FALSE(IsDebuggerPresent());
  SetDebugOutputSink([](std::string_view) {});
  EXPECT_TRUE(IsDebuggerPresent());
  SetDebugOutputSink({});
  ::setenv("QV_DEBUG_OUTPUT", "stderr", 1);
  EXPECT_TRUE(IsDebuggerPresent());
  ::setenv("QV_DEBUG_OUTPUT", "file", 1);
  // With no sink, a value other than "stderr" means the output goes nowhere, so it is not wanted.
  EXPECT_FALSE(IsDebuggerPresent());
  if (before != nullptr) {
    ::setenv("QV_DEBUG_OUTPUT", kept.c_str(), 1);
  } else {
    ::unsetenv("QV_DEBUG_OUTPUT");
  }
  SetDebugOutputSink(previous);
}

}  // namespace
