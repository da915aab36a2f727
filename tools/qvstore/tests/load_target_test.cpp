// The data folder a load writes into: filled in one step, or taken back when
// the load is refused, and then only what the load made goes.
#include "load_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string textOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class LoadTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = fs::path(::testing::TempDir()) /
           ("qvstore-target-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(_dir);
    fs::create_directories(_dir);
  }
  void TearDown() override { fs::remove_all(_dir); }
  fs::path _dir;
};

// What a load wrote appears in its folder in one step, whole, and only while
// the folder is still empty: a file another program put there meanwhile
// stays, alone, and the load is refused with nothing of it in place; once
// taken back, nothing of it is left beside the folder either.
TEST_F(LoadTargetTest, ALoadIsPutInPlaceWholeOrNotAtAll) {
  for (const bool theirs : {false, true}) {
    SCOPED_TRACE(theirs ? "a file of another program in the folder" : "the folder as it was checked");
    const fs::path target = _dir / "data";
    fs::remove_all(target);
    fs::create_directory(target);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::string why;
    auto load = qvstore::LoadTarget::resolve(target.string(), &why);
    ASSERT_TRUE(load) << why;
    ASSERT_EQ(load->create(), "");
    std::ofstream(fs::path(load->workFolder()) / "names.nsf") << "the load's";
    fs::create_directories(fs::path(load->workFolder()) / "mail");
    std::ofstream(fs::path(load->workFolder()) / "mail" / "jdoe.nsf") << "the load's";
    EXPECT_TRUE(fs::is_empty(target));
    if (theirs) std::ofstream(target / "theirs") << "theirs";
    why = load->place();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    if (theirs) {
      EXPECT_EQ(why, (target / "theirs").string() + " appeared while the load ran (another program made it)");
      EXPECT_EQ(load->undo(), "");
      EXPECT_EQ(names, std::vector<std::string>{"theirs"});
    } else {
      EXPECT_EQ(why, "");
      EXPECT_EQ(load->removeWorkFolder(), "");
      EXPECT_EQ(names, (std::vector<std::string>{"mail", "names.nsf"}));
      EXPECT_EQ(textOf(target / "mail" / "jdoe.nsf"), "the load's");
      // The folder keeps the permissions it had.
      EXPECT_EQ(fs::status(target).permissions(),
                fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(_dir)) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"data"});
  }
}

// Two loads that checked one folder at once, before either made anything:
// only the first to hold the folder writes into it; the other is refused as
// meeting a running load and takes nothing away, the folder made for both
// included.
TEST_F(LoadTargetTest, OfTwoLoadsAtOnceOnlyOneWritesAndTheOtherSaysTheFirstRuns) {
  struct Case {
    const char* name;
    const char* target;
    bool there;
  };
  const Case cases[] = {{"an empty folder", "empty", true},
                        {"a new folder", "new", false},
                        {"a new folder in a new folder", "outer/new", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = _dir / c.target;
    if (c.there) fs::create_directories(target);
    std::string why;
    auto first = qvstore::LoadTarget::resolve(target.string(), &why);
    ASSERT_TRUE(first) << why;
    auto second = qvstore::LoadTarget::resolve(target.string(), &why);
    if (second) {
      ASSERT_EQ(first->create(), "");
      why = second->create();
      EXPECT_EQ(second->undo(), "");
    } else {
      ASSERT_EQ(first->create(), "");
    }
    EXPECT_TRUE(why.starts_with(target.string() + ": another qvstore load is writing into it now")) << why;
    EXPECT_TRUE(why.ends_with("; wait for it to finish")) << why;
    std::ofstream(fs::path(first->workFolder()) / "names.nsf") << "the first load's";
    ASSERT_EQ(first->place(), "");
    ASSERT_EQ(first->removeWorkFolder(), "");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"names.nsf"});
    EXPECT_EQ(textOf(target / "names.nsf"), "the first load's");
  }
}

// A folder another load made after this one found it missing stays the
// other's: held by it, this load is refused as meeting a running load and
// leaves it, empty as it is; on the way to this load's folder, it stays
// when this load is taken back.
TEST_F(LoadTargetTest, ALoadLeavesAFolderThatAnotherLoadHasJustMade) {
  const fs::path target = _dir / "new";
  std::string why;
  auto load = qvstore::LoadTarget::resolve(target.string(), &why);
  ASSERT_TRUE(load) << why;
  fs::create_directory(target);
  const win::UniqueFd other(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  EXPECT_EQ(load->create(),
            target.string() + ": another qvstore load is writing into it now; wait for it to finish");
  EXPECT_EQ(load->undo(), "");
  EXPECT_TRUE(fs::is_directory(target));

  // A folder on the way, made by another load into a folder beside this
  // one's: this load writes into it, and when refused takes back only what
  // it made.
  auto beside = qvstore::LoadTarget::resolve((_dir / "outer" / "mine").string(), &why);
  ASSERT_TRUE(beside) << why;
  fs::create_directory(_dir / "outer");
  ASSERT_EQ(beside->create(), "");
  EXPECT_EQ(beside->undo(), "");
  EXPECT_TRUE(fs::is_directory(_dir / "outer"));
  EXPECT_FALSE(fs::exists(_dir / "outer" / "mine"));
}

}  // namespace
