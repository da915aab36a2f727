// Prints a handheld state for a person.
#pragma once

#include <string>

#include "StateFile.h"

namespace qvhandheld {

// PIN, keys (type and identifier only), service records, calendar entries and
// a summary of the request and launch logs. Control characters of texts that
// came from the desktop are shown escaped.
[[nodiscard]] std::string describeState(const json& state);

}  // namespace qvhandheld
