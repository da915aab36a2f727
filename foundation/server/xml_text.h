// Loading the mail system's XML texts and the number forms their values
// use. Internal to the server-side foundation.
//
// The texts arrive as narrow ANSI text; they are parsed as that text says,
// whatever encoding an XML declaration claims, and values come back as
// ANSI text. Document type declarations are skipped, never loaded, and no
// external entity is ever resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace kvn::xml {

// Loads the text into doc. A text that is null, empty or not well-formed
// leaves doc empty and is still a success (a non-empty malformed text is
// logged); false only when the text cannot be converted or memory runs
// out (logged as a load failure).
bool loadDocument(const char* ansiText, std::size_t length, pugi::xml_document& doc);

// ANSI <-> the parser's UTF-8. Characters without an ANSI form become the
// code page's default character.
std::string ansiToUtf8(std::string_view ansi, bool* ok = nullptr);
std::string utf8ToAnsi(std::string_view utf8);

// The attribute's value as ANSI text.
std::string valueOf(const pugi::xml_attribute& attribute);
// All the text inside an element (its text and CDATA descendants), as ANSI.
std::string textContentOf(const pugi::xml_node& element);

// C atoi: optional white space and sign, then digits up to the first other
// character; no digits give 0. Out-of-range values clamp to the int range.
std::int32_t parseDecimal(std::string_view text);
// C strtoul on a 32-bit unsigned long: white space, an optional sign (a
// minus negates modulo 2^32), an optional "0x" prefix for base 16 (base 0
// picks 16, 8 or 10 from the prefix); overflow gives 4294967295. endUsed,
// when given, receives the number of characters consumed (0 when no
// digits were read).
std::uint32_t parseUnsigned32(std::string_view text, int base, std::size_t* endUsed = nullptr);

}  // namespace kvn::xml
