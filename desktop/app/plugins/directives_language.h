// The language identifier with which the desktop directives choose their
// user message, from the locale's language tag (string 5000).
#pragma once

#include <cstdint>
#include <string_view>

namespace qvconfig {

// Case-insensitive; 0 for a tag that is not in the table.
[[nodiscard]] std::uint32_t directivesLanguageFor(std::string_view tag);

}  // namespace qvconfig
