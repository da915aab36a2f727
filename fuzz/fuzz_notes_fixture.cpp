// Fixtures are written by hand: any text must either be refused with a
// message or load into a data folder that then dumps without fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "notes/fixture.h"

namespace {

// One scratch folder for the whole run, emptied after each input and
// removed when the run ends.
struct Scratch {
  std::filesystem::path folder;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-fuzz-fixture-XXXXXX").string();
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
  std::string text(reinterpret_cast<const char*>(data), size);
  // Hashing a password is slow by design (a hundred thousand rounds and more):
  // that cost is the ID file's, not the reader's, so plain requests for it are
  // left out to keep the run fast.
  if (text.find("\"password\"") != std::string::npos) return 0;
  const std::filesystem::path folder = scratch() / "data";
  std::string error;
  if (notes::fixture::loadFixture(text, folder.string(), &error)) {
    std::string dump;
    if (!notes::fixture::dumpDataFolder(folder.string(), &dump, &error)) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
