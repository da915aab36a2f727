// QVConfig started, without a runtime folder, as a user whose lock folder's
// name in /tmp another user took first (as a folder or a link): it starts all
// the same, with its lock in a folder of its own that the next start finds
// again, and where it has none it says what is in the way, whose it is, and
// how to mend it. Run as nobody, with a stand-in for /tmp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "win/testing/private_tmp.h"

extern char** environ;

namespace qvtest {
namespace {

using win::testing::PrivateTmp;
namespace fs = std::filesystem;

// The sanitizer build's suppressions file named in LSAN_OPTIONS, or nothing.
std::string leakSuppressions() {
  const char* options = std::getenv("LSAN_OPTIONS");
  if (options == nullptr) return {};
  const std::string text = options;
  const std::string key = "suppressions=";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + key.size();
  return text.substr(begin, text.find(':', begin) - begin);
}

class OtherUsersTmp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = PrivateTmp::unavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  // The program folder inside the stand-in, the user's own, so that the
  // program's path means the same inside and out.
  static void layOutProgram(const PrivateTmp& tmp) {
    (void)tmp.ownFolder("program");
    const fs::path folder = tmp.path() / "program";
    for (const char* module : {"QVConfig", "QVLogger.dll", "QVI18n.dll", "QVI18nNotes.dll"})
      fs::copy_file(ProgramFolder::binPath(module), folder / module);
    fs::copy_file(TEST_SERVER_PLUGIN_PATH, folder / "QVServer.dll");
    fs::copy_file(TEST_LINK_PLUGIN_PATH, folder / "QVLink.dll");
    std::ofstream(folder / "HKCU.reg") << "Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
                                          "\"LoggingLevel\"=dword:00000000\n";
    std::ofstream(folder / "close.txt") << "click 1003\n";
    // The program cannot see the checkout behind the stand-in for /tmp (nor
    // read it as nobody where it lies in root's home): the sanitizers read
    // their suppressions from a copy beside it.
    if (const std::string suppressions = leakSuppressions(); !suppressions.empty())
      fs::copy_file(suppressions, folder / "lsan.supp");
    for (const auto& entry : fs::directory_iterator(folder))
      ASSERT_EQ(::chown(entry.path().c_str(), PrivateTmp::kUser, PrivateTmp::kUser), 0) << entry.path();
    fs::permissions(folder / "QVConfig", fs::perms::owner_exec, fs::perm_options::add);
  }

  // The test's environment without what would name a runtime or home folder.
  static PrivateTmp::Child start(const PrivateTmp& tmp, const std::string& home,
                                 const std::vector<std::string>& arguments) {
    std::vector<std::string> environment{"HOME=" + home, "QV_REGISTRY_DIR=/tmp/program"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("XDG_", 0) != 0 && text.rfind("HOME=", 0) != 0 && text.rfind("TMPDIR=", 0) != 0 &&
          text.rfind("QV_", 0) != 0 && text.rfind("LSAN_OPTIONS=", 0) != 0)
        environment.push_back(text);
    }
    if (const std::string suppressions = leakSuppressions(); !suppressions.empty()) {
      std::string options = std::getenv("LSAN_OPTIONS");
      options.replace(options.find(suppressions), suppressions.size(), "/tmp/program/lsan.supp");
      environment.push_back("LSAN_OPTIONS=" + options);
    }
    return tmp.start("/tmp/program/QVConfig", arguments, environment, "/tmp/program");
  }
};

TEST_F(OtherUsersTmp, TheProgramStartsOnceWithItsLockElsewhereOrSaysWhatIsInTheWay) {
  const std::string uid = std::to_string(PrivateTmp::kUser);
  const std::string other = std::to_string(PrivateTmp::kOtherUser);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const struct {
    const char* kind;
    std::string inTheWay;
  } cases[] = {
      {"folder", "/tmp/quorvel-" + uid + " is a folder of user " + other + ", not yours"},
      {"link", "/tmp/quorvel-" + uid + " is a symbolic link of user " + other},
  };
  const std::string removal = "have /tmp/quorvel-" + uid + " removed (by user " + other + " or root)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    PrivateTmp tmp;
    layOutProgram(tmp);
    if (std::string(c.kind) == "folder") {
      tmp.plantFolder("quorvel-" + uid, PrivateTmp::kOtherUser);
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
           {c.inTheWay, "/nonexistent/.cache/quorvel/run-" + std::string(host) + " cannot be made: ",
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

    const fs::path lockFolder = tmp.path() / "home/.cache/quorvel" / (std::string("run-") + host);
    struct stat info {};
    ASSERT_EQ(::lstat(lockFolder.c_str(), &info), 0) << lockFolder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, PrivateTmp::kUser);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(lockFolder)) << "the lock goes with the program";
    // What the other user made is left as it was.
    ASSERT_EQ(::lstat((tmp.path() / ("quorvel-" + uid)).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, PrivateTmp::kOtherUser);
    EXPECT_TRUE(fs::is_empty(tmp.path() / (std::string(c.kind) == "folder" ? "quorvel-" + uid : "trap")));
  }
}

}  // namespace
}  // namespace qvtest
