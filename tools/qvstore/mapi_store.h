// The MAPI side of qvstore: Exchange data folders (the folder QV_MAPI_DATA
// points at) loaded from and dumped as the fixture JSON of mapi/fixture.h.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qvstore {

// A fixture whose "kind" is "mapi".
bool isMapiFixture(const nlohmann::json& fixture);
// A folder that holds MAPI data (directory.db, profiles.db or mailboxes/).
bool isMapiDataFolder(const std::string& folder);

// Loads the fixture (its text and its value) into `folder` (one that is new or empty). False with the
// reason (for "<fixture file>: <reason>"); a time zone the fixture names
// that is not known is refused before anything is written.
bool loadMapi(const std::string& text, const nlohmann::json& fixture, const std::string& folder,
              std::string* error);
// The fixture's "windowsTimeZones" written into the registry QVConfig reads
// (win::registryFolder(): QV_REGISTRY_DIR, else the user's own). False with
// the reason.
bool seedMapiTimeZones(const nlohmann::json& fixture, std::string* error);

// Prints its error on stderr and returns the exit code.
int dumpMapi(const std::string& folder, std::string* json);

}  // namespace qvstore
