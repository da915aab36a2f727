// Preloaded into a program under test (LD_PRELOAD), this stops the program
// (SIGSTOP) just before or just after its Nth step of one kind, so that a
// test can end it there with the signal of its choice, as a user's Ctrl-C or
// a closed terminal would at that very step, or change its files meanwhile.
// QV_PAUSE_AT="<kind> before N" or "<kind> after N" chooses the step; the
// kinds, each counted on its own: rename, renameat, renameat2, unlinkat,
// flock (calls of those functions) and journal (an open of a file whose
// name ends in "-journal", as SQLite makes its rollback journal, by name).
// Unset, every call runs untouched.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Stops the program when this is the call asked for, at the side asked for.
void pauseIfAsked(std::string_view function, long call, std::string_view side) {
  const char* asked = std::getenv("QV_PAUSE_AT");
  if (asked == nullptr) return;
  const std::string expected = std::string(function) + " " + std::string(side) + " " + std::to_string(call);
  if (expected != asked) return;
  const int kept = errno;
  (void)std::raise(SIGSTOP);
  errno = kept;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Each call, counted from 1 in the order the program makes them.
template <typename Call>
int counted(std::string_view function, std::atomic<long>& calls, Call call) {
  const long number = ++calls;
  pauseIfAsked(function, number, "before");
  const int result = call();
  pauseIfAsked(function, number, "after");
  return result;
}

// Journals are counted alike whichever of open and open64 made them.
std::atomic<long> gJournals{0};

bool isJournal(const char* path) { return path != nullptr && std::string_view(path).ends_with("-journal"); }

// Opens through `real`; counts the opening of a journal.
int openCounted(int (*real)(const char*, int, ...), const char* path, int flags, unsigned mode) {
  if (!isJournal(path)) return real(path, flags, mode);
  return counted("journal", gJournals, [&] { return real(path, flags, mode); });
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  static std::atomic<long> calls{0};
  return counted("rename", calls, [&] { return real(from, to); });
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  static std::atomic<long> calls{0};
  return counted("renameat", calls, [&] { return real(fromFolder, from, toFolder, to); });
}

// open's mode is read whatever the flags by its two names (a caller that
// passes none leaves an unused value, which is passed on unused); only the
// opening of a journal is counted.
int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const unsigned mode = va_arg(arguments, unsigned);
  va_end(arguments);
  return openCounted(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const unsigned mode = va_arg(arguments, unsigned);
  va_end(arguments);
  return openCounted(real, path, flags, mode);
}

int unlinkat(int folder, const char* path, int flags) {
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  static std::atomic<long> calls{0};
  return counted("unlinkat", calls, [&] { return real(folder, path, flags); });
}

int flock(int fd, int operation) {
  static const auto real = next<int (*)(int, int)>("flock");
  static std::atomic<long> calls{0};
  return counted("flock", calls, [&] { return real(fd, operation); });
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  static std::atomic<long> calls{0};
  return counted("renameat2", calls, [&] { return real(fromFolder, from, toFolder, to, flags); });
}

}  // extern "C"
