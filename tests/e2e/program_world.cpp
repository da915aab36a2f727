/*
 * Builds a test world under its own root: a program folder copied from the build, a registry
 * folder, an owner-only run folder and a started qvhandheld. QVConfig then runs against this world
 * as child processes. Each run writes its script and transcript as numbered files and forks the
 * program with the test's environment, the world's entries replaced. The test polls the child
 * every 20 ms, calling a watch callback, and treats the run as hung once the transcript stops
 * growing for the lost-event limit. After holdReplies, runs reach the handheld through the relay.
 * Free helpers read message boxes, dialogs and controls out of transcripts.
 */
#include "program_world.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "qvtest/event_limit.h"

// The test process's own environment, the base of every program environment.
extern char** environ;

namespace qve2e {

namespace fs = std::filesystem;
using win::testing::readFile;

// More than the key generator's 128 samples, each character one cursor move.
const char* const kKeys =
    "keys the quick brown fox jumps over the lazy dog while the key generator watches every step it "
    "takes across the screen and turns the wandering into randomness for a brand new key\n";

const char* const kClose = "click 1003\n";

fs::path sourceFile(const std::string& relative) {
  // The environment variable QV_SOURCE_DIR overrides the default built into the test.
  const char* source = std::getenv("QV_SOURCE_DIR");
  return fs::path(source != nullptr ? source : QV_SOURCE_DIR_DEFAULT) / relative;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // trunc makes a new script replace an older file of the same name; the file is then made
  // owner-only.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

ProgramWorld::ProgramWorld(const fs::path& programSource, const json& handheldProfile)
    : _handheld(handheldProfile) {
  // The program folder, as installed from the build's program folder.
  fs::create_directories(programFolder());
  // Only top-level regular files are copied; subfolders of the build's program folder are not.
  for (const auto& entry : fs::directory_iterator(programSource)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), programFolder() / entry.path().filename());
  }
  fs::create_directories(registryFolder());
  fs::create_directories(_root / "run");
  fs::permissions(_root / "run", fs::perms::owner_all);
  // A handheld that fails to start fails the test, but construction still completes.
  if (!_handheld.start()) ADD_FAILURE() << "qvhandheld did not come up: " << _handheld.output();
}

ProgramWorld::~ProgramWorld() {
  if (_handheld.running()) (void)_handheld.stop();
}

json ProgramWorld::demoProfile() {
  return json::parse(readFile(sourceFile("tools/fixtures/handheld-demo.json")));
}

void ProgramWorld::holdReplies() {
  // The relay is made only once. It must exist before a run, because environmentOf reads _held
  // each time it builds an environment.
  if (!_held) _held = std::make_unique<HeldReplies>(_handheld.socketPath(), _root / "held.sock");
}

std::vector<std::string> ProgramWorld::programEnvironment(const fs::path& startFolder) const {
  return environmentOf(mainDesktop(), startFolder);
}

std::vector<std::string> ProgramWorld::environmentOf(const Desktop& desktop,
                                                     const fs::path& startFolder) const {
  std::vector<std::string> environment;
  // Entries the world sets itself are dropped from the inherited environment, and locale entries
  // too when a locale is set. rfind(name, 0) == 0 is a prefix test.
  const auto replaced = [this](const std::string& entry) {
    for (const char* name : {"QV_REGISTRY_DIR=", "QV_NOTES_DATA=", "QV_MAPI_DATA=", "QV_HANDHELD_SOCKET=",
                             "XDG_RUNTIME_DIR=", "TZ=", "PWD="})
      if (entry.rfind(name, 0) == 0) return true;
    if (_locale)
      for (const char* name : {"LC_ALL=", "LC_CTYPE=", "LANG=", "QV_ANSI_CODEPAGE="})
        if (entry.rfind(name, 0) == 0) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!replaced(*e)) environment.emplace_back(*e);
  environment.push_back("QV_REGISTRY_DIR=" + desktop.registry.string());
  // With held replies the program connects to the relay rather than directly to the handheld.
  environment.push_back("QV_HANDHELD_SOCKET=" + (_held ? _held->socketPath() : _handheld.socketPath()));
  environment.push_back("XDG_RUNTIME_DIR=" + desktop.run.string());
  environment.push_back("PWD=" + startFolder.string());
  for (const std::string& entry : mailEnvironment()) environment.push_back(entry);
  // Locale entries go last, after the world's other entries.
  if (_locale) environment.insert(environment.end(), _locale->begin(), _locale->end());
  return environment;
}

Desktop ProgramWorld::addDesktop(const std::string& name) {
  // Each desktop gets its own program, registry and run folders under root/name, copied from the
  // main ones as they are now.
  Desktop desktop{_root / name / "program", _root / name / "registry", _root / name / "run"};
  fs::create_directories(desktop.program);
  fs::copy(programFolder(), desktop.program, fs::copy_options::recursive);
  fs::create_directories(desktop.registry);
  fs::copy(registryFolder(), desktop.registry, fs::copy_options::recursive);
  fs::create_directories(desktop.run);
  fs::permissions(desktop.run, fs::perms::owner_all);
  return desktop;
}

namespace {

// The longest wait of a script command, as QVConfig's --timeout takes it.
std::string commandLimit() { return std::to_string(qvtest::kLostEventLimit.count()); }

}  // namespace

ProgramRun ProgramWorld::runOn(const Desktop& desktop, const std::string& script) {
  // The script takes the number that runProcess is about to assign: the third run writes
  // run3.script, and its transcript is run3.txt.
  const fs::path scriptPath = _root / ("run" + std::to_string(_runs + 1) + ".script");
  writeText(scriptPath, script);
  // An input of -1 leaves the child with the test's own standard input.
  return runProcess(desktop, {"--script", scriptPath.string(), "--timeout", commandLimit()}, -1,
                    [](pid_t) {});
}

ProgramRun ProgramWorld::run(const std::string& script) {
  return runWatched(script, [](pid_t) {});
}

ProgramRun ProgramWorld::runWatched(const std::string& script, const std::function<void(pid_t)>& watch) {
  const fs::path scriptPath = _root / ("run" + std::to_string(_runs + 1) + ".script");
  writeText(scriptPath, script);
  return runProcess(mainDesktop(), {"--script", scriptPath.string(), "--timeout", commandLimit()}, -1, watch);
}

ProgramRun ProgramWorld::runPiped(const std::function<void(int& input, const std::string& transcript)>& feed,
                                  const std::function<void(const std::string& transcript)>& afterInput) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  // A program that ended leaves the pipe without a reader: a write then fails, never kills the test.
  (void)::signal(SIGPIPE, SIG_IGN);
  int input = fds[1];
  const fs::path transcriptPath = _root / ("run" + std::to_string(_runs + 1) + ".txt");
  // While input is open, the callback feeds it; feed may close it and set it to -1, since input is
  // passed by reference, after which afterInput sees each transcript. runProcess closes the read
  // end in the parent.
  ProgramRun result = runProcess(mainDesktop(), {}, fds[0], [&](pid_t) {
    if (input >= 0) {
      feed(input, readFile(transcriptPath));
    } else if (afterInput) {
      afterInput(readFile(transcriptPath));
    }
  });
  // A write end that feed never closed is closed here, after the program has ended.
  if (input >= 0) ::close(input);
  return result;
}

ProgramRun ProgramWorld::runProcess(const Desktop& desktop, std::vector<std::string> arguments, int input,
                                    const std::function<void(pid_t)>& watch) {
  ++_runs;
  const fs::path transcriptPath = _root / ("run" + std::to_string(_runs) + ".txt");

  // Everything the child needs is prepared before the fork.
  std::vector<std::string> environment = environmentOf(desktop, desktop.program);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = (desktop.program / "QVConfig").string();
  const std::string folder = desktop.program.string();
  arguments.insert(arguments.begin(), "QVConfig");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // If the transcript cannot be opened, the child exits with 126.
  const int out = ::open(transcriptPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

  ProgramRun result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Standard output and standard error both go to the transcript, so it holds everything the
    // program printed.
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    if (input >= 0 && ::dup2(input, 0) < 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  // The parent drops its copy of the read end, leaving the child as its only reader.
  if (input >= 0) ::close(input);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start QVConfig";
    return result;
  }
  // However long the whole run takes, it goes on while the program draws
  // something; silent for as long as a lost event takes, it hangs.
  auto deadline = std::chrono::steady_clock::now() + qvtest::kLostEventLimit;
  std::uintmax_t drawn = 0;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    std::error_code unknown;
    // A stat error, such as a transcript not yet created, is ignored. Any change in size pushes
    // the deadline back by the full limit, so a program that prints every few seconds is never
    // killed.
    if (const std::uintmax_t size = fs::file_size(transcriptPath, unknown); !unknown && size != drawn) {
      drawn = size;
      deadline = std::chrono::steady_clock::now() + qvtest::kLostEventLimit;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "QVConfig drew nothing for " << qvtest::kLostEventLimit.count() << " s; killed";
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      break;
    }
    // watch runs only while the program is alive, never after it has been reaped.
    watch(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A killed run reports SIGKILL in signal and leaves exitCode untouched.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.transcript = readFile(transcriptPath);
  return result;
}

std::string ProgramWorld::programLog() const {
  std::string text;
  const fs::path folder = programFolder() / "Log";
  if (!fs::is_directory(folder)) return text;
  // Log files are joined in directory order, which the filesystem does not define.
  for (const auto& entry : fs::directory_iterator(folder)) text += readFile(entry.path());
  return text;
}

std::vector<int> ProgramWorld::handheldCommands() const {
  std::vector<int> commands;
  const json state = _handheld.state();
  if (state.contains("requests"))
    for (const json& request : state["requests"]) commands.push_back(request.value("command", -1));
  return commands;
}

std::vector<fs::path> ProgramWorld::filesLeft() const {
  std::vector<fs::path> files;
  // Both the world's root and the handheld's folder are searched; transcripts count as files left,
  // while scripts and the handheld's profile do not.
  for (const fs::path& folder : {_root, fs::path(_handheld.folder())}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // The test's own inputs: the scripts and the handheld's profile.
      const bool input = entry.path().extension() == ".script" || entry.path().filename() == "profile.json";
      if (entry.is_regular_file() && !input) files.push_back(entry.path());
    }
  }
  return files;
}

// A box starts at a "== Message box: " line and ends at the next "  buttons:" line, and its lines
// lose their two-space indent. The lines "  Hello" and "  World" give "Hello\nWorld". A box with
// no buttons line is never reported, and a new header starts a fresh box.
std::vector<std::string> boxesShown(const std::string& transcript) {
  std::vector<std::string> boxes;
  std::istringstream lines(transcript);
  std::string line;
  std::optional<std::string> box;
  while (std::getline(lines, line)) {
    if (line.rfind("== Message box: ", 0) == 0) {
      box = std::string();
    } else if (box && line.rfind("  buttons:", 0) == 0) {
      boxes.push_back(*box);
      box.reset();
    } else if (box) {
      *box += (box->empty() ? "" : "\n") + (line.size() > 2 ? line.substr(2) : std::string());
    }
  }
  return boxes;
}

bool dialogShown(const std::string& transcript, int templateId) {
  return transcript.find("(dialog " + std::to_string(templateId) + ") ==") != std::string::npos;
}

// Only the last drawing of control id counts: false if it was never drawn or was last drawn before
// from, otherwise enabled unless that line says "(disabled)".
bool drawnEnabledAfter(const std::string& transcript, int id, std::size_t from) {
  const std::size_t at = transcript.rfind("[" + std::to_string(id) + "]");
  if (at == std::string::npos || at < from) return false;
  return transcript.substr(at, transcript.find('\n', at) - at).find("(disabled)") == std::string::npos;
}

}  // namespace qve2e
