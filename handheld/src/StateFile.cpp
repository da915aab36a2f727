#include "StateFile.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "win/atomic_file.h"

namespace qvhandheld {

json freshState(const Profile& profile) {
  return json{
      {"device",
       {{"pin", profile.pin},
        {"model", profile.model},
        {"passwordAttemptsLeft", profile.passwordAttempts},
        {"connects", 0}}},
      {"itPolicy", nullptr},
      {"services", json::array()},
      {"keys", json::array()},
      {"bulkLoad", {{"active", false}, {"uid", ""}, {"blocks", 0}, {"completed", 0}}},
      {"calendar", json::array()},
      {"requests", json::array()},
      {"launches", json::array()},
  };
}

std::optional<json> loadState(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the state file " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  json state = json::parse(text.str(), nullptr, false);
  static const char* kParts[] = {"device",   "services", "keys",    "bulkLoad",
                                 "calendar", "requests", "launches"};
  bool shaped = state.is_object();
  for (const char* part : kParts) shaped = shaped && state.contains(part);
  if (!shaped || !state["device"].is_object() || !state["requests"].is_array() ||
      !state["launches"].is_array() || !state["services"].is_array() || !state["keys"].is_array() ||
      !state["calendar"].is_array() || !state["bulkLoad"].is_object()) {
    error = path + " is not a handheld state file";
    return std::nullopt;
  }
  return state;
}

bool saveState(const std::string& path, const json& state, std::string& error) {
  // The state holds the device's keys and password: private to the user.
  win::AtomicWriteOptions options;
  options.mode = 0600;
  if (const int failed = win::WriteFileAtomically(path, state.dump(2) + "\n", options); failed != 0) {
    error = "cannot write " + path + ": " + std::strerror(failed);
    return false;
  }
  return true;
}

}  // namespace qvhandheld
