// What every whole-system world shares, whichever mail system it seeds: a
// temporary folder with a registry, a program folder copied from one of the
// build's program folders (build/notes or build/exchange), a real
// qvhandheld on its own socket, and QVConfig run as a process of its own,
// driven by a console script. The mail system's worlds derive from it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "HandheldProcess.h"
#include "held_replies.h"
#include "win/testing/temp_folder.h"

namespace qve2e {

using nlohmann::json;

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The demo's handheld PIN.
inline constexpr std::uint32_t kHandheldPin = 0x2100ABCD;

// Script pieces: answer the key generator with enough cursor moves; close.
extern const char* const kKeys;
extern const char* const kClose;

// Another desktop of the same user: its own program folder (and logs),
// registry and runtime folder, with the world's mail system and handheld.
struct Desktop {
  std::filesystem::path program;
  std::filesystem::path registry;
  std::filesystem::path run;
};

struct ProgramRun {
  int exitCode = -1;  // -1: it did not exit by itself (killed or a signal)
  int signal = 0;
  std::string transcript;
};

class ProgramWorld {
 public:
  ProgramWorld(const ProgramWorld&) = delete;
  ProgramWorld& operator=(const ProgramWorld&) = delete;
  virtual ~ProgramWorld();

  // The demo's handheld profile (tools/fixtures/handheld-demo.json).
  static json demoProfile();

  // Runs QVConfig with `script` and waits for it. Each command of the
  // script waits at most qvtest::kLostEventLimit; a program that draws
  // nothing more for that long is taken as hung and killed.
  ProgramRun run(const std::string& script);
  // Runs QVConfig and calls `watch` about every 20 ms with its pid until it
  // ends; `watch` may signal it.
  ProgramRun runWatched(const std::string& script, const std::function<void(pid_t)>& watch);

  // Runs QVConfig reading its commands from a pipe (as `QVConfig < file`
  // does): `feed` is called about every 20 ms with the pipe's write end and
  // the transcript so far until the program ends; it writes commands, and
  // ends the input by closing the pipe and setting the descriptor to -1.
  // From then on `afterInput`, when given, is called the same way with the
  // transcript.
  ProgramRun runPiped(const std::function<void(int& input, const std::string& transcript)>& feed,
                      const std::function<void(const std::string& transcript)>& afterInput = {});

  // A second desktop named `name`: the program folder and the registry
  // copied as they are now, and a runtime folder of its own.
  Desktop addDesktop(const std::string& name);
  // Runs QVConfig with `script` on `desktop` and waits for it.
  ProgramRun runOn(const Desktop& desktop, const std::string& script);

  [[nodiscard]] qvhandheld::testing::HandheldProcess& handheld() { return _handheld; }
  // From the next start of QVConfig on, the handheld's answers to its
  // requests pass through `held()`, which holds each back until the test
  // lets it through (held_replies.h).
  void holdReplies();
  [[nodiscard]] HeldReplies& held() { return *_held; }
  [[nodiscard]] std::filesystem::path programFolder() const { return _root / "program"; }
  [[nodiscard]] std::filesystem::path registryFolder() const { return _root / "registry"; }
  // The program's log files, joined (for failure messages).
  [[nodiscard]] std::string programLog() const;
  // The handheld's request log: the commands it was sent, in order.
  [[nodiscard]] std::vector<int> handheldCommands() const;

  // QVConfig's environment ("NAME=value"), for a start in `startFolder`: the
  // test's own without the world's variables, then the world's registry,
  // handheld socket and runtime folder, and the mail system's part.
  [[nodiscard]] std::vector<std::string> programEnvironment(const std::filesystem::path& startFolder) const;

  // The locale QVConfig runs in from now on: `variables` ("LANG=ru_RU.UTF-8")
  // in place of the test's own locale variables and QV_ANSI_CODEPAGE. The
  // tests run in the C locale and in C.UTF-8; without this QVConfig runs in
  // the test's.
  void useLocale(std::vector<std::string> variables) { _locale = std::move(variables); }

  // Every file the runs left in the world's folder and the handheld's (not
  // the test's inputs: the scripts and the handheld's profile).
  [[nodiscard]] std::vector<std::filesystem::path> filesLeft() const;

 protected:
  // The program folder is copied from `programSource`; the handheld starts.
  ProgramWorld(const std::filesystem::path& programSource, const json& handheldProfile);
  [[nodiscard]] const std::filesystem::path& root() const { return _root; }
  // The mail system's part of QVConfig's environment ("NAME=value"): its
  // data folder and the desktop's zone.
  [[nodiscard]] virtual std::vector<std::string> mailEnvironment() const = 0;

 private:
  // Starts QVConfig on `desktop` with `arguments` (stdin from `input` when
  // it is not -1) and waits for it, calling `watch` about every 20 ms.
  ProgramRun runProcess(const Desktop& desktop, std::vector<std::string> arguments, int input,
                        const std::function<void(pid_t)>& watch);
  [[nodiscard]] std::vector<std::string> environmentOf(const Desktop& desktop,
                                                       const std::filesystem::path& startFolder) const;
  [[nodiscard]] Desktop mainDesktop() const { return {programFolder(), registryFolder(), _root / "run"}; }
  win::testing::TempFolder _temp{"qv-e2e"};
  std::filesystem::path _root = _temp.path();
  qvhandheld::testing::HandheldProcess _handheld;
  std::unique_ptr<HeldReplies> _held;
  int _runs = 0;
  std::optional<std::vector<std::string>> _locale;
};

// A file of the source tree (QV_SOURCE_DIR, else where the build was configured from).
[[nodiscard]] std::filesystem::path sourceFile(const std::string& relative);
// Writes `text` to `path` (its folders made), readable by the owner only.
void writeText(const std::filesystem::path& path, const std::string& text);

// The texts of the message boxes a transcript shows, in order.
[[nodiscard]] std::vector<std::string> boxesShown(const std::string& transcript);
// Whether the transcript showed dialog `templateId`.
[[nodiscard]] bool dialogShown(const std::string& transcript, int templateId);
// Whether control `id` was drawn in `transcript` after its first `from`
// characters, and drawn enabled the last time.
[[nodiscard]] bool drawnEnabledAfter(const std::string& transcript, int id, std::size_t from);

}  // namespace qve2e
