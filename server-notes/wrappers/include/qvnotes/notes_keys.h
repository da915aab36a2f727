// Notes keys written as text or bytes: a UNID in its 32-digit text form and
// the one-number key for a find-by-key in a view sorted by a number column.
#pragma once

#include <array>
#include <cstdint>

#include "notes/global.h"

namespace qvnotes {

// An ITEM_TABLE with one unnamed TYPE_NUMBER item: 18 bytes, little-endian.
struct NumberKey {
  std::array<std::uint8_t, 18> bytes{};
  [[nodiscard]] const void* data() const { return bytes.data(); }
};

// Reads up to four hexadecimal numbers of at most 8 digits (leading white
// space allowed) into File word 1, File word 0, Note word 1, Note word 0.
// Words the text does not supply keep their value. Null arguments: nothing.
void parseUNID(const char* text, notes::UNID* out);

// The key for `number`; values from 2^31 up stay positive.
void makeNumberKey(NumberKey* out, std::uint32_t number);

}  // namespace qvnotes
