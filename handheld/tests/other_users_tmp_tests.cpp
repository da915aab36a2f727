// qvhandheld run, without a runtime folder, as a user whose default socket
// names in /tmp another user took first: it listens all the same, in a folder
// of the user's own that the desktop's side finds again, or says what is in
// the way. Run as nobody, with a stand-in for /tmp.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HandheldProcess.h"
#include "win/testing/private_tmp.h"

namespace qvhandheld {
namespace {

using win::testing::PrivateTmp;

TEST(HandheldOtherUsersTmp, ListensInAFolderOfItsOwnOrSaysWhatIsInTheWay) {
  if (const std::string why = PrivateTmp::unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string uid = std::to_string(PrivateTmp::kUser);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  PrivateTmp tmp;
  // Both names a handheld of this user could have had in /tmp: the lock
  // folder's and the socket's of old.
  tmp.plantFolder("quorvel-" + uid, PrivateTmp::kOtherUser);
  tmp.plantFolder("trap", PrivateTmp::kOtherUser);
  tmp.plantLink("quorvel-handheld-" + uid + ".sock", "trap", PrivateTmp::kOtherUser);
  const std::string bin = tmp.ownFolder("bin");
  std::filesystem::copy_file(testing::HandheldProcess::programPath(), tmp.path() / "bin/qvhandheld");
  const std::string program = bin + "/qvhandheld";
  const auto start = [&](const std::string& home, const std::string& command) {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
    if (!home.empty()) environment.push_back("HOME=" + home);
    return tmp.start(program, {command}, environment, bin);
  };

  // Without HOME the home is the user's entry's (nobody's: none to be made).
  const passwd* user = ::getpwuid(PrivateTmp::kUser);
  ASSERT_NE(user, nullptr);
  PrivateTmp::Child lost = start("", "run");
  EXPECT_EQ(lost.finish(), 1) << lost.output();
  EXPECT_NE(
      lost.output().find("qvhandheld: no folder of your own for the program's runtime files: /tmp/quorvel-" +
                         uid + " is a folder of user " + std::to_string(PrivateTmp::kOtherUser) +
                         ", not yours; " + user->pw_dir + "/.cache/quorvel/run-" + host),
      std::string::npos)
      << lost.output();

  // The path shown, as the side that connects finds it, is the one the
  // handheld then makes and listens on; looking makes nothing.
  const std::string home = tmp.ownFolder("home");
  const std::string socket = home + "/.cache/quorvel/run-" + host + "/handheld.sock";
  PrivateTmp::Child help = start(home, "--help");
  EXPECT_EQ(help.finish(), 0);
  EXPECT_NE(help.output().find("(now: " + socket + ")"), std::string::npos) << help.output();
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "home/.cache"));
  PrivateTmp::Child handheld = start(home, "run");
  ASSERT_TRUE(handheld.readUntil("listening on " + socket + "\n")) << handheld.output();
  // A second finds it there, and taken.
  PrivateTmp::Child second = start(home, "run");
  EXPECT_EQ(second.finish(), 1);
  EXPECT_NE(second.output().find("another handheld is already listening on " + socket), std::string::npos)
      << second.output();
  ASSERT_EQ(::kill(handheld.pid(), SIGTERM), 0);
  EXPECT_EQ(handheld.finish(), 0) << handheld.output();
  // Its state stays beside the socket, in the same folder.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "home/.cache/quorvel" / (std::string("run-") + host) /
                                      "handheld.sock.state.json"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "trap"));
}

}  // namespace
}  // namespace qvhandheld
