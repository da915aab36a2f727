// Reads one calendar-entry record of a calendar block: the lead-in
// 0x17 0x10 0x01 0x01 0x01, typed values, and the closing zero byte.
#pragma once

#include <optional>
#include <string>

#include "Codec.h"
#include "StateFile.h"

namespace qvhandheld {

// The entry as a person would read it, or nullopt with `error` set.
[[nodiscard]] std::optional<json> decodeCalendarEntry(const Bytes& record, std::string& error);

}  // namespace qvhandheld
