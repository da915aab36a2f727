// QVConfig and qvhandheld started, without a runtime folder, where /tmp takes
// no new files (read-only, or out of inodes) though the user's folder there
// was made before: only a lock a running program holds means "already
// running"; the lock and the socket go to the home's cache, where both the
// handheld and the link look for the socket; where no place takes them the
// program says what is full and how to mend it. Run as nobody, with a /tmp of
// their own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "private_tmp_program.h"

namespace qvtest {
namespace {

using win::testing::PrivateTmp;
namespace fs = std::filesystem;

const std::string kOwnTmpFolder = "quorvel-" + std::to_string(PrivateTmp::kUser);

class FullTmp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = PrivateTmp::unavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  // /tmp read-only or out of inodes, the user's folder made there before.
  struct Case {
    const char* name;
    bool readOnly;
    const char* cause;  // why nothing can be made there
  };
  static constexpr Case kCases[] = {
      {"read-only", true, "Read-only file system"},
      {"out of inodes", false, "No space left on device"},
  };
};

TEST_F(FullTmp, TheLockAndTheSocketGoToTheHomeAndOnlyARunningProgramCountsAsRunning) {
  const std::string home = "/tmp/home";
  const std::string fallback = home + "/.cache/quorvel/run-" + hostName();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PrivateTmp tmp(PrivateTmp::Full{c.readOnly, 0, {"program", "home"}, {kOwnTmpFolder}});
    layOutProgram(tmp);

    PrivateTmp::Child first = startProgram(tmp, home, "QVConfig", {});
    ASSERT_TRUE(first.readUntil("(dialog 108)")) << first.output();
    EXPECT_TRUE(fs::exists(tmp.path() / "home/.cache/quorvel" / ("run-" + hostName()) / kInstanceLockFile));
    PrivateTmp::Child second = startProgram(tmp, home, "QVConfig", {"--script", "close.txt"});
    EXPECT_EQ(second.finish(), 3) << second.output();
    EXPECT_NE(second.output().find("QVConfig: the program is already running"), std::string::npos)
        << second.output();
    EXPECT_EQ(first.finish(), 0) << first.output();

    // The handheld listens where the link (its --help shows the link's
    // choice) looks for it.
    PrivateTmp::Child handheld = startProgram(tmp, home, "qvhandheld", {"run"});
    ASSERT_TRUE(handheld.readUntil("qvhandheld: listening on " + fallback + "/handheld.sock\n"))
        << handheld.output();
    PrivateTmp::Child help = startProgram(tmp, home, "qvhandheld", {"--help"});
    EXPECT_EQ(help.finish(), 0) << help.output();
    EXPECT_NE(help.output().find("(now: " + fallback + "/handheld.sock)"), std::string::npos)
        << help.output();
    ASSERT_EQ(::kill(handheld.pid(), SIGTERM), 0);
    EXPECT_EQ(handheld.finish(), 0) << handheld.output();
  }
}

TEST_F(FullTmp, WithNoPlaceLeftTheProgramAndTheHandheldSayWhatIsFullAndHowToMendIt) {
  const std::string fallback = "/tmp/home/.cache/quorvel/run-" + hostName();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The home is on the same full disk, without its cache folder.
    PrivateTmp tmp(PrivateTmp::Full{c.readOnly, 0, {"program"}, {kOwnTmpFolder, "home"}});
    layOutProgram(tmp);
    std::vector<std::string> told{"/tmp/" + kOwnTmpFolder + " takes no new files: " + c.cause,
                                  fallback + " cannot be made: " + c.cause,
                                  "To fix it, set XDG_RUNTIME_DIR to a folder of your own (mode 0700)"};
    if (!c.readOnly) told.push_back("free space and files on the disk that holds /tmp/" + kOwnTmpFolder);

    PrivateTmp::Child program = startProgram(tmp, "/tmp/home", "QVConfig", {"--script", "close.txt"});
    EXPECT_EQ(program.finish(), 1) << program.output();
    EXPECT_EQ(program.output().find("already running"), std::string::npos) << program.output();
    PrivateTmp::Child handheld = startProgram(tmp, "/tmp/home", "qvhandheld", {"run"});
    EXPECT_EQ(handheld.finish(), 1) << handheld.output();
    for (const std::string& text : told) {
      EXPECT_NE(program.output().find(text), std::string::npos) << text << "\n" << program.output();
      EXPECT_NE(handheld.output().find(text), std::string::npos) << text << "\n" << handheld.output();
    }
  }
}

// The program took its lock in /tmp; then /tmp filled up. A second start
// passes that folder over for the home, yet still finds the first running.
TEST_F(FullTmp, ALockTakenBeforeTmpFilledUpStillMeansTheProgramRuns) {
  PrivateTmp tmp(PrivateTmp::Full{false, 16, {"program", "home"}, {kOwnTmpFolder}});
  layOutProgram(tmp);
  PrivateTmp::Child first = startProgram(tmp, "/tmp/home", "QVConfig", {});
  ASSERT_TRUE(first.readUntil("(dialog 108)")) << first.output();
  PrivateTmp::Child filler =
      startProgram(tmp, "/tmp/home", "/bin/sh",
                   {"-c", "i=0; while touch /tmp/fill$i 2>/dev/null; do i=$((i+1)); done; echo filled $i"});
  ASSERT_EQ(filler.finish(), 0) << filler.output();
  ASSERT_NE(filler.output().find("filled"), std::string::npos) << filler.output();

  PrivateTmp::Child second = startProgram(tmp, "/tmp/home", "QVConfig", {"--script", "close.txt"});
  EXPECT_EQ(second.finish(), 3) << second.output();
  EXPECT_NE(second.output().find("QVConfig: the program is already running"), std::string::npos)
      << second.output();
  EXPECT_EQ(first.finish(), 0) << first.output();
}

}  // namespace
}  // namespace qvtest
