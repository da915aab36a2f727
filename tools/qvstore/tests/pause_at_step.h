// For a test's child process, before it runs qvstore: stop it at a chosen
// step (pause_at_step.cpp, preloaded), "renameat2 before 1" say. The parent
// sees the stop with waitpid(WUNTRACED).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qvstore_test {

inline void pauseChildAt(const std::string& step) {
  std::error_code ec;
  const std::filesystem::path library =
      std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "qvstore_pause_at_step.so";
  // The sanitizers' runtime would refuse a library preloaded before it.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") +
                              (sanitizer != nullptr ? ":" : "") + "verify_asan_link_order=0";
  ::setenv("QV_PAUSE_AT", step.c_str(), 1);
  ::setenv("LD_PRELOAD", library.c_str(), 1);
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

}  // namespace qvstore_test
