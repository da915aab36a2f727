// QVConfig started, without a runtime folder, as a user whose lock folder's
// name in /tmp another user took first (as a folder or a link, with a lock
// that user holds in it): it starts all the same, with its lock in a folder
// of its own that the next start finds again, and where it has none it says
// what is in the way, whose it is, and how to mend it. Run as nobody, with a
// stand-in for /tmp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "private_tmp_program.h"
#include "win/fd.h"

namespace qvtest {
namespace {

using win::testing::PrivateTmp;
namespace fs = std::filesystem;

class OtherUsersTmp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = PrivateTmp::unavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  static PrivateTmp::Child start(const PrivateTmp& tmp, const std::string& home,
                                 const std::vector<std::string>& arguments) {
    return startProgram(tmp, home, "QVConfig", arguments);
  }
};

// What the other user left in the lock folder's place: each case starts
// the program three times (as a sanitizer build, slow on a busy machine), so
// each is a test of its own, with a test's whole time limit.
struct InTheWay {
  const char* kind;
  // What the program says is in the way: "/tmp/quorvel-<uid> is <said><other user><after>".
  const char* said;
  const char* after;
};
void PrintTo(const InTheWay& c, std::ostream* os) { *os << c.kind; }

class OtherUsersTmpInTheWay : public OtherUsersTmp, public ::testing::WithParamInterface<InTheWay> {};

TEST_P(OtherUsersTmpInTheWay, TheProgramStartsOnceWithItsLockElsewhereOrSaysWhatIsInTheWay) {
  const std::string uid = std::to_string(PrivateTmp::kUser);
  const std::string other = std::to_string(PrivateTmp::kOtherUser);
  const std::string host = hostName();
  const InTheWay& param = GetParam();
  const struct {
    const char* kind;
    std::string inTheWay;
  } c{param.kind, "/tmp/quorvel-" + uid + " is " + param.said + other + param.after};
  const std::string removal = "have /tmp/quorvel-" + uid + " removed (by user " + other + " or root)";
  {
    PrivateTmp tmp;
    layOutProgram(tmp);
    // In the other user's folder, open to all, a lock file that user holds:
    // no sign of the program running.
    win::UniqueFd othersLock;
    if (std::string(c.kind) == "folder") {
      tmp.plantFolder("quorvel-" + uid, PrivateTmp::kOtherUser);
      const fs::path folder = tmp.path() / ("quorvel-" + uid);
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
      othersLock.reset(::open((folder / kInstanceLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(othersLock);
      ASSERT_EQ(::fchown(othersLock.get(), PrivateTmp::kOtherUser, PrivateTmp::kOtherUser), 0);
      ASSERT_EQ(::flock(othersLock.get(), LOCK_EX | LOCK_NB), 0);
    } else {
      tmp.plantFolder("trap", PrivateTmp::kOtherUser);
      tmp.plantLink("quorvel-" + uid, "trap", PrivateTmp::kOtherUser);
    }

    // No home to fall back on: what is in the way, whose, and how to mend it;
    // never that the program runs.
    {
      PrivateTmp::Child lost = start(tmp, "/nonexistent", {"--script", "close.txt"});
      EXPECT_EQ(lost.finish(), 1) << lost.output();
      for (const std::string& told :
           {c.inTheWay, "/nonexistent/.cache/quorvel/run-" + host + " cannot be made: ",
            std::string("set XDG_RUNTIME_DIR to a folder of your own"), removal})
        EXPECT_NE(lost.output().find(told), std::string::npos) << told << "\n" << lost.output();
      EXPECT_EQ(lost.output().find("already running"), std::string::npos) << lost.output();
    }

    // With a home: the program runs, and a second start finds its lock there.
    const std::string home = tmp.ownFolder("home");
    PrivateTmp::Child first = start(tmp, home, {});
    ASSERT_TRUE(first.readUntil("(dialog 108)")) << first.output();
    PrivateTmp::Child second = start(tmp, home, {"--script", "close.txt"});
    EXPECT_EQ(second.finish(), 3) << second.output();
    EXPECT_NE(second.output().find("QVConfig: the program is already running"), std::string::npos)
        << second.output();
    EXPECT_EQ(first.finish(), 0) << first.output();

    const fs::path lockFolder = tmp.path() / "home/.cache/quorvel" / ("run-" + host);
    struct stat info {};
    ASSERT_EQ(::lstat(lockFolder.c_str(), &info), 0) << lockFolder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, PrivateTmp::kUser);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(lockFolder)) << "the lock goes with the program";
    // What the other user made is left as it was.
    ASSERT_EQ(::lstat((tmp.path() / ("quorvel-" + uid)).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, PrivateTmp::kOtherUser);
    const fs::path othersFolder = tmp.path() / (std::string(c.kind) == "folder" ? "quorvel-" + uid : "trap");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(othersFolder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, othersLock ? std::vector<std::string>{kInstanceLockFile} : std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherUsersTmpInTheWay,
                         ::testing::Values(InTheWay{"folder", "a folder of user ", ", not yours"},
                                           InTheWay{"link", "a symbolic link of user ", ""}),
                         [](const ::testing::TestParamInfo<InTheWay>& info) {
                           return std::string(info.param.kind);
                         });

}  // namespace
}  // namespace qvtest
