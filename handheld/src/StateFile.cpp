#include "StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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
  std::string text = state.dump(2) + "\n";
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());  // created with mode 0600
  if (fd < 0) {
    error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = ::fchmod(fd, 0600) == 0;
  while (ok && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace qvhandheld
