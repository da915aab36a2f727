// A fresh temporary folder for a test, removed with everything in it when
// the test is done, and whole-file reads and writes to fill and check it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace win::testing {

class TempFolder {
 public:
  // The folder is made under the system's temporary folder, named after `prefix`.
  explicit TempFolder(std::string_view prefix = "qv-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder " + pattern);
    _path = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    // A test may have taken the owner's rights away to provoke a failure.
    std::filesystem::permissions(_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(_path, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return _path; }
  [[nodiscard]] std::string str() const { return _path.string(); }
  // The folder ending in '/', for code that joins names to it.
  [[nodiscard]] std::string slashed() const { return _path.string() + "/"; }
  // Writes `content` to `name` inside the folder (making its folders); returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content = "x") const {
    auto file = _path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path _path;
};

// The whole file as bytes; "" when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace win::testing
