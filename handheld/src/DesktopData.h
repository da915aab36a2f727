// Reads the desktop data the program writes to the handheld: the IT policy
// and one service record per service, with the encryption key to use.
#pragma once

#include <optional>
#include <string>

#include "Codec.h"
#include "StateFile.h"

namespace qvhandheld {

struct DesktopData {
  json itPolicy;  // null or {"time", "length"}
  json services;  // array of service records
  json keys;      // array of {"service", "type", "identifier", "length"}
};

// nullopt with `error` set when the data is malformed.
[[nodiscard]] std::optional<DesktopData> decodeDesktopData(const Bytes& data, std::string& error);

}  // namespace qvhandheld
