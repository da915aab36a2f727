#include "e2e_world.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "notes/fixture.h"

extern char** environ;

namespace qve2e {

namespace fs = std::filesystem;
using win::testing::readFile;

const char* const kLogOn =
    "# Log on through the Notes login dialog.\n"
    "wait 104 for the Notes login dialog\n"
    "type 1001 quorvel-demo\n"
    "click 1\n"
    "wait 108 for the main dialog\n";

// More than the key generator's 128 samples, each character one cursor move.
const char* const kKeys =
    "keys the quick brown fox jumps over the lazy dog while the key generator watches every step it "
    "takes across the screen and turns the wandering into randomness for a brand new key\n";

const char* const kClose = "click 1003\n";

namespace {

fs::path sourceFile(const std::string& relative) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  return fs::path(source != nullptr ? source : QV_SOURCE_DIR_DEFAULT) / relative;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

json* accountNote(json& fixture) {
  for (json& database : fixture["databases"]) {
    if (database.value("path", "") != "QVH\\QuorvelProfiles.nsf") continue;
    for (json& note : database["notes"])
      for (const json& item : note["items"])
        if (item.value("name", "") == "Form" && item.value("value", "") == "Account") return &note;
  }
  return nullptr;
}

void setItem(json& note, const std::string& name, const std::string& type, const json& value) {
  for (json& item : note["items"]) {
    if (item.value("name", "") == name) {
      item = json{{"name", name}, {"type", type}, {"value", value}};
      return;
    }
  }
  note["items"].push_back(json{{"name", name}, {"type", type}, {"value", value}});
}

// The account as a first provisioning of this handheld leaves it.
void provision(json& fixture) {
  json* account = accountNote(fixture);
  ASSERT_NE(account, nullptr);
  setItem(*account, "PIN", "text", "2100ABCD");
  setItem(*account, "DeviceAddress", "number", kHandheldPin);
  setItem(*account, "DeviceIdType", "number", 3);
  setItem(*account, "NetworkType", "text", "gprs");
  setItem(*account, "KVNEncryptionKeyType", "text", "KVN_KEY_TYPE_TRIPLE_DES");
  setItem(*account, "KVNCurrentEncryptionKeyId", "text", "0+G+1");
  setItem(*account, "KVNCurrentEncryptionKeyText", "text", kSeededKeyText);
}

}  // namespace

World::World(Seed seed, const json& handheldProfile) : _handheld(handheldProfile) {
  json fixture = json::parse(readFile(sourceFile("tools/fixtures/notes-demo.json")));
  if (seed == Seed::Provisioned) provision(fixture);
  std::string error;
  if (!notes::fixture::loadFixture(fixture.dump(), notesData().string(), &error))
    ADD_FAILURE() << "the Notes data folder was not seeded: " << error;

  // The program folder, as installed from build/notes.
  fs::create_directories(programFolder());
  for (const auto& entry : fs::directory_iterator(QV_NOTES_PROGRAM_DIR)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), programFolder() / entry.path().filename());
  }

  // The user's settings (logging at the detail level, so that every log line
  // is written and checked), the Notes client's install keys and the
  // desktop's time zone.
  const std::string data = notesData().string();
  writeText(_root / "registry" / "HKCU.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
            "\"LoggingLevel\"=dword:00000005\n\n"
            "[HKEY_CURRENT_USER\\Software\\Korvane\\Quorvel]\n"
            "\"NotesServer\"=\"CN=Mail1/O=Acme\"\n"
            "\"NotesINISetting\"=\"1\"\n"
            "\"NotesINI\"=\"" +
                data + "/notes.ini\"\n");
  writeText(_root / "registry" / "HKLM.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lotus\\Notes\\Installer]\n"
            "\"VDIR_INI\"=\"" +
                data +
                "\"\n\n"
                "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation]\n"
                "\"StandardName\"=\"Eastern Standard Time\"\n");
  fs::create_directories(_root / "run");
  fs::permissions(_root / "run", fs::perms::owner_all);

  if (!_handheld.start()) ADD_FAILURE() << "qvhandheld did not come up: " << _handheld.output();
}

World::~World() {
  if (_handheld.running()) (void)_handheld.stop();
}

json World::demoProfile() { return json::parse(readFile(sourceFile("tools/fixtures/handheld-demo.json"))); }

fs::path World::profilesDatabase() const {
  return notesData() / "servers" / "mail1_acme" / "qvh" / "quorvelprofiles.nsf";
}

ProgramRun World::run(const std::string& script, std::chrono::seconds limit) {
  return runWatched(
      script, [](pid_t) {}, limit);
}

ProgramRun World::runWatched(const std::string& script, const std::function<void(pid_t)>& watch,
                             std::chrono::seconds limit) {
  ++_runs;
  const fs::path scriptPath = _root / ("run" + std::to_string(_runs) + ".script");
  const fs::path transcriptPath = _root / ("run" + std::to_string(_runs) + ".txt");
  writeText(scriptPath, script);

  // Everything the child needs is prepared before the fork.
  std::vector<std::string> environment;
  const auto replaced = [](const std::string& entry) {
    for (const char* name :
         {"QV_REGISTRY_DIR=", "QV_NOTES_DATA=", "QV_HANDHELD_SOCKET=", "XDG_RUNTIME_DIR=", "TZ=", "PWD="})
      if (entry.rfind(name, 0) == 0) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!replaced(*e)) environment.emplace_back(*e);
  environment.push_back("QV_REGISTRY_DIR=" + (_root / "registry").string());
  environment.push_back("QV_NOTES_DATA=" + notesData().string());
  environment.push_back("QV_HANDHELD_SOCKET=" + _handheld.socketPath());
  environment.push_back("XDG_RUNTIME_DIR=" + (_root / "run").string());
  // The desktop keeps the Notes client's zone (notes.ini: Eastern time).
  environment.push_back("TZ=EST5EDT,M3.2.0,M11.1.0");
  environment.push_back("PWD=" + programFolder().string());
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = (programFolder() / "QVConfig").string();
  const std::string folder = programFolder().string();
  std::string scriptArg = scriptPath.string();
  char arg0[] = "QVConfig";
  char arg1[] = "--script";
  char arg3[] = "--timeout";
  char arg4[] = "90";
  char* argv[] = {arg0, arg1, scriptArg.data(), arg3, arg4, nullptr};
  const int out = ::open(transcriptPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

  ProgramRun result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start QVConfig";
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "QVConfig did not end within " << limit.count() << " s; killed";
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      break;
    }
    watch(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.transcript = readFile(transcriptPath);
  return result;
}

json World::dump() const {
  std::string text;
  std::string error;
  if (!notes::fixture::dumpDataFolder(notesData().string(), &text, &error)) {
    ADD_FAILURE() << "the Notes data folder does not read: " << error;
    return json::object();
  }
  return json::parse(text);
}

std::map<std::string, json> World::account() const {
  std::map<std::string, json> items;
  const json all = dump();
  if (!all.contains("databases")) return items;
  for (const json& database : all["databases"]) {
    if (database.value("path", "") != "qvh\\quorvelprofiles.nsf") continue;
    for (const json& note : database["notes"]) {
      std::map<std::string, json> found;
      for (const json& item : note.value("items", json::array())) found[item.value("name", "")] = item;
      if (found.count("Form") != 0 && found["Form"].value("value", json()) == "Account") return found;
    }
  }
  ADD_FAILURE() << "no Account document";
  return items;
}

json World::accountValue(const std::string& item) const {
  auto items = account();
  auto it = items.find(item);
  return it == items.end() ? json() : it->second.value("value", json());
}

std::string World::programLog() const {
  std::string text;
  const fs::path folder = programFolder() / "Log";
  if (!fs::is_directory(folder)) return text;
  for (const auto& entry : fs::directory_iterator(folder)) text += readFile(entry.path());
  return text;
}

std::vector<int> World::handheldCommands() const {
  std::vector<int> commands;
  const json state = _handheld.state();
  if (state.contains("requests"))
    for (const json& request : state["requests"]) commands.push_back(request.value("command", -1));
  return commands;
}

std::vector<fs::path> World::filesLeft() const {
  std::vector<fs::path> files;
  for (const fs::path& folder : {_root, fs::path(_handheld.folder())}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // The test's own inputs: the scripts and the handheld's profile.
      const bool input = entry.path().extension() == ".script" || entry.path().filename() == "profile.json";
      if (entry.is_regular_file() && !input) files.push_back(entry.path());
    }
  }
  return files;
}

std::vector<std::string> changedItems(const std::map<std::string, json>& before,
                                      const std::map<std::string, json>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, item] : after) {
    auto was = before.find(name);
    if (was == before.end() || was->second != item) changed.push_back(name);
  }
  for (const auto& [name, item] : before)
    if (after.find(name) == after.end()) changed.push_back(name);
  return changed;
}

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

}  // namespace qve2e
