/*
 * Exercises LogRing, which writes to one of a fixed count of numbered files in a folder and moves
 * on to the next file, wrapping round to the first, once the current one passes its byte limit.
 * Each test seeds files with 'o' bytes and builds a ring over the fixture's temporary folder. It
 * then calls open() to choose the starting file and drives append(), dueForRoll(), roll() and
 * retryRoll(). Finally it reads the files back to check which one was chosen, emptied or left
 * alone, and what permissions the files end up with.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "LogRing.h"
#include "win/testing/temp_folder.h"

namespace qvlog {
namespace {

using win::testing::readFile;
using win::testing::TempFolder;
using win::testing::writeFile;

// Per-file byte limit; a file is full only above it, so 101 bytes is full and 100 is not.
constexpr std::int64_t kLimit = 100;

class LogRingTest : public ::testing::Test {
 protected:
  // Follows the ring's naming, as the checks against ring.index() show: file(2) is QVLog2.txt in
  // the fixture folder.
  std::filesystem::path file(int n) const { return _folder.path() / ("QVLog" + std::to_string(n) + ".txt"); }
  // Fills file n with 'o' bytes to stand for a log left behind by an earlier run.
  void seed(int n, std::size_t bytes) { writeFile(file(n), std::string(bytes, 'o')); }

  TempFolder _folder;
};

TEST_F(LogRingTest, StartAppendsToTheFirstFileThatIsNotFull) {
  seed(0, kLimit + 1);
  seed(1, kLimit + 1);
  seed(2, 10);
  // Files 0 and 1 are one byte past the limit, so open() passes over them and appends to file 2
  // after its 10 bytes.
  LogRing ring(_folder.slashed(), 5, kLimit, true);
  ring.open();
  ASSERT_TRUE(ring.isOpen());
  EXPECT_EQ(ring.index(), 2);
  ASSERT_TRUE(ring.append("line\r\n"));
  EXPECT_EQ(readFile(file(2)), std::string(10, 'o') + "line\r\n");
  EXPECT_EQ(readFile(file(0)).size(), kLimit + 1);  // full files stay as they were
}

TEST_F(LogRingTest, FilesReadableByOthersAreTightenedWhenOpened) {
  using std::filesystem::perms;
  seed(0, kLimit + 1);  // full: emptied and reused at the next roll
  seed(1, 10);
  // Both files get mode 0644; file 1 is tightened when open() picks it, and file 0 only when the
  // roll wraps onto it.
  for (int n : {0, 1})
    std::filesystem::permissions(
        file(n), perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  LogRing ring(_folder.slashed(), 2, kLimit, true);
  ring.open();
  ASSERT_EQ(ring.index(), 1);
  // 10 + 100 = 110 bytes puts file 1 past the limit, so the roll wraps to file 0.
  ASSERT_TRUE(ring.append(std::string(kLimit, 'x')));
  ASSERT_TRUE(ring.roll());
  for (int n : {0, 1})
    EXPECT_EQ(std::filesystem::status(file(n)).permissions(), perms::owner_read | perms::owner_write) << n;
}

TEST_F(LogRingTest, FileExactlyAtItsLimitIsStillUsed) {
  seed(0, kLimit);
  LogRing ring(_folder.slashed(), 3, kLimit, true);
  ring.open();
  EXPECT_EQ(ring.index(), 0);
  // At exactly 100 bytes the file is not past its limit, so no roll is due yet.
  EXPECT_FALSE(ring.dueForRoll());
}

TEST_F(LogRingTest, WhenEveryFileIsFullTheFirstIsEmptiedAndTheRollGoesOnToTheSecond) {
  for (int n = 0; n < 3; ++n) {
    seed(n, kLimit + 5);
  }
  LogRing ring(_folder.slashed(), 3, kLimit, true);
  ring.open();
  // All three files are over the limit, so open() falls back to file 0 and empties it; file 1
  // keeps its bytes until a roll reaches it.
  EXPECT_EQ(ring.index(), 0);
  EXPECT_EQ(readFile(file(0)), "");
  EXPECT_EQ(readFile(file(1)).size(), kLimit + 5);

  ASSERT_TRUE(ring.roll());
  EXPECT_EQ(ring.index(), 1);
  EXPECT_EQ(readFile(file(1)), "");
}

TEST_F(LogRingTest, RollsOnlyOncePastTheLimitAndWrapsAround) {
  LogRing ring(_folder.slashed(), 2, kLimit, true);
  ring.open();
  // 100 bytes reach the limit without passing it; the extra "b" makes 101, and only then is a roll
  // due.
  ASSERT_TRUE(ring.append(std::string(kLimit, 'a')));
  EXPECT_FALSE(ring.dueForRoll());
  ASSERT_TRUE(ring.append("b"));
  EXPECT_TRUE(ring.dueForRoll());

  ASSERT_TRUE(ring.roll());
  EXPECT_EQ(ring.index(), 1);
  EXPECT_FALSE(ring.dueForRoll());
  ASSERT_TRUE(ring.append("second"));

  // With two files the second roll wraps to file 0, which is emptied first, so its 101 'a' bytes
  // are gone before "third" is written.
  ASSERT_TRUE(ring.roll());
  EXPECT_EQ(ring.index(), 0);
  ASSERT_TRUE(ring.append("third"));
  EXPECT_EQ(readFile(file(0)), "third");
  EXPECT_EQ(readFile(file(1)), "second");
}

// The logs may hold what the program logs about the user's mail: whatever the
// process umask lets through, the files are the user's alone.
TEST_F(LogRingTest, FilesItCreatesAreReadableByTheUserOnly) {
  // Under umask 022 group and others could still read new files; both the file open() creates and
  // the one the roll creates must come out as 0600.
  const mode_t saved = ::umask(022);
  LogRing ring(_folder.slashed(), 2, kLimit, true);
  ring.open();
  ASSERT_TRUE(ring.append(std::string(kLimit + 1, 'a')));
  ASSERT_TRUE(ring.roll());  // creates the second file
  ::umask(saved);
  for (int n : {0, 1}) {
    struct stat info {};
    ASSERT_EQ(::stat(file(n).c_str(), &info), 0) << n;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << n;
  }
}

TEST_F(LogRingTest, WithoutRollingTheFirstFileIsKeptWhateverItsSize) {
  seed(0, 5000);
  // Rolling is off and the limit is 0: the ring stays on file 0 however large it is, and
  // dueForRoll() stays false.
  LogRing ring(_folder.slashed(), 5, 0, false);
  ring.open();
  EXPECT_EQ(ring.index(), 0);
  EXPECT_FALSE(ring.dueForRoll());
  ASSERT_TRUE(ring.append("x"));
  EXPECT_EQ(readFile(file(0)).size(), 5001u);
}

TEST_F(LogRingTest, AFileThatCannotBeOpenedIsSkippedNotEmptied) {
  std::filesystem::create_directory(file(0));  // no open mode works on a folder
  seed(1, 20);
  LogRing ring(_folder.slashed(), 3, kLimit, true);
  // open() passes over file 0, whose open fails, and takes file 1 with its 20 bytes kept.
  ring.open();
  EXPECT_EQ(ring.index(), 1);
  EXPECT_EQ(readFile(file(1)).size(), 20u);
}

TEST_F(LogRingTest, NoFileWhenTheFolderIsMissing) {
  // The subfolder does not exist, so open() leaves the ring closed and append() reports the line
  // as not written.
  LogRing ring(_folder.slashed() + "missing/", 3, kLimit, true);
  ring.open();
  EXPECT_FALSE(ring.isOpen());
  EXPECT_FALSE(ring.append("lost"));
}

TEST_F(LogRingTest, AFailedRollIsRetriedOnTheSameFile) {
  LogRing ring(_folder.slashed(), 3, kLimit, true);
  ring.open();
  // A folder in place of file 1 makes the roll to index 1 fail; the ring is left closed with the
  // failure recorded, and retryRoll() fails too while the folder remains.
  std::filesystem::create_directory(file(1));
  EXPECT_FALSE(ring.roll());
  EXPECT_FALSE(ring.isOpen());
  EXPECT_TRUE(ring.rollFailed());
  EXPECT_FALSE(ring.retryRoll());

  std::filesystem::remove(file(1));
  // Once file 1 is a real 30-byte file, retryRoll() opens the same index and empties it, as the
  // roll would have.
  seed(1, 30);
  ASSERT_TRUE(ring.retryRoll());
  EXPECT_EQ(ring.index(), 1);
  EXPECT_FALSE(ring.rollFailed());
  EXPECT_EQ(readFile(file(1)), "");  // the ring had chosen this file for reuse
}

// Another process writing the same ring: its own open file and shared lock.
class OtherWriter {
 public:
  // Opens for appending, creating the file as 0600 if needed, and takes a shared flock as a second
  // writer process would; a failed open leaves _fd negative, so write() then returns false.
  explicit OtherWriter(const std::filesystem::path& file)
      : _fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {
    if (_fd >= 0) (void)::flock(_fd, LOCK_SH);
  }
  ~OtherWriter() {
    if (_fd >= 0) ::close(_fd);
  }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;
  // Succeeds only when every byte goes out in a single write call; O_APPEND puts each write at the
  // current end of the file, even after another process emptied it.
  bool write(const std::string& text) const {
    return _fd >= 0 && ::write(_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  int _fd;
};

TEST_F(LogRingTest, ARollKeepsTheLinesOfAnotherProcessStillWritingTheReusedFile) {
  seed(1, 40);
  const OtherWriter other(file(1));
  LogRing ring(_folder.slashed(), 2, kLimit, true);
  ring.open();
  ASSERT_EQ(ring.index(), 0);
  // File 0 reaches 101 bytes, so the roll wraps onto file 1 and empties it, even though the other
  // writer still holds it open under its shared lock.
  ASSERT_TRUE(ring.append(std::string(kLimit + 1, 'a')));
  ASSERT_TRUE(ring.roll());
  EXPECT_EQ(readFile(file(1)), "");  // emptied all the same
  // Both descriptors append at the end of the file, so the lines follow each other in write order
  // and neither overwrites the other.
  ASSERT_TRUE(other.write("theirs "));
  ASSERT_TRUE(ring.append("ours"));
  EXPECT_EQ(readFile(file(1)), "theirs ours");
}

TEST_F(LogRingTest, TheSizeSeenByTheRollTestFollowsOtherWritersOfTheFile) {
  LogRing ring(_folder.slashed(), 2, kLimit, true);
  ring.open();
  ASSERT_TRUE(ring.append("mine"));
  {
    // The other descriptor adds 100 bytes the ring does not count: the file now holds 104 bytes
    // while the ring's count is still 4.
    const OtherWriter other(file(0));
    ASSERT_TRUE(other.write(std::string(kLimit, 'b')));
  }
  EXPECT_FALSE(ring.dueForRoll());  // the ring's own count is still short
  // syncPosition() reloads the count from the file; 104 > 100, so a roll is now due.
  ring.syncPosition();
  EXPECT_TRUE(ring.dueForRoll());

  // Emptied by another process after the count passed the limit: no roll.
  ASSERT_EQ(::truncate(file(0).c_str(), 0), 0);
  // dueForRoll() does not rest on the count alone: the file, now truncated, reads as empty, so no
  // roll is due.
  EXPECT_FALSE(ring.dueForRoll());
  ASSERT_TRUE(ring.append("x"));
  EXPECT_FALSE(ring.dueForRoll());
  EXPECT_EQ(readFile(file(0)), "x");
}

}  // namespace
}  // namespace qvlog
