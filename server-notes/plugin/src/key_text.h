// Key bytes as the Account document stores them: lower-case hexadecimal,
// two digits per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvnotes::plugin {

[[nodiscard]] std::string toLowerHex(const std::uint8_t* data, std::size_t count);
// Decodes pairs of digits (either case) into out[0, capacity) and stops at
// the first pair that is not two digits or when out is full. Returns the
// bytes decoded; the rest of out is not touched.
std::size_t decodeHex(std::string_view text, std::uint8_t* out, std::size_t capacity);

}  // namespace qvnotes::plugin
