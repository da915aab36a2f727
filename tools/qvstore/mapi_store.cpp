#include "mapi_store.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "input_file.h"
#include "mapi/fixture.h"
#include "win/testing/time_zone_keys.h"

namespace qvstore {

bool isMapiFixture(const std::string& jsonText) {
  const auto root = nlohmann::json::parse(jsonText, nullptr, false);
  return root.is_object() && root.value("kind", "") == "mapi";
}

bool isMapiDataFolder(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path path(folder);
  return std::filesystem::exists(path / "directory.db", ec) ||
         std::filesystem::exists(path / "profiles.db", ec) ||
         std::filesystem::is_directory(path / "mailboxes", ec);
}

std::vector<std::filesystem::path> mapiLoadWrites(const std::string& jsonText,
                                                  const std::filesystem::path& folder) {
  const auto root = nlohmann::json::parse(jsonText, nullptr, false);
  std::vector<std::filesystem::path> writes;
  // A store and the journal SQLite keeps beside it, by name.
  auto store = [&writes](const std::filesystem::path& file) {
    writes.push_back(file);
    for (const char* journal : {"-wal", "-shm", "-journal"}) writes.push_back(file.string() + journal);
  };
  auto listed = [&root](const char* key) {
    return root.is_object() && root.contains(key) && root[key].is_array() && !root[key].empty();
  };
  if (listed("users")) store(folder / "directory.db");
  if (listed("profiles")) store(folder / "profiles.db");
  if (listed("mailboxes")) {
    writes.push_back(folder / "mailboxes");
    for (const auto& mailbox : root["mailboxes"]) {
      const std::string name = mailbox.is_object() ? mailbox.value("name", "") : "";
      // Only a plain file name makes a mailbox; any other is refused before writing.
      if (!name.empty() && name.front() != '.' && name.find('/') == std::string::npos)
        store(folder / "mailboxes" / (name + ".db"));
    }
  }
  return writes;
}

namespace {

// The fixture's "windowsTimeZones": {"current": "<zone key>"} goes into the
// registry of QV_REGISTRY_DIR, never into the user's own by accident.
int seedTimeZones(const nlohmann::json& zones) {
  if (!zones.is_object()) return 0;
  const char* registry = std::getenv("QV_REGISTRY_DIR");
  if (!registry || !*registry) {
    std::cerr << "qvstore: QV_REGISTRY_DIR is not set; the Windows time-zone keys were not written\n";
    return 0;
  }
  std::string error;
  if (!win::testing::seedTimeZoneKeys(win::testing::standardTimeZones(), false, &error)) {
    std::cerr << "qvstore: " << error << "\n";
    return 1;
  }
  const std::string current = zones.value("current", "");
  if (current.empty()) return 0;
  const auto* zone = win::testing::findTimeZone(current);
  if (!zone) {
    std::cerr << "qvstore: unknown time zone: " << current << "\n";
    return 1;
  }
  if (!win::testing::seedCurrentTimeZone(*zone, &error)) {
    std::cerr << "qvstore: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int loadMapi(const std::string& fixturePath, const std::string& jsonText, const std::string& folder) {
  const auto root = nlohmann::json::parse(jsonText, nullptr, false);
  const nlohmann::json* zones =
      root.is_object() && root.contains("windowsTimeZones") && root["windowsTimeZones"].is_object()
          ? &root["windowsTimeZones"]
          : nullptr;
  // Known before anything is written, so refused before.
  if (zones != nullptr && zones->contains("current") && (*zones)["current"].is_string()) {
    const std::string current = (*zones)["current"].get<std::string>();
    if (!current.empty() && win::testing::findTimeZone(current) == nullptr) {
      std::cerr << "qvstore: " << fixturePath << ": windowsTimeZones.current: unknown time zone: " << current
                << "\n";
      return 1;
    }
  }
  std::string error;
  if (!mapi::fixture::loadFixture(jsonText, folder, &error)) {
    std::cerr << "qvstore: " << fixturePath << ": " << withoutLibraryTag(error) << "\n";
    return 1;
  }
  return zones != nullptr ? seedTimeZones(*zones) : 0;
}

int dumpMapi(const std::string& folder, std::string* json) {
  std::string error;
  if (!mapi::fixture::dumpDataFolder(folder, json, &error)) {
    std::cerr << "qvstore: " << withoutLibraryTag(error) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace qvstore
