// Hexadecimal text for byte blocks (stored capabilities, key texts, log lines).
#pragma once

#include <cstdint>
#include <string>

namespace kvn {

// Byte i from characters 2i and 2i + 1 (either case, high nibble first).
// count below 1 is true at once. A character that is not a hexadecimal
// digit, including the end of the text, stops with false; the bytes before
// it are already written.
bool hexToBytes(std::uint8_t* out, const char* hex, int count);

// Appends two lower-case digits per byte; count below 1 appends nothing.
bool bytesToHex(std::string& text, const std::uint8_t* data, int count);

}  // namespace kvn
