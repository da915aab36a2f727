// For a test's child process, before it runs qvstore: a library of the tests
// preloaded into it (LD_PRELOAD), found beside the test program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qvstore_test {

inline void preloadInChild(const char* libraryFile) {
  std::error_code ec;
  const std::filesystem::path library =
      std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / libraryFile;
  // The sanitizers' runtime would refuse a library preloaded before it.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") +
                              (sanitizer != nullptr ? ":" : "") + "verify_asan_link_order=0";
  ::setenv("LD_PRELOAD", library.c_str(), 1);
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

}  // namespace qvstore_test
