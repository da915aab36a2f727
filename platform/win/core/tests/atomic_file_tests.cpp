#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "win/atomic_file.h"
#include "win/debug.h"
#include "win/testing/temp_folder.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Only the named files: no temporary file stays behind.
void expectOnly(const win::testing::TempFolder& dir, std::size_t count) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    ++n;
  }
  EXPECT_EQ(n, count);
}

TEST(AtomicFile, ReplacesTheFileKeepingItsModeUnlessAModeIsGiven) {
  win::testing::TempFolder dir;
  const auto file = dir.write("settings.ini", "old");
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  struct stat written {};
  win::AtomicWriteOptions keep;
  keep.written = &written;
  ASSERT_EQ(win::WriteFileAtomically(file, "new", keep), 0);
  EXPECT_EQ(readFile(file), "new");
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_EQ(written.st_size, 3);

  win::AtomicWriteOptions privateFile;
  privateFile.mode = 0600;
  ASSERT_EQ(win::WriteFileAtomically(file, "private", privateFile), 0);
  EXPECT_EQ(readFile(file), "private");
  EXPECT_EQ(modeOf(file), 0600u);

  const auto fresh = dir.path() / "fresh.reg";
  ASSERT_EQ(win::WriteFileAtomically(fresh, "", privateFile), 0);
  EXPECT_EQ(readFile(fresh), "");
  EXPECT_EQ(modeOf(fresh), 0600u);
  expectOnly(dir, 2);
}

TEST(AtomicFile, FollowsALinkOnlyWhenAsked) {
  win::testing::TempFolder dir;
  const auto target = dir.write("real.ini", "old");
  const auto link = dir.path() / "link.ini";
  std::filesystem::create_symlink(target, link);

  win::AtomicWriteOptions follow;
  follow.followLink = true;
  ASSERT_EQ(win::WriteFileAtomically(link, "through", follow), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "through");

  ASSERT_EQ(win::WriteFileAtomically(link, "replaced"), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "through");
  expectOnly(dir, 2);
}

TEST(AtomicFile, AFailureLeavesTheOldFileAndNoTemporaryFile) {
  win::testing::TempFolder dir;
  EXPECT_EQ(win::WriteFileAtomically(dir.path() / "missing" / "file", "x"), ENOENT);
  // A folder in the file's place: the rename fails after the temporary file was written.
  std::filesystem::create_directory(dir.path() / "taken");
  dir.write("taken/inner", "kept");
  EXPECT_NE(win::WriteFileAtomically(dir.path() / "taken", "x"), 0);
  EXPECT_EQ(readFile(dir.path() / "taken" / "inner"), "kept");
  expectOnly(dir, 1);
}

// The probe's answer for the folder's sync after the rename, and the steps
// it saw.
int gFolderSyncError = 0;
std::vector<win::AtomicWriteStep> gAtomicSteps;
int failFolderSync(win::AtomicWriteStep step, const std::string&) {
  gAtomicSteps.push_back(step);
  return step == win::AtomicWriteStep::syncFolder ? gFolderSyncError : 0;
}

// Once the rename is done every reader finds the new file: a folder sync
// that fails after it cannot make the write one that did not happen. The
// answer is success, matching what is stored, and the failure is told on the
// debugger output, naming the file and the error.
TEST(AtomicFile, AFolderSyncThatFailsAfterTheRenameLeavesAWriteThatTookEffect) {
  for (const int error : {EIO, ENOSPC}) {
    SCOPED_TRACE(std::strerror(error));
    win::testing::TempFolder dir;
    const auto file = dir.write("HKCU.reg", "old");
    std::string debugOutput;
    const win::DebugOutputSink previous =
        win::SetDebugOutputSink([&](std::string_view text) { debugOutput += text; });
    gFolderSyncError = error;
    gAtomicSteps.clear();
    win::SetAtomicWriteProbe(failFolderSync);
    struct stat written {};
    win::AtomicWriteOptions options;
    options.mode = 0600;
    options.written = &written;
    const int result = win::WriteFileAtomically(file, "new", options);
    win::SetAtomicWriteProbe(nullptr);
    win::SetDebugOutputSink(previous);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(written.st_size, 3);
    expectOnly(dir, 1);
    EXPECT_EQ(gAtomicSteps,
              (std::vector<win::AtomicWriteStep>{win::AtomicWriteStep::create, win::AtomicWriteStep::write,
                                                 win::AtomicWriteStep::sync, win::AtomicWriteStep::rename,
                                                 win::AtomicWriteStep::syncFolder}));
    EXPECT_NE(debugOutput.find(file.string()), std::string::npos) << debugOutput;
    EXPECT_NE(debugOutput.find(std::strerror(error)), std::string::npos) << debugOutput;
  }
}

}  // namespace

// A name near the file system's limit on one name (255 bytes: 127 accented
// letters in UTF-8) is written: its temporary's name is cut to fit, and a
// temporary a stopped writer left under it is found and removed.
TEST(AtomicFile, ANameNearTheFileSystemsLimitIsWrittenAndItsLeftTemporaryRemoved) {
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";
  for (const std::string& name : {std::string(255, 'a'), accented + "a", accented}) {
    win::testing::TempFolder dir;
    const auto file = dir.path() / name;
    ASSERT_EQ(win::WriteFileAtomically(file, "rules"), 0) << name.size();
    EXPECT_EQ(readFile(file), "rules");
    expectOnly(dir, 1);

    // Its stem ends before the first byte of a character, then the mark.
    std::size_t stem = 255 - 26;
    while ((static_cast<unsigned char>(name[stem]) & 0xC0U) == 0x80U) --stem;
    const std::string left = name.substr(0, stem) + ".tmp-12345-6";
    dir.write(left, "half");
    dir.write(name.substr(0, stem) + ".tmp-x", "not one");
    win::RemoveLeftTemporaries(file);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / left));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / (name.substr(0, stem) + ".tmp-x")));
  }
}
