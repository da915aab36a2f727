// The handheld's state and its request / launch log, kept as JSON in one
// file that is replaced atomically (temporary file, then rename) and readable
// by its owner only, plus the journal beside it (StateJournal.h) with the
// changes of the requests served since. Key bytes never reach either: keys
// are kept by type, identifier and length.
//
// {
//   "journalSequence": n,   the last request of the journal it holds (absent: 0)
//   "device":   {"pin": n, "model": "...", "passwordAttemptsLeft": n, "connects": n},
//   "itPolicy": null | {"time": n, "length": n},
//   "services": [{"name", "book", "routing", "serverText", "body", "key": null | {...}}],
//   "keys":     [{"service", "type", "identifier", "length"}],
//   "bulkLoad": {"active": bool, "uid": "...", "blocks": n, "completed": n},
//   "calendar": [{"referenceId", "subject", "location", "start", "end", ...}],
//   "requests": [{"command", "length", "packet"?, "packetCut"?, "outcome"}],  the newest 100
//   "requestCount": n,                                                          all requests
//   "launches": [{"program", "token", "started"}],                             the newest 100
//   "launchCount": n                                                            all launches
// }
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Profile.h"

namespace qvhandheld {

using nlohmann::json;

// A fresh state for a device made from `profile`.
[[nodiscard]] json freshState(const Profile& profile);
// Reads a state file and its journal, consistently while a running handheld
// writes them: the state file with the journal's newer lines applied.
// `sequence` receives the number of the last request it holds; `note` says
// when the journal's last line was cut short and left out. nullopt with
// `error` set when either cannot be read, the file is not a state file, a
// line of the journal is damaged (the error names it), or a field the
// handheld reads has the wrong type (the error names it), so that a wrong
// path is never overwritten.
[[nodiscard]] std::optional<json> readState(const std::string& path, std::string& error,
                                            std::uint64_t& sequence, std::string& note);
// The same, for those who need only the state.
[[nodiscard]] std::optional<json> loadState(const std::string& path, std::string& error);
// The same for the text of a state file (no journal); `error` says what is
// wrong with it. `sequence`, when given, receives its "journalSequence".
[[nodiscard]] std::optional<json> parseState(const std::string& text, std::string& error,
                                             std::uint64_t* sequence = nullptr);
// Writes the whole state atomically with mode 0600, as holding the journal up
// to request `sequence`. `bytes`, when given, receives the file's size.
[[nodiscard]] bool saveState(const std::string& path, const json& state, std::string& error,
                             std::uint64_t sequence = 0, std::uint64_t* bytes = nullptr);
// Removes the temporary files that saving leaves beside the state file when
// the process writing them dies (its regular files named
// "<state>.tmp-<pid>-<n>" whose process is gone). Returns their paths.
[[nodiscard]] std::vector<std::string> removeStaleTemporaries(const std::string& statePath);

}  // namespace qvhandheld
