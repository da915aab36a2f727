// qvstore as a user runs it: what it says, where, and with which exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class QvstoreCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this process's own: other test runs may share the temporary folder.
    _dir = fs::path(::testing::TempDir()) /
           ("qvstore-cli-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(_dir);
    fs::create_directories(_dir);
  }
  void TearDown() override { fs::remove_all(_dir); }

  ToolRun qvstore(const std::string& arguments) {
    const char* bin = std::getenv("QV_BIN_DIR");
    std::string err = (_dir / "stderr.txt").string();
    std::string command = std::string(bin ? bin : ".") + "/qvstore " + arguments + " 2>'" + err + "'";
    ToolRun run;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
      int status = ::pclose(pipe);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream in(err);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    return run;
  }
  std::string path(const char* name) const { return "'" + (_dir / name).string() + "'"; }
  void write(const char* name, const std::string& text) const { std::ofstream(_dir / name) << text; }

 private:
  fs::path _dir;
};

TEST_F(QvstoreCli, LoadSaysWhatItLoadedAndDumpLoadsBack) {
  write("fixture.json",
        R"({"notesIni":{"KeyFilename":"user.id"},"idFiles":[{"path":"user.id","name":"CN=Jane/O=Acme"}],
            "servers":["CN=Mail1/O=Acme"],
            "databases":[{"path":"names.nsf","notes":[{"items":[{"name":"Form","type":"text","value":"Person"}]}]}]})");
  ToolRun load = qvstore("load " + path("fixture.json") + " " + path("data"));
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_NE(
      load.out.find("qvstore: loaded 1 database (1 note), 1 ID file, 1 server, 1 notes.ini variable into "),
      std::string::npos)
      << load.out;
  ToolRun dump = qvstore("dump " + path("data") + " " + path("dump.json"));
  EXPECT_EQ(dump.status, 0) << dump.err;
  ToolRun again = qvstore("load " + path("dump.json") + " " + path("again"));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(qvstore("dump " + path("again")).out, qvstore("dump " + path("data")).out);
}

TEST_F(QvstoreCli, MistakesAreNamedOnStandardErrorWithAFailingStatus) {
  write("fixture.json", R"({"servers":[]})");
  write("wrong.json", R"({"databases":[{"path":"a.nsf","title":5}]})");
  write(
      "wraps.json",
      R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"D","type":"time","value":"2024-02-30"}]}]}]})");
  write(
      "mapi.json",
      R"({"kind":"mapi","mailboxes":[{"name":"a","folders":[{"messages":[{"props":{"PR_MESSAGE_FLAGS":4294967296}}]}]}]})");
  ASSERT_EQ(qvstore("load " + path("fixture.json") + " " + path("full")).status, 0);
  struct Case {
    std::string arguments;
    std::string error;
  };
  const Case cases[] = {
      {"load " + path("fixture.json") + " " + path("full"), "folder not empty"},
      {"load " + path("wrong.json") + " " + path("new"), "databases[0].title: expected a text, found number"},
      {"load " + path("wraps.json") + " " + path("new"),
       "wraps.json: databases[0].notes[0].items[0].value: bad time \"2024-02-30\": month 2 of 2024 has no "
       "day 30"},
      {"load " + path("mapi.json") + " " + path("new"),
       "mapi.json: mailboxes[0].folders[0].messages[0].props.PR_MESSAGE_FLAGS: needs a whole number"},
      {"load " + path("missing.json") + " " + path("new"), "cannot read"},
      {"dump " + path("nowhere"), "no such folder"},
      {"dump " + path("fixture.json"), "not a folder"},
      {"--frobnicate", "unknown option --frobnicate"},
      {"unload x", "unknown command unload"},
      {"load " + path("fixture.json"), "load needs a fixture file and a data folder"},
      {"", "usage: qvstore load"},
  };
  for (const Case& c : cases) {
    ToolRun run = qvstore(c.arguments);
    EXPECT_NE(run.status, 0) << c.arguments;
    EXPECT_TRUE(run.out.empty()) << c.arguments << ": " << run.out;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.arguments << ": " << run.err;
  }
  ToolRun help = qvstore("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: qvstore load"), std::string::npos);
  EXPECT_TRUE(help.err.empty());
}

}  // namespace
