/*
 * Reads a UNID from hexadecimal text, and builds an 18-byte key that holds one number. parseUNID
 * fills the UNID's four 32-bit words in text order. makeNumberKey writes a fixed header of 16-bit
 * words, then the number as a double, every field with its low byte first.
 */
#include "qvnotes/notes_keys.h"

#include <cstdio>
#include <cstring>

namespace qvnotes {

void parseUNID(const char* text, notes::UNID* out) {
  if (text == nullptr || out == nullptr) return;
  // words starts from the UNID's current values and is ordered File high, File low, Note high,
  // Note low. A field the text lacks is never written, so "0000000A0000000B" sets File.Innards[1]
  // to 0xA and File.Innards[0] to 0xB and leaves the Note words as they were.
  unsigned int words[4] = {out->File.Innards[1], out->File.Innards[0], out->Note.Innards[1],
                           out->Note.Innards[0]};
  // The text is data, the format a constant: each field is up to 8 digits.
  const int read = std::sscanf(text, "%8x%8x%8x%8x", &words[0], &words[1], &words[2], &words[3]);
  if (read >= 1) out->File.Innards[1] = words[0];
  if (read >= 2) out->File.Innards[0] = words[1];
  if (read >= 3) out->Note.Innards[1] = words[2];
  if (read >= 4) out->Note.Innards[0] = words[3];
}

void makeNumberKey(NumberKey* out, std::uint32_t number) {
  if (out == nullptr) return;
  // put16 stores its low byte first: 0x0300 becomes bytes 0x00 then 0x03.
  auto put16 = [out](std::size_t offset, std::uint16_t value) {
    out->bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    out->bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(0, 18);      // total length
  put16(2, 1);       // one item
  put16(4, 0);       // unnamed
  put16(6, 10);      // type word + double
  put16(8, 0x0300);  // TYPE_NUMBER
  const double value = static_cast<double>(number);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // Bytes 10 to 17 hold the double's bit pattern, low byte first, so out->bytes needs room for the
  // 18 bytes that the length word states.
  for (std::size_t i = 0; i < 8; ++i) out->bytes[10 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace qvnotes
