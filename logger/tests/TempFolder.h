// A fresh temporary folder per test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace qvlog::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return _path; }
  // The folder as the ring expects it, ending in '/'.
  [[nodiscard]] std::string slashed() const { return _path.string() + "/"; }

 private:
  std::filesystem::path _path;
};

// Whole file as bytes; "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qvlog::test
