// One whole system for a test: a temporary folder holding a Notes data folder
// seeded from the demo fixture, a registry, a program folder laid out from
// build/notes (QVConfig, QVServer.dll = the Notes plug-in, QVLink.dll,
// QVI18n.dll, QVLogger.dll), and a real qvhandheld on its own socket.
// QVConfig runs as a process of its own, driven by a console script.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "HandheldProcess.h"
#include "win/testing/temp_folder.h"

namespace qve2e {

using nlohmann::json;

// The demo's Notes password, the handheld's PIN and the key the provisioned
// seed stores (a triple-DES key text as the key store keeps it).
inline constexpr const char* kNotesPassword = "quorvel-demo";
inline constexpr std::uint32_t kHandheldPin = 0x2100ABCD;
inline constexpr const char* kSeededKeyText = "5c1a9e0b7d3f42688e91c0d2b7a43f6e";

// Script pieces: log on through the login dialog and wait for the main
// dialog; answer the key generator with enough cursor moves; close.
extern const char* const kLogOn;
extern const char* const kKeys;
extern const char* const kClose;

enum class Seed {
  Demo,         // the demo fixture as it is: an account set up for another handset, no key
  Provisioned,  // the account already holds this handheld's PIN and a current key
};

struct ProgramRun {
  int exitCode = -1;  // -1: it did not exit by itself (killed or a signal)
  int signal = 0;
  std::string transcript;
};

class World {
 public:
  explicit World(Seed seed = Seed::Demo, const json& handheldProfile = demoProfile());
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  // The demo's handheld profile (tools/fixtures/handheld-demo.json).
  static json demoProfile();

  // Runs QVConfig with `script` and waits for it; past `limit` it is killed.
  ProgramRun run(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(240));
  // Runs QVConfig and calls `watch` about every 20 ms with its pid until it
  // ends; `watch` may signal it.
  ProgramRun runWatched(const std::string& script, const std::function<void(pid_t)>& watch,
                        std::chrono::seconds limit = std::chrono::seconds(240));

  [[nodiscard]] qvhandheld::testing::HandheldProcess& handheld() { return _handheld; }
  [[nodiscard]] std::filesystem::path notesData() const { return _root / "notes"; }
  [[nodiscard]] std::filesystem::path programFolder() const { return _root / "program"; }
  [[nodiscard]] std::filesystem::path profilesDatabase() const;

  // The Notes data folder as fixture JSON, and the Account document's items by name.
  [[nodiscard]] json dump() const;
  [[nodiscard]] std::map<std::string, json> account() const;
  // An Account item's value (null when absent).
  [[nodiscard]] json accountValue(const std::string& item) const;
  // The program's log files, joined (for failure messages).
  [[nodiscard]] std::string programLog() const;
  // The handheld's request log: the commands it was sent, in order.
  [[nodiscard]] std::vector<int> handheldCommands() const;

  // Every file the runs left in the world's folder and the handheld's (not
  // the test's inputs: the scripts and the handheld's profile).
  [[nodiscard]] std::vector<std::filesystem::path> filesLeft() const;

 private:
  win::testing::TempFolder _temp{"qv-e2e"};
  std::filesystem::path _root = _temp.path();
  qvhandheld::testing::HandheldProcess _handheld;
  int _runs = 0;
};

// The names of the items that differ between two readings of a document.
[[nodiscard]] std::vector<std::string> changedItems(const std::map<std::string, json>& before,
                                                    const std::map<std::string, json>& after);

// The texts of the message boxes a transcript shows, in order.
[[nodiscard]] std::vector<std::string> boxesShown(const std::string& transcript);
// Whether the transcript showed dialog `templateId`.
[[nodiscard]] bool dialogShown(const std::string& transcript, int templateId);

}  // namespace qve2e
