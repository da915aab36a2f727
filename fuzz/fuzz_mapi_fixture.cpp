// MAPI fixtures are written by hand: any text must either be refused with a
// message or load into a data folder that then dumps without fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mapi/fixture.h"

namespace {

// Stores sync every commit: on a memory-backed folder, where there is one,
// the syncs cost nothing and the run tries many more inputs.
std::filesystem::path scratchParent() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// One scratch folder for the whole run, emptied after each input and
// removed when the run ends.
struct Scratch {
  std::filesystem::path folder;
  Scratch() {
    std::string pattern = (scratchParent() / "qv-fuzz-mapi-fixture-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

const std::filesystem::path& scratch() {
  static const Scratch instance;
  return instance.folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path folder = scratch() / "data";
  std::string error;
  if (mapi::fixture::loadFixture(text, folder, &error)) {
    std::string dump;
    if (!mapi::fixture::dumpDataFolder(folder, &dump, &error)) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
