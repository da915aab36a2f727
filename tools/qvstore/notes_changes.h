// What changed in a Notes data folder between two dumps, told in words for a
// person: per database the documents added, removed and changed, and for
// each changed document its items, named by what they mean where that is
// known (the Account document's settings, keys and device items). Key texts
// are never shown, only whether they are set and how long they are.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qvstore {

// `before` and `after` are dumps of the same data folder (notes::fixture's
// JSON). Returns the report, one line per change; it says so when nothing
// changed.
[[nodiscard]] std::string describeNotesChanges(const nlohmann::json& before, const nlohmann::json& after);

}  // namespace qvstore
