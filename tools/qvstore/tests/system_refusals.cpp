// Preloaded into a program under test (LD_PRELOAD), this has the system
// refuse what a test asks for, as the file system or the memory would:
// - QV_REFUSE_RENAME_EXCHANGE=<errno>: every renameat2 that would swap two
//   names (RENAME_EXCHANGE) fails with that error, as on a file system that
//   has no such swap (a FUSE or network file system answers EINVAL);
// - QV_REFUSE_NEW="<bytes> <N>": the Nth allocation through operator new of
//   at least that many bytes throws std::bad_alloc, as when memory runs out
//   at that very allocation.
// Unset, every call runs untouched.
#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// The allocation to refuse: none when `count` is 0.
struct RefusedAllocation {
  unsigned long bytes = 0;
  unsigned long count = 0;
};

const RefusedAllocation& refusedAllocation() {
  static const RefusedAllocation refused = [] {
    RefusedAllocation asked;
    if (const char* text = std::getenv("QV_REFUSE_NEW");
        text == nullptr || std::sscanf(text, "%lu %lu", &asked.bytes, &asked.count) != 2)
      asked = {};
    return asked;
  }();
  return refused;
}

std::atomic<unsigned long> gLargeAllocations{0};

void* allocate(std::size_t size) {
  const RefusedAllocation& refused = refusedAllocation();
  if (refused.count != 0 && size >= refused.bytes && ++gLargeAllocations == refused.count)
    throw std::bad_alloc();
  void* memory = std::malloc(size != 0 ? size : 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  if (const char* error = std::getenv("QV_REFUSE_RENAME_EXCHANGE");
      error != nullptr && (flags & RENAME_EXCHANGE) != 0) {
    errno = std::atoi(error);
    return -1;
  }
  static const auto real = reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned int)>(
      ::dlsym(RTLD_NEXT, "renameat2"));
  return real(fromFolder, from, toFolder, to, flags);
}
