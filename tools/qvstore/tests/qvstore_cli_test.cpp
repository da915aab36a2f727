// qvstore as a user runs it: what it says, where, and with which exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pause_at_step.h"
#include "win/testing/file_size_limit.h"
#include "win/utf.h"
#include "win/version.h"
#include "win/visible_text.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string qvstoreProgram() {
  const char* bin = std::getenv("QV_BIN_DIR");
  return fs::absolute(fs::path(bin ? bin : ".") / "qvstore").string();
}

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

  // Run in `workingFolder` when one is given.
  ToolRun qvstore(const std::string& arguments, const fs::path& workingFolder = {}) {
    std::string err = (_dir / "stderr.txt").string();
    std::string command = "'" + program() + "' " + arguments + " 2>'" + err + "'";
    if (!workingFolder.empty()) command = "cd '" + workingFolder.string() + "' && " + command;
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
  static std::string program() { return qvstoreProgram(); }
  std::string path(const char* name) const { return "'" + (_dir / name).string() + "'"; }
  void write(const char* name, const std::string& text) const { std::ofstream(_dir / name) << text; }
  [[nodiscard]] const fs::path& folder() const { return _dir; }

 private:
  fs::path _dir;
};

// Every entry under `root`, with what it is: a file's text (a long one's start and
// length), a link's target, a folder.
std::map<std::string, std::string> entries(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (fs::recursive_directory_iterator entry(root), end; entry != end; ++entry) {
    std::string& what = out[fs::relative(entry->path(), root).generic_string()];
    if (entry->is_symlink()) {
      what = "link to " + fs::read_symlink(entry->path()).string();
    } else if (entry->is_directory()) {
      what = "folder";
    } else {
      std::ifstream in(entry->path(), std::ios::binary);
      what.assign(std::istreambuf_iterator<char>(in), {});
      // A store's bytes would fill a failure's message.
      if (what.size() > 200) what = what.substr(0, 16) + "... (" + std::to_string(what.size()) + " bytes)";
    }
  }
  return out;
}

// An ID file's password record that is not one: refused only once the
// databases are written, so every load of it has something to take back.
const char* const kRefusedLate =
    R"({"notesIni":{"KeyFilename":"user.id"},"databases":[{"path":"mail\\jdoe.nsf"}],
        "idFiles":[{"path":"user.id","name":"CN=A","passwordHash":{"salt":"zz","hash":"zz","iterations":1000}}]})";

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

TEST_F(QvstoreCli, ADumpIsTheOwnersAloneLikeTheStoresItComesFrom) {
  write("fixture.json",
        R"({"kind":"mapi","users":[{"dn":"/o=Acme/ou=Site/cn=Recipients/cn=jdoe","name":"Jane",
            "server":"EXCH1","mailbox":"jdoe"}],"mailboxes":[{"name":"jdoe"}]})");
  ASSERT_EQ(qvstore("load " + path("fixture.json") + " " + path("mapi")).status, 0);
  write("old.json", "an earlier dump, left readable by everyone");
  fs::permissions(folder() / "old.json", fs::perms::all);
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  for (const char* name : {"new.json", "old.json"}) {
    ToolRun dump = qvstore("dump " + path("mapi") + " " + path(name));
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(fs::status(folder() / name).permissions(), ownerOnly) << name;
    EXPECT_NE(fs::file_size(folder() / name), 0u);
  }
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
  write("directory.json", R"({"kind":"mapi","users":[{"dn":"/o=x/cn=a","name":"A","mailbox":"a"}]})");
  ASSERT_EQ(qvstore("load " + path("directory.json") + " " + path("mapifull")).status, 0);
  write("broken.json", "{\n  \"servers\": [\"CN=Mail1/O=Acme\"\n  \"databases\": []\n}\n");
  write("truncated.json", R"({"databases": [)");
  // A folder with files, none of them Notes or MAPI data: no store to dump, not an empty one.
  fs::create_directories(folder() / "other");
  write("other/passwd", "root:x:0:0\n");
  const std::string missing = (folder() / "missing.json").string();
  struct Case {
    std::string arguments;
    int status;  // 2: a wrong command line; 1: a failure
    std::string error;
  };
  const Case cases[] = {
      {"load " + path("fixture.json") + " " + path("full"), 1, "folder not empty"},
      {"load " + path("wrong.json") + " " + path("new"), 1,
       "databases[0].title: expected a text, found number"},
      {"load " + path("wraps.json") + " " + path("new"), 1,
       "wraps.json: databases[0].notes[0].items[0].value: bad time \"2024-02-30\": month 2 of 2024 has no "
       "day 30"},
      {"load " + path("mapi.json") + " " + path("new"), 1,
       "mapi.json: mailboxes[0].folders[0].messages[0].props.PR_MESSAGE_FLAGS: needs a whole number"},
      {"load " + path("missing.json") + " " + path("new"), 1,
       "qvstore: cannot read " + missing + ": No such file or directory\n"},
      // Not JSON: the place and what was expected there, never the parser's own message.
      {"load " + path("broken.json") + " " + path("new"), 1,
       "broken.json:3:13: not valid JSON: unexpected string literal; expected ']'\n"},
      {"load " + path("truncated.json") + " " + path("new"), 1,
       "truncated.json:1:16: not valid JSON: unexpected end of input; expected '[', '{', or a literal\n"},
      {"changes " + path("broken.json") + " " + path("full"), 1, "broken.json:3:13: not valid JSON"},
      {"dump " + path("nowhere"), 1, "no such folder"},
      {"dump " + path("fixture.json"), 1, "not a folder"},
      {"dump " + path("other"), 1, (folder() / "other").string() + ": not a data folder"},
      {"changes " + path("fixture.json") + " " + path("other"), 1, "not a data folder"},
      {"--frobnicate", 2, "unknown option --frobnicate"},
      {"dump --exit-code " + path("full"), 2, "unknown option --exit-code"},
      {"unload x", 2, "unknown command unload"},
      {"load " + path("fixture.json"), 2, "load needs a fixture file and a data folder"},
      {"changes " + path("fixture.json"), 2, "changes needs an earlier dump and a data folder"},
      {"changes " + path("missing.json") + " " + path("full"), 1, "cannot read"},
      // A dump compares only with a folder of its own kind, never as if everything were new.
      {"changes " + path("directory.json") + " " + path("full"), 1,
       "directory.json is a dump of a MAPI data folder, and " + (folder() / "full").string() +
           " is a Notes data folder"},
      {"changes " + path("fixture.json") + " " + path("mapifull"), 1,
       "fixture.json is a dump of a Notes data folder, and " + (folder() / "mapifull").string() +
           " is a MAPI data folder"},
      {"", 2, "usage: qvstore load"},
  };
  for (const Case& c : cases) {
    ToolRun run = qvstore(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_TRUE(run.out.empty()) << c.arguments << ": " << run.out;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_EQ(run.err.find("json.exception"), std::string::npos) << c.arguments << ": " << run.err;
  }
  ToolRun help = qvstore("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* shown : {"usage: qvstore load", "--exit-code", "\"kind\": \"mapi\"", "--version"})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
  EXPECT_TRUE(help.err.empty());
  ToolRun version = qvstore("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "qvstore " + win::ProjectFileVersion().dottedText() + "\n");
}

// A refused load leaves the folder as it was: missing (with the folders above
// it that it would have made) or empty. Some mistakes show only once writing
// has begun; a key given twice would load with the first value dropped.
TEST_F(QvstoreCli, ARefusedLoadLeavesTheFolderAsItWas) {
  const fs::path registry = folder() / "registry";
  fs::create_directories(registry);
  const char* const outer = std::getenv("QV_REGISTRY_DIR");
  const std::string kept = outer != nullptr ? outer : "";
  ASSERT_EQ(::setenv("QV_REGISTRY_DIR", registry.c_str(), 1), 0);
  const std::string mapiUser = R"("users":[{"dn":"/o=x/cn=a","name":"A","mailbox":"a"}])";
  struct Case {
    const char* what;
    std::string fixture;
    std::string error;
  };
  const Case cases[] = {
      {"a key twice (Notes)",
       R"({"databases":[{"path":"a.nsf","notes":[{"items":[{"name":"Form","name":"Memo","type":"text",
           "value":"x"}]}]}]})",
       "fixture.json: duplicate key \"name\" at /databases/0/notes/0/items/0\n"},
      {"a key twice (MAPI)", R"({"kind":"mapi",)" + mapiUser + R"(,"kind":"mapi"})",
       "fixture.json: duplicate key \"kind\" at the top level\n"},
      {"a notes.ini variable with '=' in its name", R"({"servers":["Mail1"],"notesIni":{"A=B":"1"}})",
       "fixture.json: notesIni.A=B: a notes.ini variable holds no line break"},
      {"a server name no folder can have", R"({"notesIni":{"A":"1"},"servers":["Mail1",".."]})",
       "fixture.json: servers[1]: bad server name \"..\""},
      {"two databases at one path", R"({"databases":[{"path":"a.nsf"},{"path":"a.nsf"}]})",
       "fixture.json: databases[1] (a.nsf): "},
      {"an ID file's password record that is not one",
       R"({"databases":[{"path":"a.nsf"}],"idFiles":[{"path":"u.id","name":"CN=A",
           "passwordHash":{"salt":"zz","hash":"zz","iterations":1000}}]})",
       "fixture.json: idFiles[0].passwordHash: "},
      {"two mailboxes of one name",
       R"({"kind":"mapi",)" + mapiUser + R"(,"mailboxes":[{"name":"a"},{"name":"a"}]})",
       "fixture.json: mailboxes[1]: "},
      {"an unknown time zone",
       R"({"kind":"mapi",)" + mapiUser +
           R"(,"mailboxes":[{"name":"a"}],"windowsTimeZones":{"current":"Nowhere"}})",
       "fixture.json: windowsTimeZones.current: unknown time zone: Nowhere\n"},
  };
  for (const Case& c : cases) {
    write("fixture.json", c.fixture);
    fs::create_directories(folder() / "empty");
    for (const char* target : {"new/data", "empty"}) {
      ToolRun load = qvstore("load " + path("fixture.json") + " " + path(target));
      EXPECT_EQ(load.status, 1) << c.what << " into " << target;
      EXPECT_NE(load.err.find(c.error), std::string::npos) << c.what << ": " << load.err;
      EXPECT_EQ(load.err.find("could not all be removed"), std::string::npos) << c.what << ": " << load.err;
    }
    EXPECT_FALSE(fs::exists(folder() / "new")) << c.what;
    EXPECT_TRUE(fs::is_directory(folder() / "empty")) << c.what;
    EXPECT_TRUE(fs::is_empty(folder() / "empty")) << c.what;
    EXPECT_TRUE(fs::is_empty(registry)) << c.what;
  }
  if (outer != nullptr)
    ::setenv("QV_REGISTRY_DIR", kept.c_str(), 1);
  else
    ::unsetenv("QV_REGISTRY_DIR");
  // An earlier dump with a key twice would compare the value it happened to keep.
  write("fixture.json", R"({"servers":[]})");
  ASSERT_EQ(qvstore("load " + path("fixture.json") + " " + path("data")).status, 0);
  write("before.json", R"({"servers":[],"databases":[{"path":"a.nsf","title":"x","title":"y"}]})");
  ToolRun changes = qvstore("changes " + path("before.json") + " " + path("data"));
  EXPECT_EQ(changes.status, 1);
  EXPECT_NE(changes.err.find("before.json: duplicate key \"title\" at /databases/0"), std::string::npos)
      << changes.err;
}

// The folder a load writes into is the one the system opens, however it is
// named: one that holds files (hidden ones too) is refused with nothing in it
// touched, an empty one is left empty by a refused load, and a ".." after a
// folder that is not there leads nowhere, never to a folder worked out on paper.
TEST_F(QvstoreCli, ALoadTouchesNoFolderThatHoldsFilesHoweverItIsNamed) {
  write("late.json", kRefusedLate);
  write("good.json", R"({"notesIni":{"KeyFilename":"other.id"},"servers":[]})");
  const fs::path home = folder() / "home";  // the user's folders, and where qvstore runs
  fs::create_directories(home / "existing" / "sub");
  std::ofstream(home / "existing" / "precious.txt") << "precious";
  std::ofstream(home / "existing" / "sub" / "mine.txt") << "mine";
  std::ofstream(home / "existing" / "notes.ini") << "[Notes]\r\nKeyFilename=jane.id\r\n";
  fs::create_directories(home / "hidden");
  std::ofstream(home / "hidden" / ".profile") << "hidden";
  fs::create_directories(home / "empty");
  fs::create_directory_symlink("existing", home / "link");
  fs::create_directory_symlink("empty", home / "emptylink");
  const auto before = entries(home);
  const std::string leadsNowhere = "newdir is not there, so the \"..\" after it leads to no folder";
  struct Naming {
    const char* folder;
    const char* runIn;  // under home
    std::string error;
  };
  const Naming holdingFiles[] = {
      {"existing", "", "existing: folder not empty"}, {"existing/", "", "existing/: folder not empty"},
      {".", "existing", ".: folder not empty"},       {"link", "", "link: folder not empty"},
      {"newdir/../existing", "", leadsNowhere},       {"existing/sub/..", "", "folder not empty"},
      {"hidden", "", "hidden: folder not empty"},
  };
  for (const Naming& n : holdingFiles) {
    for (const char* fixture : {"late.json", "good.json"}) {
      ToolRun load = qvstore("load " + path(fixture) + " '" + n.folder + "'", home / n.runIn);
      EXPECT_EQ(load.status, 1) << fixture << " into " << n.folder;
      EXPECT_NE(load.err.find(n.error), std::string::npos) << n.folder << ": " << load.err;
      EXPECT_EQ(entries(home), before) << fixture << " into " << n.folder;
    }
  }
  const Naming empty[] = {
      {"empty", "", ""},
      {"empty/", "", ""},
      {".", "empty", ""},
      {"emptylink", "", ""},
      {"emptylink/new/data", "", ""},
      {"newdir/../empty", "", leadsNowhere},
  };
  for (const Naming& n : empty) {
    ToolRun load = qvstore("load " + path("late.json") + " '" + n.folder + "'", home / n.runIn);
    EXPECT_EQ(load.status, 1) << n.folder;
    EXPECT_NE(load.err.find(n.error.empty() ? "idFiles[0].passwordHash: " : n.error), std::string::npos)
        << n.folder << ": " << load.err;
    EXPECT_EQ(load.err.find("could not all be removed"), std::string::npos) << n.folder << ": " << load.err;
    EXPECT_EQ(entries(home), before) << n.folder;
  }
  // A load through a link goes where the link leads.
  ToolRun linked = qvstore("load " + path("good.json") + " emptylink", home);
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(home / "emptylink"));
  EXPECT_TRUE(fs::is_regular_file(home / "empty" / "notes.ini"));
}

// A load into the folder qvstore runs in, however it is named from there
// or from the folder around it: the store is put in place, since the name
// is checked as it was resolved, never looked up again from the folder
// qvstore runs in, which the swap has emptied.
TEST_F(QvstoreCli, ALoadIntoTheFolderItRunsInIsPutInPlace) {
  write("fixture.json", R"({"notesIni":{"KeyFilename":"user.id"},"servers":["CN=Mail1/O=Acme"]})");
  ASSERT_EQ(qvstore("load " + path("fixture.json") + " " + path("usual")).status, 0);
  const std::string usual = qvstore("dump " + path("usual")).out;
  const fs::path target = folder() / "home" / "t";
  struct Naming {
    const char* folder;
    fs::path runIn;
  };
  const Naming namings[] = {
      {".", target}, {"./", target}, {"./.", target}, {"t/.", target.parent_path()}, {"../t", target},
  };
  for (const Naming& n : namings) {
    SCOPED_TRACE(n.folder);
    fs::remove_all(target);
    fs::create_directories(target);
    ToolRun load = qvstore("load " + path("fixture.json") + " '" + n.folder + "'", n.runIn);
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.err, "");
    EXPECT_EQ(qvstore("dump '" + target.string() + "'").out, usual);
    for (const fs::path& where : {target, target.parent_path()})
      for (const auto& entry : fs::directory_iterator(where))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".qvstore-load-")) << entry.path();
  }
}

// A load run in the background that stops itself at a named step
// (pause_at_step.h), "journal after 1" say: as it has begun writing its
// store, whatever the speed of the machine. The test changes the folder
// beside it meanwhile, then lets it go on, or ends it.
class BackgroundLoad {
 public:
  BackgroundLoad(const fs::path& fixture, const fs::path& target, const fs::path& folder,
                 const std::string& step)
      : _errPath(folder / "background-stderr.txt") {
    const std::string program = qvstoreProgram();
    _pid = ::fork();
    if (_pid == 0) {
      const int err = ::open(_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
      qvstore_test::pauseChildAt(step);
      ::execl(program.c_str(), "qvstore", "load", fixture.c_str(), target.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~BackgroundLoad() {
    if (_pid > 0 && !_ended) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
  }
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;

  // Stopped at the step it was given: false when it ended first.
  bool stoppedAtItsStep() {
    int status = 0;
    _ended = ::waitpid(_pid, &status, WUNTRACED) != _pid || !WIFSTOPPED(status);
    return !_ended;
  }
  // Let go on to its end: its exit status, or -1.
  int finish() {
    int status = 0;
    ::kill(_pid, SIGCONT);
    const bool waited = ::waitpid(_pid, &status, 0) == _pid;
    _ended = true;
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  [[nodiscard]] std::string err() const {
    std::ifstream in(_errPath);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  fs::path _errPath;
  pid_t _pid = -1;
  bool _ended = false;
};

// An Exchange data folder of two mailboxes.
const char* const kMapiTwoMailboxes =
    R"({"kind":"mapi","users":[{"dn":"/o=Acme/cn=jdoe","name":"Jane","server":"EXCH1","mailbox":"jdoe"}],
        "profiles":[{"name":"Jane","default":true,"user":"/o=Acme/cn=jdoe","server":"EXCH1"}],
        "mailboxes":[{"name":"big"},{"name":"jdoe"}]})";

// The environment variables named, as they were, put back at the end.
class KeptEnvironment {
 public:
  explicit KeptEnvironment(std::vector<std::string> names) : _names(std::move(names)) {
    for (const std::string& name : _names) {
      const char* value = std::getenv(name.c_str());
      _values.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~KeptEnvironment() {
    for (std::size_t i = 0; i < _names.size(); ++i) {
      if (_values[i])
        ::setenv(_names[i].c_str(), _values[i]->c_str(), 1);
      else
        ::unsetenv(_names[i].c_str());
    }
  }
  KeptEnvironment(const KeptEnvironment&) = delete;
  KeptEnvironment& operator=(const KeptEnvironment&) = delete;

 private:
  std::vector<std::string> _names;
  std::vector<std::optional<std::string>> _values;
};

// An Exchange fixture's Windows time zones go into the registry the program
// reads: the one QV_REGISTRY_DIR names, else the program's default folder
// ($XDG_CONFIG_HOME/quorvel, else ~/.config/quorvel), so that a load and a
// run of the program agree without the variable. A registry that cannot
// take them refuses the load before its mailbox is in place, and says so.
TEST_F(QvstoreCli, AnExchangeLoadWritesItsTimeZonesIntoTheRegistryTheProgramReads) {
  nlohmann::json fixture = nlohmann::json::parse(kMapiTwoMailboxes);
  fixture["windowsTimeZones"] = {{"current", "Tokyo Standard Time"}};
  write("fixture.json", fixture.dump());
  write("not-a-folder", "a file where the registry's folder should be");
  const KeptEnvironment kept({"QV_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"});
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (folder() / "home").c_str(), 1);
  struct Case {
    const char* what;
    std::string registryDir;  // QV_REGISTRY_DIR; empty: not set
    std::string configHome;   // XDG_CONFIG_HOME; empty: not set
    fs::path registry;        // where the keys go
    int status;
  };
  const Case cases[] = {
      {"QV_REGISTRY_DIR", (folder() / "registry").string(), "", folder() / "registry", 0},
      {"XDG_CONFIG_HOME", "", (folder() / "config").string(), folder() / "config" / "quorvel", 0},
      {"the home folder", "", "", folder() / "home" / ".config" / "quorvel", 0},
      {"a file in the registry's place", (folder() / "not-a-folder").string(), "", folder() / "not-a-folder",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] :
         {std::pair{"QV_REGISTRY_DIR", c.registryDir}, std::pair{"XDG_CONFIG_HOME", c.configHome}}) {
      if (value.empty())
        ::unsetenv(name);
      else
        ::setenv(name, value.c_str(), 1);
    }
    fs::remove_all(folder() / "data");
    ToolRun load = qvstore("load " + path("fixture.json") + " " + path("data"));
    EXPECT_EQ(load.status, c.status) << load.err;
    if (c.status == 0) {
      EXPECT_EQ(load.err, "");
      EXPECT_TRUE(fs::is_regular_file(folder() / "data" / "mailboxes" / "jdoe.db"));
      std::ifstream hive(c.registry / "HKLM.reg");
      const std::string keys{std::istreambuf_iterator<char>(hive), {}};
      EXPECT_NE(keys.find("Tokyo Standard Time"), std::string::npos) << keys;
    } else {
      // Nothing is in place, and it says so, naming the registry; the next
      // load into the folder runs as the first would have.
      EXPECT_NE(
          load.err.find(R"(qvstore: cannot create SOFTWARE\Microsoft\Windows NT\CurrentVersion\Time Zones\)"),
          std::string::npos)
          << load.err;
      EXPECT_NE(load.err.find("(the Windows time-zone keys: " + (folder() / "data").string() +
                              " is left as it was; the registry in " + c.registry.string() +
                              " may hold some of the keys, which the next load writes again)"),
                std::string::npos)
          << load.err;
      EXPECT_FALSE(fs::exists(folder() / "data"));
      ::setenv("QV_REGISTRY_DIR", (folder() / "registry").c_str(), 1);
      const ToolRun next = qvstore("load " + path("fixture.json") + " " + path("data"));
      EXPECT_EQ(next.status, 0) << next.err;
    }
  }
}

// A refused load removes what it made and nothing else: what another program
// put into the folder while the load ran stays, with the folders holding it.
TEST_F(QvstoreCli, ARefusedLoadRemovesOnlyWhatItMade) {
  write("fixture.json", kRefusedLate);
  const fs::path target = folder() / "new" / "data";
  BackgroundLoad load(folder() / "fixture.json", target, folder(), "journal after 1");
  ASSERT_TRUE(load.stoppedAtItsStep()) << "the load ended before its step";
  std::ofstream(folder() / "new" / "theirs.txt") << "theirs";
  std::ofstream(target / "theirs.txt") << "theirs";
  fs::create_directories(target / "local");
  std::ofstream(target / "local" / "theirs.nsf") << "theirs";
  EXPECT_EQ(load.finish(), 1);
  const std::string err = load.err();
  EXPECT_NE(err.find("idFiles[0].passwordHash: "), std::string::npos) << err;
  EXPECT_EQ(err.find("could not all be removed"), std::string::npos) << err;
  const std::map<std::string, std::string> theirs = {{"theirs.txt", "theirs"},
                                                     {"data", "folder"},
                                                     {"data/theirs.txt", "theirs"},
                                                     {"data/local", "folder"},
                                                     {"data/local/theirs.nsf", "theirs"}};
  EXPECT_EQ(entries(folder() / "new"), theirs);
}

// A load killed half-way leaves no half-made data folder, which would pass
// for a whole one: its private folder is beside the folder, which a dump
// does not take for data, and the next load into the folder removes it.
TEST_F(QvstoreCli, ALoadKilledHalfWayLeavesNoHalfMadeDataFolder) {
  write("fixture.json", kMapiTwoMailboxes);
  const fs::path target = folder() / "data";
  fs::create_directories(target);
  {
    BackgroundLoad load(folder() / "fixture.json", target, folder(), "journal after 2");
    ASSERT_TRUE(load.stoppedAtItsStep()) << "the load ended before its step";
  }  // killed
  ToolRun dump = qvstore("dump " + path("data"));
  EXPECT_EQ(dump.status, 1);
  EXPECT_NE(dump.err.find(": not a data folder"), std::string::npos) << dump.err;
  ToolRun again = qvstore("load " + path("fixture.json") + " " + path("data"));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(fs::is_regular_file(target / "mailboxes" / "jdoe.db"));
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".qvstore-load-")) << entry.path();
}

// A load that is in place leaves nothing of its own in the data folder: the
// folder emptied of what it loaded takes a new load. A user's own file or
// folder named as a load's private folder is theirs, not one a load left.
TEST_F(QvstoreCli, ALoadLeavesOnlyItsDataAndAUsersLookAlikeIsNotTakenForALeftover) {
  write("notes.json", R"({"notesIni":{"KeyFilename":"user.id"},"servers":[]})");
  write("mapi.json", kMapiTwoMailboxes);
  // Beside the folder, a user's own folder of a load's naming, with a file of
  // the marker's name: theirs, which no load removes.
  fs::create_directories(folder() / ".qvstore-load-mine");
  write(".qvstore-load-mine/qvstore-load", "mine");
  for (const char* fixture : {"notes.json", "mapi.json"}) {
    SCOPED_TRACE(fixture);
    const fs::path target = folder() / "data";
    fs::remove_all(target);
    for (int load = 0; load < 2; ++load) {
      ToolRun run = qvstore("load " + path(fixture) + " " + path("data"));
      ASSERT_EQ(run.status, 0) << "load " << load + 1 << ": " << run.err;
      EXPECT_EQ(run.err.find("could not be removed"), std::string::npos) << run.err;
      for (const auto& entry : fs::directory_iterator(target))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".qvstore-load-")) << entry.path();
      // As "rm -rf data/*" empties it: hidden names stay.
      for (const auto& entry : fs::directory_iterator(target))
        if (!entry.path().filename().string().starts_with(".")) fs::remove_all(entry.path());
    }
  }
  EXPECT_EQ(entries(folder() / ".qvstore-load-mine"),
            (std::map<std::string, std::string>{{"qvstore-load", "mine"}}));
  fs::remove_all(folder() / ".qvstore-load-mine");
  struct LookAlike {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const LookAlike lookAlikes[] = {
      {"a file", [](const fs::path& at) { std::ofstream(at) << "mine"; }},
      {"an empty folder", [](const fs::path& at) { fs::create_directories(at); }},
      {"a folder with a file of the marker's name",
       [](const fs::path& at) {
         fs::create_directories(at);
         std::ofstream(at / "qvstore-load") << "mine";
       }},
      {"a link to a load's folder left elsewhere",
       [this](const fs::path& at) {
         // A real leftover, but not in this folder.
         fs::create_directories(folder() / "elsewhere");
         {
           BackgroundLoad load(folder() / "mapi-elsewhere.json", folder() / "elsewhere", folder(),
                               "journal after 1");
           ASSERT_TRUE(load.stoppedAtItsStep());
         }
         for (const auto& entry : fs::directory_iterator(folder()))
           if (entry.path().filename().string().starts_with(".qvstore-load-"))
             fs::create_directory_symlink(entry.path(), at);
       }},
  };
  write("mapi-elsewhere.json", kMapiTwoMailboxes);
  for (const LookAlike& l : lookAlikes) {
    const fs::path target = folder() / "mine";
    fs::remove_all(target);
    fs::create_directories(target);
    l.make(target / ".qvstore-load-x");
    const auto before = entries(target);
    ToolRun run = qvstore("load " + path("notes.json") + " " + path("mine"));
    EXPECT_EQ(run.status, 1) << l.what;
    EXPECT_NE(run.err.find("mine: folder not empty (load needs a new or empty folder)\n"), std::string::npos)
        << l.what << ": " << run.err;
    EXPECT_EQ(run.err.find("stopped"), std::string::npos) << l.what << ": " << run.err;
    EXPECT_EQ(entries(target), before) << l.what;
  }
}

// Beside its folder a load removes only the user's own leftovers: another
// user's folder of a load's naming stays, empty or marked for this very
// folder (that user's load may run, or be theirs to finish); the user's own
// go, but for one that holds a file of the user's and no marker.
TEST_F(QvstoreCli, ALoadRemovesOnlyTheUsersOwnLeftoversBesideItsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  constexpr uid_t kOther = 65534;
  write("notes.json", R"({"notesIni":{"KeyFilename":"user.id"},"servers":[]})");
  const std::string marker = "A folder of a qvstore load, which moves what it wrote from here.\nfor: data\n";
  const struct {
    const char* name;
    bool theirs;
    bool marked;
    bool holdsAFile;
    bool stays;
  } beside[] = {
      {".qvstore-load-theirs-empty", true, false, false, true},
      {".qvstore-load-theirs-marked", true, true, false, true},
      {".qvstore-load-mine-empty", false, false, false, false},
      {".qvstore-load-mine-marked", false, true, false, false},
      {".qvstore-load-mine-holding-a-file", false, false, true, true},
  };
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const auto& b : beside) {
    const fs::path at = folder() / b.name;
    fs::create_directory(at);
    if (b.marked) std::ofstream(at / "qvstore-load") << marker;
    if (b.holdsAFile) std::ofstream(at / "notes.txt") << "mine";
    if (b.theirs) {
      for (const auto& entry : fs::directory_iterator(at))
        ASSERT_EQ(::chown(entry.path().c_str(), kOther, kOther), 0);
      ASSERT_EQ(::chown(at.c_str(), kOther, kOther), 0);
    }
    before[b.name] = entries(at);
  }
  ToolRun run = qvstore("load " + path("notes.json") + " " + path("data"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("could not be removed"), std::string::npos) << run.err;
  for (const auto& b : beside) {
    const fs::path at = folder() / b.name;
    EXPECT_EQ(fs::exists(at), b.stays) << b.name;
    if (b.stays && fs::exists(at)) {
      EXPECT_EQ(entries(at), before[b.name]) << b.name;
    }
  }
}

// Two loads into one empty folder at once: the one that finds the other's
// files on its way is refused, and they stay; its own files go. Here the
// other load's mailbox appears while this one writes its first store.
TEST_F(QvstoreCli, ALoadThatMeetsAnotherLoadsFilesIsRefusedAndLeavesThem) {
  write("fixture.json", kMapiTwoMailboxes);
  const fs::path target = folder() / "data";
  fs::create_directories(target);
  BackgroundLoad load(folder() / "fixture.json", target, folder(), "journal after 1");
  ASSERT_TRUE(load.stoppedAtItsStep()) << "the load ended before its step";
  fs::create_directories(target / "mailboxes");
  std::ofstream(target / "mailboxes" / "jdoe.db") << "the other load's mailbox";
  EXPECT_EQ(load.finish(), 1);
  const std::string err = load.err();
  EXPECT_NE(err.find(target.string() + "/mailboxes appeared while the load ran (another program made it)"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("could not all be removed"), std::string::npos) << err;
  const std::map<std::string, std::string> theirs = {{"mailboxes", "folder"},
                                                     {"mailboxes/jdoe.db", "the other load's mailbox"}};
  EXPECT_EQ(entries(target), theirs);
}

// A dump that cannot be written whole (a full disk) leaves the earlier dump
// it would replace as it was, with its permissions, and nothing beside it;
// through a link, the link stays and the file it leads to is the one kept,
// then replaced. A pipe holds no earlier dump: written into, never replaced.
TEST_F(QvstoreCli, ADumpReplacesAFileOnlyWhenWholeAndWritesIntoAPipe) {
  // Longer than the file-size limit below, which the error line is not.
  const std::string body(std::size_t{256} * 1024, 'x');
  write("fixture.json", R"({"notesIni":{"KeyFilename":"user.id"},"databases":[{"path":"names.nsf","notes":[
            {"items":[{"name":"Body","type":"text","value":")" +
                            body + R"("}]}]}]})");
  ASSERT_EQ(qvstore("load " + path("fixture.json") + " " + path("data")).status, 0);
  fs::create_directory(folder() / "dumps");
  std::ofstream(folder() / "dumps" / "old.json") << "the earlier dump";
  fs::permissions(folder() / "dumps" / "old.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("old.json", folder() / "dumps" / "link.json");
  for (const char* name : {"old.json", "link.json"}) {
    SCOPED_TRACE(name);
    const fs::path output = folder() / "dumps" / name;
    const auto before = entries(folder() / "dumps");
    const fs::perms mode = fs::status(output).permissions();
    ToolRun failed;
    {
      const win::testing::FileSizeLimit full(rlim_t{128} * 1024);
      failed = qvstore("dump " + path("data") + " '" + output.string() + "'");
    }
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "qvstore: cannot write " + output.string() + ": File too large\n");
    EXPECT_EQ(entries(folder() / "dumps"), before);
    EXPECT_EQ(fs::status(output).permissions(), mode);
  }
  ToolRun dumped = qvstore("dump " + path("data") + " " + path("dumps/link.json"));
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_TRUE(fs::is_symlink(folder() / "dumps" / "link.json"));
  EXPECT_GT(fs::file_size(folder() / "dumps" / "old.json"), body.size());

  // Small enough for the pipe's buffer: read once the dump has ended.
  write("small.json", R"({"notesIni":{"KeyFilename":"user.id"},"servers":[]})");
  ASSERT_EQ(qvstore("load " + path("small.json") + " " + path("small")).status, 0);
  const fs::path pipe = folder() / "dumps" / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ToolRun piped = qvstore("dump " + path("small") + " " + path("dumps/pipe"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(fs::is_fifo(pipe));
  std::string read(4096, '\0');
  const ssize_t got = ::read(reader, read.data(), read.size());
  ::close(reader);
  EXPECT_EQ(read.substr(0, got > 0 ? static_cast<std::size_t>(got) : 0),
            qvstore("dump " + path("small")).out);
}

// A load into a folder another load is writing into (a new folder or an
// empty one) says that the other runs, never that it was stopped, which
// would have the user remove a running load's folder; the running load then
// ends as if alone.
TEST_F(QvstoreCli, ALoadBesideARunningLoadSaysThatItRuns) {
  write("fixture.json", kMapiTwoMailboxes);
  for (const bool there : {false, true}) {
    SCOPED_TRACE(there ? "an empty folder" : "a new folder");
    const fs::path target = folder() / "data";
    fs::remove_all(target);
    if (there) fs::create_directory(target);
    BackgroundLoad first(folder() / "fixture.json", target, folder(), "journal after 1");
    ASSERT_TRUE(first.stoppedAtItsStep()) << "the load ended before its step";
    ToolRun second = qvstore("load " + path("fixture.json") + " " + path("data"));
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find(target.string() + ": another qvstore load is writing into it now (" +
                              folder().string() + "/.qvstore-load-"),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("); wait for it to finish\n"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("stopped"), std::string::npos) << second.err;
    EXPECT_EQ(first.finish(), 0) << first.err();
    EXPECT_TRUE(fs::is_regular_file(target / "mailboxes" / "jdoe.db"));
    for (const fs::path& where : {target, folder()})
      for (const auto& entry : fs::directory_iterator(where))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".qvstore-load-")) << entry.path();
  }
}

// The folder checked, then swapped for a link to another folder while the
// load runs: nothing is written through the link, and the load is refused,
// since the name no longer leads to what it loaded. Both folders stay as
// they were.
TEST_F(QvstoreCli, ALoadWritesNothingThroughALinkPutInPlaceOfItsFolder) {
  nlohmann::json good = nlohmann::json::parse(kRefusedLate);
  good["idFiles"][0].erase("passwordHash");
  good["servers"] = {"CN=Mail1/O=Acme"};
  const std::string moved = ": the folder was moved or replaced while the load ran";
  struct Case {
    const char* what;
    std::string fixture;
    std::string error;
  };
  const Case cases[] = {
      {"Notes", good.dump(), moved},
      {"Notes, refused late", kRefusedLate, "idFiles[0].passwordHash: "},
      {"Exchange", kMapiTwoMailboxes, moved},
  };
  for (const Case& c : cases) {
    write("fixture.json", c.fixture);
    const fs::path target = folder() / "data";
    const fs::path other = folder() / "other";
    for (const fs::path& path : {target, other, folder() / "checked"}) fs::remove_all(path);
    fs::create_directories(target);
    fs::create_directories(other / "local");
    std::ofstream(other / "notes.ini") << "[Notes]\r\nKeyFilename=jane.id\r\n";
    std::ofstream(other / "user.id") << "Jane's";
    std::ofstream(other / "directory.db") << "the other folder's";
    const auto before = entries(other);
    // Stopped as it makes its first store file, whose journal SQLite opens
    // by the file's name: a load writing inside its folder would write
    // through the link from then on.
    BackgroundLoad load(folder() / "fixture.json", target, folder(), "journal after 1");
    ASSERT_TRUE(load.stoppedAtItsStep()) << c.what << ": the load ended before it could be stopped";
    fs::rename(target, folder() / "checked");
    fs::create_directory_symlink("other", target);
    EXPECT_EQ(load.finish(), 1) << c.what;
    const std::string err = load.err();
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(err.find("could not all be removed"), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(entries(other), before) << c.what;
    EXPECT_TRUE(fs::is_empty(folder() / "checked")) << c.what;
    EXPECT_TRUE(fs::is_symlink(target)) << c.what;
  }
}

// qvstore load run where no /proc is mounted (a mount namespace of its own,
// with an empty file system over /proc), as in a container without one: its
// exit status; 125 when this system cannot make such a namespace (it needs
// root).
int loadWithoutProc(const fs::path& fixture, const fs::path& target) {
  const std::string program = qvstoreProgram();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      ::_exit(125);
    ::execl(program.c_str(), "qvstore", "load", fixture.c_str(), target.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without /proc the load cannot name its private folder through the folder
// it holds open, so it names it by its path: beside the folder, where it
// made it, never inside the folder.
TEST_F(QvstoreCli, ALoadWhereNoProcIsMountedWritesIntoItsOwnFolderBesideTheTarget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime reads /proc";
#endif
  write("notes.json", R"({"notesIni":{"KeyFilename":"user.id"},"servers":["CN=Mail1/O=Acme"]})");
  write("mapi.json", kMapiTwoMailboxes);
  for (const char* fixture : {"notes.json", "mapi.json"}) {
    const fs::path target = folder() / (std::string(fixture) + "-data");
    const int status = loadWithoutProc(folder() / fixture, target);
    if (status == 125) GTEST_SKIP() << "needs root, to mount a file system over /proc";
    EXPECT_EQ(status, 0) << fixture;
    const fs::path usual = folder() / (std::string(fixture) + "-usual");
    ASSERT_EQ(qvstore("load " + path(fixture) + " '" + usual.string() + "'").status, 0);
    const ToolRun dump = qvstore("dump '" + target.string() + "'");
    EXPECT_EQ(dump.status, 0) << fixture << ": " << dump.err;
    EXPECT_EQ(dump.out, qvstore("dump '" + usual.string() + "'").out) << fixture;
    for (const fs::path& where : {target, folder()})
      for (const auto& entry : fs::directory_iterator(where))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".qvstore-load-")) << entry.path();
  }
}

// Whatever the umask, what a load makes is its owner's alone: each folder
// 0700 (the target and the folders on the way to it included), each file
// 0600.
TEST_F(QvstoreCli, WhatALoadMakesIsItsOwnersAlone) {
  write("notes.json",
        R"({"notesIni":{"KeyFilename":"ids\\user.id"},"servers":["CN=Mail1/O=Acme"],
            "idFiles":[{"path":"ids/user.id","name":"CN=Jane/O=Acme","password":"jane"}],
            "databases":[{"path":"mail\\jdoe.nsf"},{"server":"CN=Mail1/O=Acme","path":"names.nsf"}]})");
  write("mapi.json", kMapiTwoMailboxes);
  const mode_t umask = ::umask(0);
  const ToolRun notes = qvstore("load " + path("notes.json") + " " + path("new/notes"));
  const ToolRun mapi = qvstore("load " + path("mapi.json") + " " + path("other/mapi"));
  ::umask(umask);
  ASSERT_EQ(notes.status, 0) << notes.err;
  ASSERT_EQ(mapi.status, 0) << mapi.err;
  for (const char* top : {"new", "other"}) {
    std::map<std::string, std::string> modes;
    std::map<std::string, std::string> expected;
    auto add = [&](const fs::path& path) {
      const fs::file_status status = fs::symlink_status(path);
      const std::string name = fs::relative(path, folder()).generic_string();
      const bool isFolder = fs::is_directory(status);
      char text[8];
      (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.permissions()));
      modes[name] = text;
      expected[name] = isFolder ? "0700" : "0600";
    };
    add(folder() / top);
    for (const auto& entry : fs::recursive_directory_iterator(folder() / top)) add(entry.path());
    EXPECT_GE(modes.size(), std::size_t{5}) << top;
    EXPECT_EQ(modes, expected) << top;
  }
}

// Two files of one fixture at one path: refused, naming both, before anything
// is written; else the second replaces the first without a word (Jane's ID
// file, the mail file, notes.ini, a server's name file).
TEST_F(QvstoreCli, TwoFilesOfAFixtureAtOnePathAreRefusedBeforeAnythingIsWritten) {
  const auto fixture = [](const std::string& secondId) {
    return R"({"notesIni":{"KeyFilename":"user.id","MailFile":"mail\\jdoe.nsf"},"servers":["CN=Mail1/O=Acme"],
        "databases":[{"path":"mail\\JDoe.nsf"},{"server":"CN=Mail1/O=Acme","path":"names.nsf"}],
        "idFiles":[{"path":"user.id","name":"CN=Jane/O=Acme","password":"jane"},
                   {"path":")" +
           secondId + R"(","name":"CN=Other/O=Acme","password":"other"}]})";
  };
  struct Case {
    std::string fixture;
    std::string error;
  };
  const Case cases[] = {
      {fixture("user.id"), R"(idFiles[1].path: "user.id" is also the path of idFiles[0])"},
      {fixture("./user.id"), R"(idFiles[1].path: "user.id" is also the path of idFiles[0])"},
      {fixture("ids/../User.ID"), R"(idFiles[1].path: "User.ID" is also the path of idFiles[0])"},
      {fixture("notes.ini"), R"(idFiles[1].path: "notes.ini" is also the path of notes.ini (notesIni))"},
      {fixture("local/mail/jdoe.nsf"),
       R"(idFiles[1].path: "local/mail/jdoe.nsf" is also the path of databases[0] (mail\JDoe.nsf))"},
      {fixture("servers/mail1_acme/.server"),
       R"(idFiles[1].path: "servers/mail1_acme/.server" is also the path of the name file of servers[0])"},
      {fixture("servers/mail1_acme/names.nsf-wal"),
       R"(idFiles[1].path: "servers/mail1_acme/names.nsf-wal" is also the path of databases[1] )"
       R"((CN=Mail1/O=Acme!!names.nsf))"},
      {R"({"databases":[{"path":"a.nsf"},{"path":"A.NSF"}]})",
       R"(databases[1] (A.NSF): "local/a.nsf" is also the path of databases[0] (a.nsf))"},
      {R"({"servers":["CN=Mail1/O=Acme","Mail1/Acme"]})",
       R"(servers[1]: "servers/mail1_acme/.server" is also the path of the name file of servers[0])"},
  };
  for (const Case& c : cases) {
    write("fixture.json", c.fixture);
    ToolRun load = qvstore("load " + path("fixture.json") + " " + path("data"));
    EXPECT_EQ(load.status, 1) << c.error;
    EXPECT_NE(load.err.find("fixture.json: " + c.error + "\n"), std::string::npos) << c.error << "\n"
                                                                                   << load.err;
    EXPECT_FALSE(fs::exists(folder() / "data")) << c.error;
  }
}

// An error of dump names the file and what is wrong with it, never its
// content: a server's name file that another file was written over may hold
// an ID file's password record.
TEST_F(QvstoreCli, ADumpErrorNeverQuotesWhatAFileHolds) {
  write("fixture.json", R"({"servers":["CN=Mail1/O=Acme"],
      "databases":[{"server":"CN=Mail1/O=Acme","path":"mail\\jdoe.nsf"}]})");
  write("id.json", R"({"idFiles":[{"path":"jane.id","name":"CN=Jane/O=Acme","password":"jane"}]})");
  ASSERT_EQ(qvstore("load " + path("fixture.json") + " " + path("data")).status, 0);
  ASSERT_EQ(qvstore("load " + path("id.json") + " " + path("ids")).status, 0);
  fs::copy_file(folder() / "ids" / "jane.id", folder() / "data" / "servers" / "mail1_acme" / ".server",
                fs::copy_options::overwrite_existing);
  std::ifstream idFile(folder() / "ids" / "jane.id");
  const auto record = nlohmann::json::parse(idFile)["password"];
  for (const std::string& command :
       {"dump " + path("data"), "changes " + path("fixture.json") + " " + path("data")}) {
    ToolRun run = qvstore(command);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_NE(run.err.find("servers/mail1_acme/.server: not the name of the server of its folder ("),
              std::string::npos)
        << run.err;
    for (const std::string& secret :
         {record["salt"].get<std::string>(), record["hash"].get<std::string>(), std::string("password")})
      EXPECT_EQ(run.err.find(secret), std::string::npos) << command << ": " << run.err;
  }
}

TEST_F(QvstoreCli, ChangesTellInWordsWhatDiffersFromAnEarlierDumpAndNeverShowAKey) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  write(
      "fixture.json",
      R"({"servers":["CN=Mail1/O=Acme"],"databases":[{"server":"CN=Mail1/O=Acme","path":"QVH\\QuorvelProfiles.nsf",
      "title":"Handheld Profiles","notes":[
        {"items":[{"name":"Form","type":"text","value":"Account"},
                  {"name":"Username","type":"text","value":"CN=Jane/O=Acme"},
                  {"name":"PIN","type":"text","value":"2100ABCD"},
                  {"name":"DeviceAddress","type":"number","value":553692109},
                  {"name":"Signature","type":"text","value":"Jane\nSales"},
                  {"name":"KVNCurrentEncryptionKeyText","type":"text","value":")" +
          key + R"("}]},
        {"items":[{"name":"Form","type":"text","value":"Memo"},{"name":"Subject","type":"text","value":"Hi"}]}]}]})");
  ASSERT_EQ(qvstore("load " + path("fixture.json") + " " + path("data")).status, 0);
  ASSERT_EQ(qvstore("dump " + path("data") + " " + path("same.json")).status, 0);
  ToolRun same = qvstore("changes --exit-code " + path("same.json") + " " + path("data"));
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "Nothing changed.\n");

  // The earlier state, made by hand: another PIN and key, no memo yet, a note since removed.
  std::ifstream earlier(folder() / "same.json");
  nlohmann::json before = nlohmann::json::parse(earlier);
  auto& notes = before["databases"][0]["notes"];
  for (auto& item : notes[0]["items"]) {
    if (item["name"] == "PIN") item["value"] = "00000001";
    if (item["name"] == "DeviceAddress") item["value"] = 1;
    if (item["name"] == "KVNCurrentEncryptionKeyText") item["value"] = "ffffffffffffffffffffffffffffffff";
  }
  nlohmann::json gone = notes[1];
  gone["unid"] = "00000000000000000000000000000001";
  gone["items"][1]["value"] = "Old news";
  notes[1] = gone;
  write("before.json", before.dump());

  ToolRun changes = qvstore("changes " + path("before.json") + " " + path("data"));
  EXPECT_EQ(changes.status, 0) << changes.err;
  // --exit-code: the same report, and a status that says something changed.
  ToolRun flagged = qvstore("changes --exit-code " + path("before.json") + " " + path("data"));
  EXPECT_EQ(flagged.status, 1) << flagged.err;
  EXPECT_EQ(flagged.out, changes.out);
  EXPECT_TRUE(flagged.err.empty()) << flagged.err;
  const std::vector<std::string> expected = {
      "Handheld Profiles (qvh\\quorvelprofiles.nsf on CN=Mail1/O=Acme)\n",
      "  the Account document of CN=Jane/O=Acme:\n",
      "    device PIN (PIN): now \"2100ABCD\" (was \"00000001\")\n",
      "    device address (the PIN as a number) (DeviceAddress): now 2100ABCD (was 00000001)\n",
      "(KVNCurrentEncryptionKeyText): now set (32 characters; keys are never shown) (replaced)\n",
      "  new: a Memo document \"Hi\"\n",
      "  removed: a Memo document \"Old news\"\n",
  };
  for (const std::string& line : expected)
    EXPECT_NE(changes.out.find(line), std::string::npos) << line << "in:\n" << changes.out;
  EXPECT_EQ(changes.out.find("Signature"), std::string::npos) << changes.out;
  EXPECT_EQ(changes.out.find(key), std::string::npos) << changes.out;
  EXPECT_EQ(changes.out.find("ffffffff"), std::string::npos) << changes.out;
}

// Every key a store holds, pending, previous and AES ones too, is told only as
// set with its length, whether it is new, replaced or removed, however an
// earlier dump spells its name or value.
TEST_F(QvstoreCli, ChangesNeverShowAnyKeysText) {
  const auto key = [](char digit) { return std::string(32, digit); };
  // Notes: the Account document's key items; item names are case-insensitive.
  const char* const notesKeys[] = {
      "KVNPendingEncryptionKeyText",    "KVNPreviousEncryptionKeyText",    "KVNCurrentEncryptionAESKeyText",
      "KVNPendingEncryptionAESKeyText", "kvnpreviousencryptionaeskeytext",
  };
  nlohmann::json items = nlohmann::json::array({{{"name", "Form"}, {"type", "text"}, {"value", "Account"}}});
  nlohmann::json earlierItems = items;
  char digit = '1';
  for (const char* name : notesKeys) {
    items.push_back({{"name", name}, {"type", "text"}, {"value", key(digit)}});
    earlierItems.push_back({{"name", name}, {"type", "text"}, {"value", key(static_cast<char>(digit + 5))}});
    ++digit;
  }
  earlierItems.push_back({{"name", "KVNCurrentEncryptionKeyText"}, {"type", "text"}, {"value", key('0')}});
  const auto notesFixture = [](const nlohmann::json& accountItems) {
    return nlohmann::json{
        {"databases",
         {{{"path", "profiles.nsf"},
           {"notes", {{{"unid", "00000000000000000000000000000007"}, {"items", accountItems}}}}}}}};
  };
  write("notes.json", notesFixture(items).dump());
  write("notes-before.json", notesFixture(earlierItems).dump());
  ASSERT_EQ(qvstore("load " + path("notes.json") + " " + path("notes")).status, 0);
  ToolRun notes = qvstore("changes " + path("notes-before.json") + " " + path("notes"));
  EXPECT_EQ(notes.status, 0) << notes.err;

  // MAPI: the configuration message's keys, a key record or bare bytes, and a
  // value an earlier dump may hold as a list of hex texts.
  const std::string record = "02000000" + std::string(64, '0') + "20000000" + key('a') + key('b');
  const std::string tags[] = {"0x60020102", "0x60040102", "0x60900102", "0x60910102", "0x60920102"};
  nlohmann::json props = {{"PR_MESSAGE_CLASS_A", "KVN.Quorvel.Handheld.Config"}};
  nlohmann::json earlierProps = props;
  for (const std::string& tag : tags) {
    props[tag] = tag == "0x60910102" ? record : key('c');
    earlierProps[tag] = nlohmann::json::array({key('d'), key('e')});
  }
  const auto mapiFixture = [](const nlohmann::json& configuration) {
    return nlohmann::json{
        {"kind", "mapi"},
        {"users", {{{"dn", "/o=x/cn=jane"}, {"name", "Jane"}, {"mailbox", "jane"}}}},
        {"mailboxes",
         {{{"name", "jane"},
           {"folders", {{{"path", "QuorvelHandheldInfo"}, {"messages", {{{"props", configuration}}}}}}}}}}};
  };
  write("mapi.json", mapiFixture(props).dump());
  ASSERT_EQ(qvstore("load " + path("mapi.json") + " " + path("mapi")).status, 0);
  ASSERT_EQ(qvstore("dump " + path("mapi") + " " + path("mapi-dump.json")).status, 0);
  std::ifstream dumped(folder() / "mapi-dump.json");
  nlohmann::json before = nlohmann::json::parse(dumped);
  for (auto& f : before["mailboxes"][0]["folders"])
    if (f["path"] == "QuorvelHandheldInfo") {
      auto& earlier = f["messages"][0]["props"];
      earlier.update(earlierProps);
      // A tag spelt as a fixture may spell it.
      earlier["0x6004_0102"] = earlier["0x60040102"];
      earlier.erase("0x60040102");
    }
  write("mapi-before.json", before.dump());
  ToolRun mapi = qvstore("changes " + path("mapi-before.json") + " " + path("mapi"));
  EXPECT_EQ(mapi.status, 0) << mapi.err;

  for (const std::string& line : {
           std::string(
               "pending triple-DES key (KVNPendingEncryptionKeyText): now set (32 characters; keys are "
               "never shown) (replaced)\n"),
           std::string(
               "previous AES key (kvnpreviousencryptionaeskeytext): now set (32 characters; keys are never "
               "shown) (replaced)\n"),
           std::string(
               "current triple-DES key (KVNCurrentEncryptionKeyText): removed (was set (32 characters; keys "
               "are never shown))\n"),
       })
    EXPECT_NE(notes.out.find(line), std::string::npos) << line << "in:\n" << notes.out;
  for (const std::string& line : {
           std::string(
               "pending triple-DES key (0x60020102): now set (16 bytes; keys are never shown) (was set "
               "(32 bytes; keys are never shown))\n"),
           std::string(
               "current AES key (0x60910102): now set (32 key bytes; keys are never shown) (was set (32 "
               "bytes; keys are never shown))\n"),
           std::string("0x6004_0102: removed (was set (32 bytes; keys are never shown))\n"),
       })
    EXPECT_NE(mapi.out.find(line), std::string::npos) << line << "in:\n" << mapi.out;
  for (const char d : std::string("0123456789abcde")) {
    const std::string eight(8, d);
    EXPECT_EQ(notes.out.find(eight), std::string::npos) << d << " in:\n" << notes.out;
    EXPECT_EQ(mapi.out.find(eight), std::string::npos) << d << " in:\n" << mapi.out;
  }
}

TEST_F(QvstoreCli, ChangesInAMapiFolderNameTheConfigurationSettingsAndNeverShowAKey) {
  // A key record: type 1 (triple-DES), its text, 16 key bytes.
  const std::string keyBytes = "00112233445566778899aabbccddeeff";
  std::string record = "01000000" + std::string(64, '0') + "10000000" + keyBytes + std::string(32, '0');
  write("fixture.json",
        R"({"kind": "mapi", "users": [{"dn": "/o=x/cn=jane", "name": "Jane", "mailbox": "jane"}],
      "mailboxes": [{"name": "jane", "folders": [{"path": "QuorvelHandheldInfo", "messages": [{"props": {
        "PR_MESSAGE_CLASS_A": "KVN.Quorvel.Handheld.Config", "0x601D001E": "Jane\r\nAcme",
        "0x60100102": "03000000CDAB0021000000000000000000000000", "0x60030102": ")" +
            record + R"("}}]}]}]})");
  ASSERT_EQ(qvstore("load " + path("fixture.json") + " " + path("data")).status, 0);
  ASSERT_EQ(qvstore("dump " + path("data") + " " + path("same.json")).status, 0);
  ToolRun same = qvstore("changes " + path("same.json") + " " + path("data"));
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "Nothing changed.\n");

  // The earlier state, made by hand: another signature and PIN, no key, one message more.
  std::ifstream earlier(folder() / "same.json");
  nlohmann::json before = nlohmann::json::parse(earlier);
  auto& messages = before["mailboxes"][0]["folders"];
  for (auto& f : messages) {
    if (f["path"] != "QuorvelHandheldInfo") continue;
    auto& props = f["messages"][0]["props"];
    props["0x601D001E"] = "Jane";
    props["0x60100102"] = "0300000078563412000000000000000000000000";
    props.erase("0x60030102");
    f["messages"].push_back({{"props", {{"PR_MESSAGE_CLASS_A", "IPM.Note"}, {"PR_SUBJECT_W", "Old news"}}}});
  }
  write("before.json", before.dump());
  ToolRun changes = qvstore("changes " + path("before.json") + " " + path("data"));
  EXPECT_EQ(changes.status, 0) << changes.err;
  EXPECT_EQ(qvstore("changes --exit-code " + path("before.json") + " " + path("data")).status, 1);
  EXPECT_EQ(qvstore("changes --exit-code " + path("same.json") + " " + path("data")).status, 0);
  for (const std::string& line : {
           std::string("mailbox \"jane\", QuorvelHandheldInfo\n  the handheld configuration message:\n"),
           std::string("    device PIN (0x60100102): now 2100ABCD (was 12345678)\n"),
           std::string("    signature (0x601D001E): now \"Jane / Acme\" (was \"Jane\")\n"),
           std::string(
               "    current triple-DES key (0x60030102): now set (16 key bytes; keys are never shown) (was "
               "not there)\n"),
           std::string("  removed: a message (IPM.Note) \"Old news\"\n"),
       })
    EXPECT_NE(changes.out.find(line), std::string::npos) << line << "in:\n" << changes.out;
  EXPECT_EQ(changes.out.find("00112233"), std::string::npos) << changes.out;
  EXPECT_EQ(changes.out.find("AABBCCDD"), std::string::npos) << changes.out;

  // A PIN record edited by hand into 40 characters that are not hex.
  const std::string notHex = "03000000CDAB00210000000000000000000000zz";
  for (auto& f : messages)
    if (f["path"] == "QuorvelHandheldInfo") f["messages"][0]["props"]["0x60100102"] = notHex;
  write("before.json", before.dump());
  ToolRun badPin = qvstore("changes " + path("before.json") + " " + path("data"));
  EXPECT_EQ(badPin.status, 1);
  EXPECT_TRUE(badPin.out.empty()) << badPin.out;
  EXPECT_NE(badPin.err.find("before.json does not compare: device PIN (0x60100102): \"" + notHex +
                            "\" is not a PIN record (20 bytes as 40 hex digits)\n"),
            std::string::npos)
      << badPin.err;
}

// Each control character a terminal would act on in what qvstore writes,
// other than the line feeds that end its lines; empty when there is none.
std::string terminalControlsIn(const std::string& text) {
  std::string found;
  const std::u16string wide = win::utf::fromUtf8(text);
  for (std::size_t i = 0; i < wide.size(); ++i)
    if (wide[i] != u'\n' && win::IsHiddenControl(wide[i]))
      found += " U+" + std::to_string(static_cast<unsigned>(wide[i])) + " at " + std::to_string(i);
  return found;
}

// A stored text made to drive a terminal: retitle the window, clear the
// screen, hide what follows (also as a C1 CSI), a DEL, a direction override;
// with a line break after it where the store takes one.
const std::string kHostileLine =
    "\x1b]0;owned\x07\x1b[2J\x1b[8m\xc2\x9b"
    "8m\x7f\xe2\x80\xae"
    "fdp";
const std::string kHostile = kHostileLine + "\nexe";
// ... as one piece of a line, and quoted (a line break as " / ").
const std::string kHostileLineShown = "\\x1b]0;owned\\x07\\x1b[2J\\x1b[8m\\x9b8m\\x7f\\u202efdp";
const std::string kHostileShown = kHostileLineShown + "\\x0aexe";
const std::string kHostileQuoted = "\"" + kHostileLineShown + " / exe\"";

// Texts of the stores, wherever dump and changes show them, reach the
// terminal with their controls shown; what the stores hold is not changed.
TEST_F(QvstoreCli, StoredTextsReachTheTerminalWithTheirControlsShown) {
  const nlohmann::json text = kHostile;
  struct Case {
    const char* name;
    std::string fixture;
    std::function<void(nlohmann::json&)> earlier;  // the earlier dump, edited
    std::vector<std::string> lines;                // what changes says
  };
  const Case cases[] = {
      {"notes",
       R"({"servers":["CN=Mail1/O=Acme"],"databases":[{"server":"CN=Mail1/O=Acme","path":"QVH\\QuorvelProfiles.nsf",
         "title":)" +
           nlohmann::json(kHostileLine).dump() + R"(,"notes":[
         {"items":[{"name":"Form","type":"text","value":"Account"},
                   {"name":"Username","type":"text","value":)" +
           text.dump() + R"(},
                   {"name":"Signature","type":"text","value":)" +
           text.dump() + R"(},
                   {"name":"Devices","type":"textlist","value":[)" +
           text.dump() + R"(,"b"]}]},
         {"items":[{"name":"Form","type":"text","value":)" +
           text.dump() + R"(},
                   {"name":"Subject","type":"text","value":)" +
           text.dump() + R"(}]}]}]})",
       [](nlohmann::json& before) {
         auto& notes = before["databases"][0]["notes"];
         for (auto& item : notes[0]["items"]) {
           if (item["name"] == "Signature") item["value"] = "old";
           if (item["name"] == "Devices") item["value"] = nlohmann::json::array({"a"});
         }
         notes[0]["items"].push_back({{"name", "Gone" + kHostile}, {"type", "time"}, {"value", kHostile}});
         notes.erase(1);
       },
       {kHostileLineShown + " (qvh\\quorvelprofiles.nsf on CN=Mail1/O=Acme)\n",
        "  the Account document of " + kHostileShown + ":\n",
        "    signature (Signature): now " + kHostileQuoted + " (was \"old\")\n",
        "    Devices: now " + kHostileQuoted + ", \"b\" (was \"a\")\n",
        "    Gone" + kHostileShown + ": removed (was " + kHostileShown + ")\n",
        "  new: a " + kHostileShown + " document \"" + kHostileShown + "\"\n"}},
      {"mapi",
       R"({"kind": "mapi", "users": [{"dn": "/o=x/cn=jane", "name": "Jane", "mailbox": "jane"}],
         "mailboxes": [{"name": "jane", "folders": [{"path": "QuorvelHandheldInfo", "messages": [{"props": {
           "PR_MESSAGE_CLASS_A": "KVN.Quorvel.Handheld.Config", "0x601D001E": )" +
           text.dump() + R"(,
           "0x6FFF001E": )" +
           text.dump() + R"(}}]}, {"path": "Inbox", "messages": []}]}]})",
       [](nlohmann::json& before) {
         for (auto& f : before["mailboxes"][0]["folders"]) {
           if (f["path"] == "QuorvelHandheldInfo") {
             auto& props = f["messages"][0]["props"];
             props["0x601D001E"] = "old";
             props.erase("0x6FFF001E");
             props["0x6FFE001E" + kHostile] = "2024-01-01T00:00:00Z";
           } else {
             f["path"] = "Gone" + kHostile;
             f["messages"] = nlohmann::json::array(
                 {{{"props", {{"PR_MESSAGE_CLASS_A", kHostile}, {"PR_SUBJECT_W", kHostile}}}}});
           }
         }
       },
       {"    signature (0x601D001E): now " + kHostileQuoted + " (was \"old\")\n",
        "    0x6FFF001E: now " + kHostileQuoted + " (was not there)\n",
        "    0x6FFE001E" + kHostileShown + ": removed (was 2024-01-01 00:00:00 UTC)\n",
        "mailbox \"jane\", Gone" + kHostileShown + "\n  removed\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = folder() / c.name;
    write("fixture.json", c.fixture);
    ToolRun load = qvstore("load " + path("fixture.json") + " '" + data.string() + "'");
    ASSERT_EQ(load.status, 0) << load.err;

    // The dump on a terminal: JSON whose strings escape every control, that
    // reads back to the very texts the store holds.
    ToolRun dump = qvstore("dump '" + data.string() + "'");
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(terminalControlsIn(dump.out), "") << dump.out;
    EXPECT_NE(dump.out.find(R"(\u001b]0;owned\u0007\u001b[2J\u001b[8m\u009b8m\u007f\u202efdp\nexe)"),
              std::string::npos)
        << dump.out;
    nlohmann::json before = nlohmann::json::parse(dump.out);
    EXPECT_NE(before.dump().find(text.dump()), std::string::npos);

    c.earlier(before);
    write("before.json", before.dump());
    ToolRun changes =
        qvstore("changes '" + (folder() / "before.json").string() + "' '" + data.string() + "'");
    EXPECT_EQ(changes.status, 0) << changes.err;
    EXPECT_EQ(terminalControlsIn(changes.out), "") << changes.out;
    for (const std::string& line : c.lines)
      EXPECT_NE(changes.out.find(line), std::string::npos) << line << "in:\n" << changes.out;
  }
}

// A load refused for what its fixture holds names it without obeying it.
TEST_F(QvstoreCli, ARefusedLoadQuotesTheFixtureWithItsControlsShown) {
  write("fixture.json", R"({"servers":[],)" + nlohmann::json(kHostile).dump() + ":1}");
  ToolRun load = qvstore("load " + path("fixture.json") + " " + path("data"));
  EXPECT_EQ(load.status, 1);
  EXPECT_EQ(terminalControlsIn(load.err), "") << load.err;
  EXPECT_NE(load.err.find("unknown top-level key \"" + kHostileShown + "\""), std::string::npos) << load.err;
}

}  // namespace
