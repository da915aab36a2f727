// A named mutex marks a single instance across processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "process_runner.h"
#include "win/runtime_folder.h"
#include "win/sync.h"
#include "win/testing/temp_folder.h"

namespace {

using namespace win;

// Lock files go to a runtime folder of the test's own (the helper inherits
// it), so runs leave nothing behind and never meet each other.
class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    if (saved) _saved = saved;
    ::setenv("XDG_RUNTIME_DIR", _runtime.str().c_str(), 1);
  }
  void TearDown() override {
    if (_saved) {
      ::setenv("XDG_RUNTIME_DIR", _saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  win::testing::TempFolder _runtime;
  std::optional<std::string> _saved;
};

std::string uniqueName(const char* what) {
  return std::string("QV-TEST-") + what + "-" + std::to_string(::getpid());
}

TEST_F(NamedMutex, SecondProcessSeesTheFirst) {
  const std::string name = uniqueName("INSTANCE");
  EXPECT_EQ(qvtest::runHelper({"probe", name}), 0);  // nobody holds it yet

  UniqueHandle mine(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(mine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(qvtest::runHelper({"probe", name}), 3);

  // Within the process a second create opens the same mutex.
  UniqueHandle again(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(again);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  const std::filesystem::path lockFile = _runtime.path() / "quorvel" / ("mutex-" + name + ".lock");
  EXPECT_TRUE(std::filesystem::exists(lockFile));
  mine.reset();
  EXPECT_TRUE(std::filesystem::exists(lockFile));  // a handle still holds the name
  again.reset();
  EXPECT_FALSE(std::filesystem::exists(lockFile));   // the last handle takes its file along
  EXPECT_EQ(qvtest::runHelper({"probe", name}), 0);  // released with the last handle
}

TEST_F(NamedMutex, HeldByAnotherProcessUntilItEnds) {
  const std::string name = uniqueName("HELD");
  qvtest::Child holder = qvtest::Child::start({"hold", name});
  ASSERT_EQ(holder.readLine(), "held");
  {
    UniqueHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(mutex);  // a handle as on Windows, with the telling last error
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }
  EXPECT_EQ(holder.finish(), 0);
  // A process that ends leaves no lock file behind (the helper's handles
  // are closed on its way out).
  EXPECT_FALSE(std::filesystem::exists(_runtime.path() / "quorvel" / ("mutex-" + name + ".lock")));
  UniqueHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(NamedMutex, NamesBecomeSafeFileNames) {
  // Separators and dots in a name cannot lead the lock file out of its folder.
  const std::u16string name = u"Global\\..\\..\\etc\\passwd";
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(std::filesystem::exists("/etc/passwd.lock"));
  EXPECT_TRUE(
      std::filesystem::exists(_runtime.path() / "quorvel" / "mutex-Global_5C.._5C.._5Cetc_5Cpasswd.lock"));
}

// Only a lock held elsewhere tells of a holder: a lock file that cannot be
// made fails with its cause, never ERROR_ACCESS_DENIED (which tells of one).
TEST_F(NamedMutex, ALockFileThatCannotBeMadeIsAFailureNotAHolder) {
  const std::string name = uniqueName("BLOCKED");
  std::filesystem::create_directories(_runtime.path() / "quorvel" / ("mutex-" + name + ".lock"));
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST_F(NamedMutex, UnsafeLockFolderIsRefused) {
  // A runtime folder others may write to could hold a planted lock file.
  std::filesystem::create_directory(_runtime.path() / "quorvel");
  std::filesystem::permissions(_runtime.path() / "quorvel", std::filesystem::perms::all);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "QV-TEST-UNSAFE"), nullptr);
  // Not "denied", which would mean a holder: there is no place for the lock.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  const std::string folder = (_runtime.path() / "quorvel").string();
  EXPECT_EQ(FindRuntimeFolder(true).problem,
            "no folder of your own for the program's runtime files: " + folder +
                " can be written by others (mode 0777). To fix it, set XDG_RUNTIME_DIR to a folder of your "
                "own (mode 0700), or chmod 700 " +
                folder);
}

}  // namespace
