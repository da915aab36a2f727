// What changed in a MAPI (Exchange) data folder between two dumps, told in
// words for a person: per mailbox the messages added and removed, and for
// each changed message its properties, the handheld configuration
// message's settings named by what they mean. Keys are never shown, only
// that they are set and how long they are; other binary values show only
// their length.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qvstore {

// `before` and `after` are dumps of the same data folder (mapi::fixture's
// JSON). Returns the report, one line per change; it says so when nothing
// changed. Throws std::invalid_argument, naming the value, for a value that
// cannot be what its property holds (a device PIN record that is not hex).
[[nodiscard]] std::string describeMapiChanges(const nlohmann::json& before, const nlohmann::json& after);

}  // namespace qvstore
