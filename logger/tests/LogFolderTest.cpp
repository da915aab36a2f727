/*
 * Tests resolveLogFolder, which joins a relative directory to the program folder, takes an
 * absolute one as it is and gives slashes with a trailing one, and ensureFolder, which creates
 * only the last level.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "LogFolder.h"
#include "win/testing/temp_folder.h"

namespace qvlog {
namespace {

TEST(LogFolder, DirectoryIsResolvedAgainstTheProgramFolder) {
  struct Case {
    const char16_t* directory;
    const char* expected;
  };
  const Case cases[] = {
      {u".\\Log", "/opt/qv/./Log/"},
      {u"Logs\\Sub\\", "/opt/qv/Logs/Sub/"},
      {u"\\var\\log\\qv", "/var/log/qv/"},
      {u"/var/log/qv/", "/var/log/qv/"},
      {u"", "/opt/qv/"},
      {u"Journ\u00e9es",
       "/opt/qv/Journ\xc3\xa9"
       "es/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveLogFolder("/opt/qv/", c.directory), c.expected);
  }
}

TEST(LogFolder, OnlyTheLastLevelIsCreated) {
  win::testing::TempFolder root;
  const std::string one = root.slashed() + "Log/";
  // A umask of 022 would still leave group and others read access, so the 0700 checked below comes
  // from ensureFolder's own mode.
  const mode_t saved = ::umask(022);
  EXPECT_TRUE(ensureFolder(one));
  ::umask(saved);
  EXPECT_TRUE(std::filesystem::is_directory(one));
  struct stat info {};
  ASSERT_EQ(::stat(one.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // the user's alone
  EXPECT_TRUE(ensureFolder(one));         // already there

  // A missing parent makes the call fail without the parent being created.
  EXPECT_FALSE(ensureFolder(root.slashed() + "missing/Log/"));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "missing"));

  win::testing::writeFile(root.path() / "file", "x");
  // A path whose last level is an existing plain file fails too.
  EXPECT_FALSE(ensureFolder(root.slashed() + "file/"));
}

}  // namespace
}  // namespace qvlog
