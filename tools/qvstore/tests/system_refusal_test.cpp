// qvstore when the system refuses it something a load needs: a file system
// that cannot swap two folders (FUSE, NFS), memory that runs out. Each is
// faked by a library preloaded into qvstore (system_refusals.cpp). What the
// load says names the refusal in words, and the folder is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "preload.h"

namespace {

namespace fs = std::filesystem;

std::string refusalFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct RefusedRun {
  int status = -1;
  std::string err;
};

class SystemRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = fs::path(::testing::TempDir()) /
           ("qvstore-refusal-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(_dir);
    fs::create_directories(_dir);
  }
  void TearDown() override { fs::remove_all(_dir); }

  // qvstore load, with the environment variable that has the system refuse
  // (set when `refusal` is not empty).
  RefusedRun load(const fs::path& fixture, const fs::path& target, const char* variable = nullptr,
                  const std::string& refusal = {}) {
    const fs::path err = _dir / "stderr.txt";
    const char* bin = std::getenv("QV_BIN_DIR");
    const std::string program = (fs::path(bin != nullptr ? bin : ".") / "qvstore").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int outFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (outFd < 0 || errFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0)
        ::_exit(126);
      if (variable != nullptr) {
        ::setenv(variable, refusal.c_str(), 1);
        qvstore_test::preloadInChild("qvstore_system_refusals.so");
      }
      ::execl(program.c_str(), "qvstore", "load", fixture.c_str(), target.c_str(), nullptr);
      ::_exit(127);
    }
    RefusedRun run;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.err = refusalFileText(err);
    return run;
  }

  [[nodiscard]] const fs::path& folder() const { return _dir; }

 private:
  fs::path _dir;
};

// Every name under `root` (the run's own stderr file aside).
std::vector<std::string> namesBesideTheRun(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename() != "stderr.txt") names.push_back(fs::relative(entry.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

const char* const kRefusalNotes = R"({"notesIni":{"KeyFilename":"user.id"},"servers":["CN=Mail1/O=Acme"],
    "databases":[{"path":"names.nsf","notes":[{"items":[{"name":"Form","type":"text","value":"Person"}]}]}]})";

// A file system that has no swap of two folders in one step answers EINVAL:
// the load says that this file system cannot do it and where to load
// instead, and leaves a new folder unmade and an empty one empty.
TEST_F(SystemRefusal, ALoadOnAFileSystemThatCannotSwapFoldersSaysSo) {
  std::ofstream(folder() / "fixture.json") << kRefusalNotes;
  fs::create_directories(folder() / "empty");
  const auto before = namesBesideTheRun(folder());
  for (const char* target : {"new/data", "empty"}) {
    SCOPED_TRACE(target);
    const RefusedRun run = load(folder() / "fixture.json", folder() / target, "QV_REFUSE_RENAME_EXCHANGE",
                                std::to_string(EINVAL));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qvstore: " + (folder() / target).string() +
                           ": this file system cannot swap two folders in one step, which is how a load puts "
                           "its store in place whole; load into a folder on a local disk (and move it here "
                           "once it is loaded, if it must be here)\n");
    EXPECT_EQ(namesBesideTheRun(folder()), before);
  }
}

// Memory that runs out at any large allocation of a load, from the reading
// of the fixture to its store's last write, is named in the same words,
// never by the library's name for it, and the load leaves nothing. A Notes
// and an Exchange load.
TEST_F(SystemRefusal, MemoryThatRunsOutAtAnyStepOfALoadIsNamedInWords) {
  // Each large allocation is of this value, or of the file that holds it.
  const std::string large(std::size_t{1} << 20, 'x');
  const std::string fixtures[] = {
      R"({"notesIni":{"KeyFilename":"user.id","Large":")" + large + R"("},"servers":[]})",
      R"({"kind":"mapi","users":[{"dn":"/o=Acme/cn=jdoe","name":"Jane","mailbox":"jdoe"}],
          "mailboxes":[{"name":"jdoe","folders":[{"path":"Inbox","messages":[{"props":{"PR_SUBJECT_W":")" +
          large + R"("}}]}]}]})",
  };
  for (const std::string& fixture : fixtures) {
    SCOPED_TRACE(fixture.substr(0, 20));
    fs::remove_all(folder() / "data");
    std::ofstream(folder() / "fixture.json") << fixture;
    const auto before = namesBesideTheRun(folder());
    int refused = 0;
    bool ranToItsEnd = false;
    for (int allocation = 1; !ranToItsEnd && allocation < 100; ++allocation) {
      SCOPED_TRACE("the allocation refused: " + std::to_string(allocation));
      const RefusedRun run = load(folder() / "fixture.json", folder() / "data", "QV_REFUSE_NEW",
                                  std::to_string(large.size()) + " " + std::to_string(allocation));
      if (run.status == 0) {
        ranToItsEnd = true;
        break;
      }
      ++refused;
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("out of memory (the system could not give qvstore the memory it needed)"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << run.err;
      EXPECT_EQ(namesBesideTheRun(folder()), before);
    }
    EXPECT_TRUE(ranToItsEnd);
    // The file read, the fixture read, the store's loader: each refused once at least.
    EXPECT_GE(refused, 3);
    EXPECT_FALSE(fs::is_empty(folder() / "data"));
  }
}

}  // namespace
