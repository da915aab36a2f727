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

namespace {

// The fixture's "windowsTimeZones", when it is an object.
const nlohmann::json* timeZonesOf(const nlohmann::json& root) {
  return root.is_object() && root.contains("windowsTimeZones") && root["windowsTimeZones"].is_object()
             ? &root["windowsTimeZones"]
             : nullptr;
}

}  // namespace

bool loadMapi(const std::string& jsonText, const std::string& folder, std::string* error) {
  const auto root = nlohmann::json::parse(jsonText, nullptr, false);
  // Known before anything is written, so refused before.
  const nlohmann::json* zones = timeZonesOf(root);
  if (zones != nullptr && zones->contains("current") && (*zones)["current"].is_string()) {
    const std::string current = (*zones)["current"].get<std::string>();
    if (!current.empty() && win::testing::findTimeZone(current) == nullptr) {
      *error = "windowsTimeZones.current: unknown time zone: " + current;
      return false;
    }
  }
  if (!mapi::fixture::loadFixture(jsonText, folder, error)) {
    *error = withoutLibraryTag(*error);
    return false;
  }
  return true;
}

// The fixture's "windowsTimeZones": {"current": "<zone key>"} goes into the
// registry of QV_REGISTRY_DIR, never into the user's own by accident.
bool seedMapiTimeZones(const std::string& jsonText, std::string* error) {
  const auto root = nlohmann::json::parse(jsonText, nullptr, false);
  const nlohmann::json* zones = timeZonesOf(root);
  if (zones == nullptr) return true;
  const char* registry = std::getenv("QV_REGISTRY_DIR");
  if (!registry || !*registry) {
    std::cerr << "qvstore: QV_REGISTRY_DIR is not set; the Windows time-zone keys were not written\n";
    return true;
  }
  if (!win::testing::seedTimeZoneKeys(win::testing::standardTimeZones(), false, error)) return false;
  const std::string current = zones->value("current", "");
  if (current.empty()) return true;
  const auto* zone = win::testing::findTimeZone(current);
  if (!zone) {
    *error = "unknown time zone: " + current;
    return false;
  }
  return win::testing::seedCurrentTimeZone(*zone, error);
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
