// qvstore ended at each step where it puts something in place, as Ctrl-C, a
// closed terminal or a kill would end it there: a load leaves no store or a
// whole one, and the next load into the folder takes it; what a dump leaves,
// the next dump to the file removes. The program is stopped at its Nth call
// of a rename function by a preloaded helper (pause_at_step.cpp), then
// ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pause_at_step.h"

namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Outcome {
  bool ended = false;  // by the signal, at the rename asked for
  int status = -1;     // the exit status when it ran to its end
  std::string out;
  std::string err;
};

class StoppedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = fs::path(::testing::TempDir()) /
           ("qvstore-stopped-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(_dir);
    fs::create_directories(_dir);
  }
  void TearDown() override { fs::remove_all(_dir); }

  // qvstore with `arguments`; with `pause` ("renameat2 before N", ...), stopped
  // at that step, `whileStopped` run, then ended there by `signal`, or let
  // go on without one (a run that never reaches the step runs to its end).
  Outcome qvstore(const std::vector<std::string>& arguments, const std::string& pause = {}, int signal = 0,
                  const std::function<void()>& whileStopped = {}) {
    const fs::path out = _dir / "stdout.txt";
    const fs::path err = _dir / "stderr.txt";
    const char* bin = std::getenv("QV_BIN_DIR");
    const std::string program = (fs::path(bin != nullptr ? bin : ".") / "qvstore").string();
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (outFd < 0 || errFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0)
        ::_exit(126);
      if (!pause.empty()) qvstore_test::pauseChildAt(pause);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    Outcome run;
    int status = 0;
    if (::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
      if (whileStopped) whileStopped();
      if (signal != 0) ::kill(pid, signal);
      ::kill(pid, SIGCONT);
      (void)::waitpid(pid, &status, 0);
    }
    if (signal != 0 && WIFSIGNALED(status)) {
      run.ended = WTERMSIG(status) == signal;
      EXPECT_TRUE(run.ended) << pause << ": not ended by signal " << signal << " (status " << status << ")";
    } else {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.out = fileText(out);
    run.err = fileText(err);
    return run;
  }

  [[nodiscard]] const fs::path& folder() const { return _dir; }

 private:
  fs::path _dir;
};

// What the folder holds that a load made for itself (its private folder).
std::vector<std::string> loadsOwnIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().starts_with(".qvstore-load-"))
      names.push_back(entry.path().string());
  return names;
}

// The ordinary ways a run is ended, taken in turn.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};

// A load ended just before or just after each step that puts what it wrote
// into the folder (each renameat2: a load puts nothing in place otherwise)
// leaves a folder that a
// dump reads as no data folder or as the whole store, never as part of one;
// the next load into the folder removes what the stopped one left and loads
// the whole store, the time-zone keys with it. Into a new folder and into an
// empty one that is there.
TEST_F(StoppedRun, ALoadEndedAtAnyStepLeavesNoStoreOrAWholeOneAndTheNextLoadTakesTheFolder) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const fs::path notes = fs::path(source) / "tools" / "fixtures" / "notes-demo.json";
  const fs::path mapi = folder() / "mapi.json";
  std::ofstream(mapi) << R"({"kind":"mapi","windowsTimeZones":{"current":"Tokyo Standard Time"},
      "users":[{"dn":"/o=Acme/cn=jdoe","name":"Jane","server":"EXCH1","mailbox":"jdoe"}],
      "profiles":[{"name":"Jane","default":true,"user":"/o=Acme/cn=jdoe","server":"EXCH1"}],
      "mailboxes":[{"name":"big"},{"name":"jdoe"}]})";
  const fs::path registry = folder() / "registry";
  const char* const outer = std::getenv("QV_REGISTRY_DIR");
  const std::string kept = outer != nullptr ? outer : "";
  ASSERT_EQ(::setenv("QV_REGISTRY_DIR", registry.c_str(), 1), 0);
  std::size_t signal = 0;
  for (const fs::path& given : {notes, mapi}) {
    // A load's dump, which loads back as it was (the demo fixture makes new
    // document ids at each load).
    const fs::path fixture = folder() / ("whole-" + given.filename().string());
    const Outcome first = qvstore({"load", given.string(), (folder() / "first").string()});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(qvstore({"dump", (folder() / "first").string(), fixture.string()}).status, 0);
    const std::string whole = fileText(fixture);
    // The registry's keys are no part of a dump.
    nlohmann::ordered_json withKeys = nlohmann::ordered_json::parse(whole);
    const nlohmann::json original = nlohmann::json::parse(fileText(given));
    if (original.contains("windowsTimeZones")) withKeys["windowsTimeZones"] = original["windowsTimeZones"];
    std::ofstream(fixture) << withKeys.dump();
    const std::string keys = fileText(registry / "HKLM.reg");
    for (const bool there : {false, true}) {
      const fs::path target = folder() / "user" / "data";
      int stops = 0;
      bool ranToItsEnd = false;
      for (int rename = 1; !ranToItsEnd && rename < 20; ++rename) {
        for (const char* side : {"before", "after"}) {
          const std::string pause = "renameat2 " + std::string(side) + " " + std::to_string(rename);
          SCOPED_TRACE(given.filename().string() + (there ? " into an empty folder" : " into a new folder") +
                       ", ended " + pause);
          fs::remove_all(folder() / "user");
          fs::remove_all(registry);
          if (there) fs::create_directories(target);
          const Outcome stopped = qvstore({"load", fixture.string(), target.string()}, pause,
                                          kSignals[signal++ % std::size(kSignals)]);
          if (!stopped.ended) {
            EXPECT_EQ(stopped.status, 0) << stopped.err;
            ranToItsEnd = true;
            break;
          }
          ++stops;
          const Outcome dump = qvstore({"dump", target.string()});
          const bool inPlace = dump.status == 0;
          if (inPlace) {
            EXPECT_TRUE(dump.out == whole) << "a part of the store was in place";
          } else {
            EXPECT_TRUE(dump.err.find("not a data folder") != std::string::npos ||
                        dump.err.find("no such folder") != std::string::npos)
                << dump.err;
          }
          // A folder that holds the store takes no other load, but what the
          // stopped load left beside it goes all the same.
          const Outcome next = qvstore({"load", fixture.string(), target.string()});
          if (inPlace) {
            EXPECT_EQ(next.status, 1);
            EXPECT_NE(next.err.find("data: folder not empty (load needs a new or empty folder)\n"),
                      std::string::npos)
                << next.err;
          } else {
            EXPECT_EQ(next.status, 0) << next.err;
          }
          EXPECT_TRUE(qvstore({"dump", target.string()}).out == whole) << "not the whole store";
          EXPECT_EQ(fileText(registry / "HKLM.reg"), keys);
          EXPECT_EQ(loadsOwnIn(target.parent_path()), std::vector<std::string>{});
          EXPECT_EQ(loadsOwnIn(target), std::vector<std::string>{});
        }
      }
      EXPECT_TRUE(ranToItsEnd);
      EXPECT_GE(stops, 2);
    }
    fs::remove_all(folder() / "first");
  }
  if (outer != nullptr)
    ::setenv("QV_REGISTRY_DIR", kept.c_str(), 1);
  else
    ::unsetenv("QV_REGISTRY_DIR");
}

// A load ended at each step of removing its own folder once its store is in
// place (each unlinkat: its emptied folder, its marker, the folder itself)
// leaves that folder beside the store, marked or empty; the next load into
// the folder, refused since the folder holds the store, removes it all the
// same.
TEST_F(StoppedRun, ALoadEndedAsItRemovesItsOwnFolderLeavesNothingTheNextLoadKeeps) {
  const fs::path fixture = folder() / "fixture.json";
  std::ofstream(fixture) << R"({"notesIni":{"KeyFilename":"user.id"},"servers":["CN=Mail1/O=Acme"]})";
  const fs::path target = folder() / "user" / "data";
  ASSERT_EQ(qvstore({"load", fixture.string(), (folder() / "whole").string()}).status, 0);
  const std::string whole = qvstore({"dump", (folder() / "whole").string()}).out;
  std::size_t signal = 0;
  int stops = 0;
  bool ranToItsEnd = false;
  for (int step = 1; !ranToItsEnd && step < 10; ++step) {
    for (const char* side : {"before", "after"}) {
      const std::string pause = "unlinkat " + std::string(side) + " " + std::to_string(step);
      SCOPED_TRACE("ended " + pause);
      fs::remove_all(folder() / "user");
      fs::create_directories(target);
      const Outcome stopped = qvstore({"load", fixture.string(), target.string()}, pause,
                                      kSignals[signal++ % std::size(kSignals)]);
      if (!stopped.ended) {
        EXPECT_EQ(stopped.status, 0) << stopped.err;
        ranToItsEnd = true;
        break;
      }
      ++stops;
      EXPECT_TRUE(qvstore({"dump", target.string()}).out == whole) << "not the whole store";
      const Outcome next = qvstore({"load", fixture.string(), target.string()});
      EXPECT_EQ(next.status, 1);
      EXPECT_NE(next.err.find("data: folder not empty (load needs a new or empty folder)\n"),
                std::string::npos)
          << next.err;
      EXPECT_EQ(loadsOwnIn(target.parent_path()), std::vector<std::string>{});
    }
  }
  EXPECT_TRUE(ranToItsEnd);
  EXPECT_GE(stops, 4);
}

// A load's own folder is an empty folder no load holds from the moment it
// is made until the load locks it, and a load into another folder beside
// it removes such a folder as one a stopped load left: the load then makes
// its folder again, and loads as if alone.
TEST_F(StoppedRun, ALoadWhoseOwnFolderIsRemovedBeforeItHoldsItMakesItAgain) {
  const fs::path fixture = folder() / "fixture.json";
  std::ofstream(fixture) << R"({"notesIni":{"KeyFilename":"user.id"},"servers":["CN=Mail1/O=Acme"]})";
  const fs::path mine = folder() / "user" / "mine";
  const fs::path beside = folder() / "user" / "beside";
  // The locks a load into a new folder takes: the folder it made (a load's
  // check that no other holds it), then its own folder.
  const Outcome load = qvstore({"load", fixture.string(), mine.string()}, "flock before 2", 0, [&] {
    EXPECT_EQ(loadsOwnIn(mine.parent_path()).size(), 1u);
    const Outcome other = qvstore({"load", fixture.string(), beside.string()});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(loadsOwnIn(mine.parent_path()), std::vector<std::string>{});
  });
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(qvstore({"dump", mine.string()}).out, qvstore({"dump", beside.string()}).out);
  EXPECT_EQ(loadsOwnIn(mine.parent_path()), std::vector<std::string>{});
}

// The folder replaced by another empty one at the very moment the load puts
// its store in place: the store is taken back out of the folder it went
// into, which is left empty, as is the one that was checked, and the load
// is refused as one whose folder was moved.
TEST_F(StoppedRun, ALoadWhoseFolderIsReplacedAsItIsPutInPlaceTakesItBack) {
  std::ofstream(folder() / "fixture.json") << R"({"notesIni":{"KeyFilename":"user.id"},"servers":[]})";
  const fs::path target = folder() / "data";
  fs::create_directories(target);
  const Outcome load =
      qvstore({"load", (folder() / "fixture.json").string(), target.string()}, "renameat2 before 1", 0, [&] {
        fs::rename(target, folder() / "checked");
        fs::create_directory(target);
      });
  EXPECT_EQ(load.status, 1);
  EXPECT_NE(load.err.find(target.string() + ": the folder was moved or replaced while the load ran"),
            std::string::npos)
      << load.err;
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(fs::is_empty(folder() / "checked"));
  EXPECT_EQ(loadsOwnIn(folder()), std::vector<std::string>{});
}

// A dump ended before its rename leaves its temporary file beside the
// output; the next dump to that file removes it, and leaves others' files of
// a like name (another output's, a folder) alone.
TEST_F(StoppedRun, ADumpEndedBeforeItsRenameLeavesATemporaryThatTheNextDumpRemoves) {
  std::ofstream(folder() / "fixture.json") << R"({"notesIni":{"KeyFilename":"user.id"},"servers":[]})";
  ASSERT_EQ(qvstore({"load", (folder() / "fixture.json").string(), (folder() / "data").string()}).status, 0);
  const fs::path dumps = folder() / "dumps";
  fs::create_directories(dumps / "out.json.tmp-1-1");
  std::ofstream(dumps / "other.json.tmp-1-1") << "another output's";
  const std::vector<std::string> dump = {"dump", (folder() / "data").string(), (dumps / "out.json").string()};
  for (const int signal : kSignals) {
    SCOPED_TRACE(signal);
    const Outcome stopped = qvstore(dump, "rename before 1", signal);
    ASSERT_TRUE(stopped.ended);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dumps)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("out.json.tmp-") && name != "out.json.tmp-1-1") left.push_back(name);
    }
    EXPECT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
    const Outcome next = qvstore(dump);
    EXPECT_EQ(next.status, 0) << next.err;
    left.clear();
    for (const auto& entry : fs::directory_iterator(dumps)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"other.json.tmp-1-1", "out.json", "out.json.tmp-1-1"}));
    EXPECT_EQ(fileText(dumps / "out.json"), qvstore({"dump", (folder() / "data").string()}).out);
  }
}

}  // namespace
