// qvhandheld run, without a runtime folder, as a user whose default socket
// names in /tmp another user took first: it listens all the same, in a folder
// of the user's own that the desktop's side finds again, or says what is in
// the way. Run as nobody, with a stand-in for /tmp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
    return tmp.start(program, {command}, {"HOME=" + home, "PATH=/usr/bin:/bin"}, bin);
  };

  PrivateTmp::Child lost = start("/nonexistent", "run");
  EXPECT_EQ(lost.finish(), 1) << lost.output();
  EXPECT_NE(
      lost.output().find("qvhandheld: no folder of your own for the program's runtime files: /tmp/quorvel-" +
                         uid + " is a folder of user " + std::to_string(PrivateTmp::kOtherUser)),
      std::string::npos)
      << lost.output();

  const std::string home = tmp.ownFolder("home");
  const std::string socket = home + "/.cache/quorvel/run-" + host + "/handheld.sock";
  PrivateTmp::Child handheld = start(home, "run");
  ASSERT_TRUE(handheld.readUntil("listening on " + socket + "\n")) << handheld.output();
  // The side that connects computes the same path, and finds it taken.
  PrivateTmp::Child help = start(home, "--help");
  EXPECT_EQ(help.finish(), 0);
  EXPECT_NE(help.output().find("(now: " + socket + ")"), std::string::npos) << help.output();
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
