// Preloaded into a program under test (LD_PRELOAD), this stops the program
// (SIGSTOP) just before or just after its Nth call of one of the rename
// functions, so that a test can end it there with the signal of its choice,
// as a user's Ctrl-C or a closed terminal would at that very step.
// QV_PAUSE_AT_RENAME="<function> before N" or "<function> after N" chooses
// the step (rename, renameat or renameat2, each counted on its own); unset,
// every rename runs untouched.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Stops the program when this is the call asked for, at the side asked for.
void pauseIfAsked(std::string_view function, long call, std::string_view side) {
  const char* asked = std::getenv("QV_PAUSE_AT_RENAME");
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

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  static std::atomic<long> calls{0};
  return counted("renameat2", calls, [&] { return real(fromFolder, from, toFolder, to, flags); });
}

}  // extern "C"
