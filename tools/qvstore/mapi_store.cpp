#include "mapi_store.h"

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "input_file.h"
#include "mapi/fixture.h"
#include "win/testing/time_zone_keys.h"

namespace qvstore {

bool isMapiFixture(const nlohmann::json& fixture) {
  if (!fixture.is_object()) return false;
  const auto kind = fixture.find("kind");
  return kind != fixture.end() && *kind == "mapi";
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

bool loadMapi(const std::string& text, const nlohmann::json& fixture, const std::string& folder,
              std::string* error) {
  // Known before anything is written, so refused before.
  const nlohmann::json* zones = timeZonesOf(fixture);
  if (zones != nullptr && zones->contains("current") && (*zones)["current"].is_string()) {
    const std::string current = (*zones)["current"].get<std::string>();
    if (!current.empty() && win::testing::findTimeZone(current) == nullptr) {
      *error = "windowsTimeZones.current: unknown time zone: " + current;
      return false;
    }
  }
  if (!mapi::fixture::loadFixture(text, folder, error)) {
    *error = withoutLibraryTag(*error);
    return false;
  }
  return true;
}

// The fixture's "windowsTimeZones": {"current": "<zone key>"} goes into the
// registry the program reads, its default folder too when QV_REGISTRY_DIR is
// not set: a load and a run of the program without it agree.
bool seedMapiTimeZones(const nlohmann::json& fixture, std::string* error) {
  const nlohmann::json* zones = timeZonesOf(fixture);
  if (zones == nullptr) return true;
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
