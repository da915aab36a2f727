// The MAPI side of qvstore: Exchange data folders (the folder QV_MAPI_DATA
// points at) loaded from and dumped as the fixture JSON of mapi/fixture.h.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvstore {

// A fixture whose "kind" is "mapi".
bool isMapiFixture(const std::string& jsonText);
// A folder that holds MAPI data (directory.db, profiles.db or mailboxes/).
bool isMapiDataFolder(const std::string& folder);

// The files and folders a load of the fixture writes into `folder` (one that
// is new or empty), in the order it makes them: what a refused load removes.
std::vector<std::filesystem::path> mapiLoadWrites(const std::string& jsonText,
                                                  const std::filesystem::path& folder);

// Both print their errors on stderr (a load's named with the fixture file) and
// return the exit code.
int loadMapi(const std::string& fixturePath, const std::string& jsonText, const std::string& folder);
int dumpMapi(const std::string& folder, std::string* json);

}  // namespace qvstore
