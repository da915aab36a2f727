// The environment a test program needs, when it is run by hand rather than
// by CTest. CTest hands every test QV_BIN_DIR (the built programs and
// modules), QV_SOURCE_DIR (the fixtures) and QV_REGISTRY_DIR (a registry of
// the program's own, logging off); a test program started directly, from any
// folder, takes the same from where it lies (<build>/tests/<name>), so
// `build/tests/qvstore_tests` runs as it does under CTest, and never reads or
// writes the user's own registry. It also gets LC_ALL=C when no LC_ALL is
// set, the locale CTest runs every test in (and those of text in C.UTF-8
// too): the ANSI code page follows the locale, so `LC_ALL=C.UTF-8
// build/tests/e2e_tests` runs them as CTest's ".utf8" tests. Whatever else
// is already set is kept, except QV_ANSI_CODEPAGE, which would override the
// locale and which CTest unsets too.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Adds NAME=value to `out` unless `env` has NAME already; false when it had.
bool addMissing(char** env, char** out, std::size_t& count, const char* name, const char* value) {
  const std::size_t length = std::strlen(name);
  for (char** entry = env; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return false;
  const std::size_t size = length + 1 + std::strlen(value) + 1;
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return false;
  (void)std::snprintf(text, size, "%s=%s", name, value);
  out[count++] = text;
  return true;
}

// Runs from the program's .preinit_array: before the initialisers of the
// shared libraries it loads (the logger reads the registry in its own), so
// only the C library is used here. The C library sets up the environment
// again after this runs, so a changed one cannot simply be set: the program
// starts itself once more with the missing variables added, before any of
// its code or its libraries' has run.
void defaultTestEnvironment(int, char** argv, char** env) {
  char build[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", build, sizeof build - 1);
  if (length <= 0 || env == nullptr) return;
  build[length] = '\0';
  char self[PATH_MAX];
  std::memcpy(self, build, static_cast<std::size_t>(length) + 1);
  char* slash = std::strrchr(build, '/');
  if (slash == nullptr) return;
  *slash = '\0';
  const char* name = slash + 1;
  slash = std::strrchr(build, '/');  // <build>/tests
  if (slash == nullptr) return;
  *slash = '\0';
  char bin[PATH_MAX];
  char registry[PATH_MAX];
  if (std::snprintf(bin, sizeof bin, "%s/bin", build) >= static_cast<int>(sizeof bin) ||
      std::snprintf(registry, sizeof registry, "%s/test-registry/%s", build, name) >=
          static_cast<int>(sizeof registry))
    return;
  std::size_t count = 0;
  while (env[count] != nullptr) ++count;
  char** next = static_cast<char**>(std::calloc(count + 5, sizeof(char*)));
  if (next == nullptr) return;
  std::size_t total = 0;
  bool dropped = false;
  for (char** entry = env; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "QV_ANSI_CODEPAGE=", 17) == 0)
      dropped = true;
    else
      next[total++] = *entry;
  }
  const std::size_t kept = total;
  bool added = addMissing(env, next, total, "QV_BIN_DIR", bin);
  added = addMissing(env, next, total, "QV_SOURCE_DIR", QV_TEST_SOURCE_DIR) || added;
  added = addMissing(env, next, total, "QV_REGISTRY_DIR", registry) || added;
  added = addMissing(env, next, total, "LC_ALL", "C") || added;
  if (added || dropped) (void)::execve(self, argv, next);
  // Nothing missing, or the start failed: go on with the environment as it is.
  for (std::size_t i = kept; i < total; ++i) std::free(next[i]);
  std::free(next);
}

}  // namespace

// Called by the dynamic linker before any shared library's initialiser.
using Preinit = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) const Preinit qvTestEnvironmentPreinit =
    &defaultTestEnvironment;
