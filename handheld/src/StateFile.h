// The handheld's state and its request / launch log, kept as JSON in one
// file that is replaced atomically (temporary file, then rename) and readable
// by its owner only. Key bytes never reach it: keys are kept by type,
// identifier and length.
//
// {
//   "device":   {"pin": n, "model": "...", "passwordAttemptsLeft": n, "connects": n},
//   "itPolicy": null | {"time": n, "length": n},
//   "services": [{"name", "book", "routing", "serverText", "body", "key": null | {...}}],
//   "keys":     [{"service", "type", "identifier", "length"}],
//   "bulkLoad": {"active": bool, "uid": "...", "blocks": n, "completed": n},
//   "calendar": [{"referenceId", "subject", "location", "start", "end", ...}],
//   "requests": [{"command", "length", "packet"?, "packetCut"?, "outcome"}],  the newest 100
//   "requestCount": n,                                                          all requests
//   "launches": [{"program", "token", "started"}]
// }
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Profile.h"

namespace qvhandheld {

using nlohmann::json;

// A fresh state for a device made from `profile`.
[[nodiscard]] json freshState(const Profile& profile);
// Reads a state file. nullopt with `error` set when it cannot be read or is
// not a state file, or a field the handheld reads has the wrong type (the
// error names it), so that a wrong path is never overwritten.
[[nodiscard]] std::optional<json> loadState(const std::string& path, std::string& error);
// The same for the text of a state file; `error` says what is wrong with it.
[[nodiscard]] std::optional<json> parseState(const std::string& text, std::string& error);
// Writes the whole state atomically with mode 0600.
[[nodiscard]] bool saveState(const std::string& path, const json& state, std::string& error);
// Removes the temporary files that saving leaves beside the state file when
// the process writing them dies (its regular files named
// "<state>.tmp-<pid>-<n>" whose process is gone). Returns their paths.
[[nodiscard]] std::vector<std::string> removeStaleTemporaries(const std::string& statePath);

}  // namespace qvhandheld
