// Internal services shared between the API files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "notes/global.h"
#include "state.h"

namespace notes::detail {

// A database address resolved to its file. The server is empty for a local
// database.
struct DatabaseAddress {
  std::string server;
  std::string path;
  std::filesystem::path file;
};
STATUS resolveDatabase(const char* netPath, DatabaseAddress* out);

// Makes sure the current ID may be used on a server: asks the password hooks
// when the ID is protected and not unlocked yet.
STATUS unlockIdForServer(Runtime& rt);
// The canonical user name of the current ID.
STATUS currentUserName(Runtime& rt, std::string* out);

std::string abbreviateName(std::string_view name);
std::string canonicalizeName(std::string_view name);

TIMEDATE randomTimeDate();

// LMBCS to UTF-8 and back, for the stand-in's own files (JSON holds UTF-8
// only); nullopt when the text does not convert.
std::optional<std::string> lmbcsToUtf8(std::string_view lmbcs);
std::optional<std::string> utf8ToLmbcs(std::string_view utf8);

}  // namespace notes::detail
