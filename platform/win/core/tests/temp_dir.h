// A scratch folder removed with its contents at the end of a test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qvtest {

class TempDir {
 public:
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder; pattern.data() is
  // writable since C++17.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-core-XXXXXX").string();
    _path = ::mkdtemp(pattern.data());
  }
  // Not copyable, because two copies would both remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // Owner permissions are restored first so remove_all can enter folders a test locked; errors
    // are ignored in the destructor.
    std::filesystem::permissions(_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(_path, ignored);
  }

  const std::filesystem::path& path() const { return _path; }
  std::string str() const { return _path.string(); }

  std::filesystem::path write(const std::string& name, const std::string& content = "x") const {
    const auto file = _path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path _path;
};

}  // namespace qvtest
