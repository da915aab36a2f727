// The environment a test program needs, when it is run by hand rather than
// by CTest. CTest hands every test QV_BIN_DIR (the built programs and
// modules), QV_SOURCE_DIR (the fixtures) and QV_REGISTRY_DIR (a registry of
// the program's own, logging off); a test program started directly, from any
// folder, takes the same from where it lies (<build>/tests/<name>), so
// `build/tests/qvstore_tests` runs as it does under CTest. Whatever is already
// set is kept.
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): setenv is POSIX, not in <cstdlib>

#include <filesystem>
#include <system_error>

namespace {

bool defaultTestEnvironment() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return false;
  const std::filesystem::path build = program.parent_path().parent_path();
  (void)::setenv("QV_BIN_DIR", (build / "bin").c_str(), 0);
  (void)::setenv("QV_SOURCE_DIR", QV_TEST_SOURCE_DIR, 0);
  (void)::setenv("QV_REGISTRY_DIR", (build / "test-registry" / program.filename()).c_str(), 0);
  return true;
}

// Set before main, so before the test framework or any test reads it.
[[maybe_unused]] const bool kDefaulted = defaultTestEnvironment();

}  // namespace
