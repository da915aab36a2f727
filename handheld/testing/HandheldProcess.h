// A real qvhandheld process on a temporary socket, for tests. The program is
// taken from QV_BIN_DIR. Nothing here sleeps: start() returns once the
// handheld says it listens, stop() once it has exited.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "qvtest/event_limit.h"
#include "win/testing/temp_folder.h"

namespace qvhandheld::testing {

class HandheldProcess {
 public:
  // `profile` is written to the profile file handed to every start.
  explicit HandheldProcess(const nlohmann::json& profile = nlohmann::json::object());
  HandheldProcess(const HandheldProcess&) = delete;
  HandheldProcess& operator=(const HandheldProcess&) = delete;
  ~HandheldProcess();

  // Starts the handheld (again, keeping its state file). False when it did
  // not come up; `output()` then holds what it said.
  bool start();
  // Asks it to stop (SIGTERM; a paused one is continued) and waits for it.
  // Returns its exit status.
  int stop();
  // Kills it (SIGKILL) if it still runs, and waits for it. Returns the
  // signal that ended it, or -1 when it exited.
  int kill();
  [[nodiscard]] bool running() const { return _pid > 0; }
  [[nodiscard]] pid_t pid() const { return _pid; }
  // Pulls the handheld out and puts it back (SIGUSR1): its connection-manager
  // connections drop, its RAPI sessions stay.
  void unplug() const;
  // Whether it has stopped itself at the point QV_HANDHELD_PAUSE_AT names
  // (src/StopPoint.h; set in the environment of start()), or was stopped;
  // resume() lets it go on (SIGCONT).
  [[nodiscard]] bool paused() const;
  void resume() const;
  // Stops it (SIGSTOP) and returns once it has stopped: from then on it
  // takes nothing, until resume(). False when it is not running.
  bool pause() const;
  void setProfile(const nlohmann::json& profile);
  // Limits the size of every file the running handheld writes (its state
  // file, the temporary file it is written through, the journal) to
  // `bytes`: a write past it fails as on a full disk. Without a value the
  // limit goes. False when the process does not run or refuses.
  bool limitFileSize(std::optional<std::uint64_t> bytes) const;

  [[nodiscard]] const std::string& folder() const { return _folder; }
  [[nodiscard]] const std::string& socketPath() const { return _socketPath; }
  [[nodiscard]] const std::string& statePath() const { return _statePath; }
  [[nodiscard]] const std::string& output() const { return _output; }
  // Reads what it prints until `text` shows (false after `limitMs` without it).
  bool waitForOutput(const std::string& text, int limitMs = static_cast<int>(qvtest::kLostEventLimitMs));
  // The state as the handheld keeps it, its state file with its journal
  // applied (null when missing or unreadable).
  [[nodiscard]] nlohmann::json state() const;
  // Runs `qvhandheld show` on the state file and returns what it printed.
  [[nodiscard]] std::string show() const;

  [[nodiscard]] static std::string programPath();

 private:
  // Waits for the process and takes the rest of its output.
  void reap();

  win::testing::TempFolder _temp{"qvhandheld-test"};  // removed after the program stopped
  std::string _folder = _temp.str();
  std::string _socketPath;
  std::string _statePath;
  std::string _profilePath;
  std::string _output;
  pid_t _pid = -1;
  int _status = 0;
  int _stdout = -1;
};

}  // namespace qvhandheld::testing
