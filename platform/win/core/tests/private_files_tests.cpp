// Making a store's files and folders the owner's alone never reaches past a
// link: what a link at a store path points to may be anyone's file, and its
// mode is not the store's to change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "win/private_files.h"
#include "win/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

mode_t permissionBits(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateFiles, TighteningAPathThatIsALinkLeavesItsTargetAsItWas) {
  const win::testing::TempFolder temp("win-private-files");
  const fs::path file = temp.write("elsewhere/notes.txt");
  const fs::path folder = temp.path() / "elsewhere" / "shared";
  fs::create_directories(folder);
  fs::permissions(file, fs::perms(0644));
  fs::permissions(folder, fs::perms(0755));
  const fs::path store = temp.path() / "store";
  fs::create_directories(store);
  fs::create_symlink(file, store / "mailbox.db-wal");
  fs::create_symlink(folder, store / "mailboxes");

  EXPECT_EQ(win::RestrictToOwner(store / "mailbox.db-wal"), 0);
  EXPECT_EQ(win::RestrictToOwner(store / "mailboxes"), 0);
  EXPECT_EQ(permissionBits(file), 0644u);
  EXPECT_EQ(permissionBits(folder), 0755u);
  EXPECT_TRUE(fs::is_symlink(store / "mailbox.db-wal"));

  // The same file and folder named directly are tightened.
  EXPECT_EQ(win::RestrictToOwner(file), 0);
  EXPECT_EQ(win::RestrictToOwner(folder), 0);
  EXPECT_EQ(permissionBits(file), 0600u);
  EXPECT_EQ(permissionBits(folder), 0700u);
  EXPECT_EQ(win::RestrictToOwner(store / "missing.db"), 0);
}

}  // namespace
