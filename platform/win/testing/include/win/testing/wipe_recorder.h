// For tests of code that holds keys or passwords: records what each wipe
// overwrote, so a test can tell that the secret it planted was wiped (and
// how often: once for every copy made of it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace win::testing {

class WipeRecorder {
 public:
  WipeRecorder();  // one at a time
  ~WipeRecorder();
  WipeRecorder(const WipeRecorder&) = delete;
  WipeRecorder& operator=(const WipeRecorder&) = delete;

  // How many wiped regions held `secret` just before they were wiped.
  [[nodiscard]] std::size_t wipesOf(std::string_view secret) const;
  [[nodiscard]] std::size_t wipesOf(const std::uint8_t* data, std::size_t n) const {
    return wipesOf(std::string_view(reinterpret_cast<const char*>(data), n));
  }
  // Whether one wipe overwrote all `n` bytes from `data`: memory that held a
  // secret beyond what its owner still counts (a buffer's spare room).
  [[nodiscard]] bool wipedWhole(const void* data, std::size_t n) const;

 private:
  static void observe(const void* data, std::size_t n);

  mutable std::mutex _mutex;  // wipes may come from worker threads
  struct Region {
    const char* start;
    std::string bytes;  // as they were just before the wipe
  };
  std::vector<Region> _regions;
};

}  // namespace win::testing
