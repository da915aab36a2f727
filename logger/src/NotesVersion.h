// The Notes version line the logger writes at start (the system version line
// is in SystemVersion.h).
#pragma once

#include <optional>
#include <string>

namespace qvlog {

// "Lotus Notes version: <FaultRecovery_Build of notes.ini>" or nothing when
// the Notes install folder is not registered or its notes.ini cannot be read.
[[nodiscard]] std::optional<std::string> notesVersionLine();

}  // namespace qvlog
