// The calendar entries the handheld was sent, read from its request log on
// their own, apart from the handheld's reading: each calendar-block
// request's record, its reference id and its series' id.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace qve2e {

struct Delivered {
  std::uint32_t referenceId = 0;
  std::optional<std::uint32_t> parentId;  // an exception's series
};

// The entries of the calendar-block requests of a handheld's state, in the order sent.
[[nodiscard]] std::vector<Delivered> deliveredEntries(const nlohmann::json& handheldState);

}  // namespace qve2e
