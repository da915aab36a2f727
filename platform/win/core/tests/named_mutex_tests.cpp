// A named mutex marks a single instance across processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "process_runner.h"
#include "win/sync.h"

namespace {

using namespace win;

std::string uniqueName(const char* what) {
  return std::string("QV-TEST-") + what + "-" + std::to_string(::getpid());
}

TEST(NamedMutex, SecondProcessSeesTheFirst) {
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

  mine.reset();
  again.reset();
  EXPECT_EQ(qvtest::runHelper({"probe", name}), 0);  // released with the last handle
}

TEST(NamedMutex, HeldByAnotherProcessUntilItEnds) {
  const std::string name = uniqueName("HELD");
  qvtest::Child holder = qvtest::Child::start({"hold", name});
  ASSERT_EQ(holder.readLine(), "held");
  {
    UniqueHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(mutex);  // a handle as on Windows, with the telling last error
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }
  EXPECT_EQ(holder.finish(), 0);
  UniqueHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(NamedMutex, NamesBecomeSafeFileNames) {
  // Separators and dots in a name cannot lead the lock file out of its folder.
  const std::u16string name = u"Global\\..\\..\\etc\\passwd";
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(std::filesystem::exists("/etc/passwd.lock"));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime && runtime[0] == '/' ? std::string(runtime) + "/quorvel"
                                                          : "/tmp/quorvel-" + std::to_string(::getuid());
  EXPECT_TRUE(std::filesystem::exists(folder + "/mutex-Global_5C.._5C.._5Cetc_5Cpasswd.lock"));
}

}  // namespace
