// The two lines the logger writes at start about the machine it runs on.
#pragma once

#include <optional>
#include <string>

namespace qvlog {

// "Local system version: ..." or nothing when the version cannot be had.
[[nodiscard]] std::optional<std::string> systemVersionLine();

// "Lotus Notes version: <FaultRecovery_Build of notes.ini>" or nothing when
// the Notes install folder is not registered or its notes.ini cannot be read.
[[nodiscard]] std::optional<std::string> notesVersionLine();

}  // namespace qvlog
