// Property values as the stand-in keeps them: owned C++ values, keyed by
// property id. Narrow and wide texts are both kept wide (UTF-16) and
// converted through the ANSI code page when asked for in the other width.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mapi/mapi.h"

namespace mapi::detail {

using Bytes = std::vector<BYTE>;

struct Value {
  ULONG tag = PR_NULL;                // as it was set (its type says which width a text had)
  std::int64_t number = 0;            // PT_LONG, PT_BOOLEAN, PT_SYSTIME (FILETIME ticks)
  Bytes bytes;                        // PT_BINARY
  std::u16string text;                // PT_STRING8, PT_UNICODE
  std::vector<std::u16string> texts;  // PT_MV_STRING8, PT_MV_UNICODE
  std::vector<Bytes> blobs;           // PT_MV_BINARY

  [[nodiscard]] ULONG type() const { return PROP_TYPE(tag); }
  [[nodiscard]] ULONG id() const { return PROP_ID(tag); }
  bool operator==(const Value&) const = default;

  static Value ofLong(ULONG tag, std::int64_t v);
  static Value ofBool(ULONG tag, bool v);
  static Value ofTime(ULONG tag, std::int64_t fileTime);
  static Value ofBytes(ULONG tag, Bytes v);
  static Value ofText(ULONG tag, std::u16string v);
};

using PropMap = std::map<ULONG, Value>;  // by property id

// Whether a stored value can be handed out under `requested` (same type,
// or a text in the other width; PT_UNSPECIFIED takes the stored type).
bool convertible(const Value& value, ULONG requested);

// From a caller's value. nullopt for types the stand-in does not keep.
std::optional<Value> fromProp(const SPropValue& prop);
// Into a caller's value under the requested tag, allocating with
// MAPIAllocateMore on `parent`. A value that cannot be had comes out as
// PT_ERROR with MAPI_E_NOT_FOUND.
HRESULT toProp(const Value* value, ULONG requested, void* parent, SPropValue* out);
// A whole array of values (one MAPIAllocateBuffer); missing values become
// PT_ERROR. *anyMissing tells whether some did.
HRESULT toPropArray(const PropMap& props, const std::vector<ULONG>& tags, ULONG* count, SPropValue** out,
                    bool* anyMissing);
// Every value of the map, in id order, under its own tag.
std::vector<ULONG> allTags(const PropMap& props);
std::vector<ULONG> tagsOf(const SPropTagArray* tags);

// Stored form in the SQLite files.
Bytes encode(const Value& value);
// The same, added at the end of *out.
void encodeTo(const Value& value, Bytes* out);
std::optional<Value> decode(ULONG tag, const Bytes& data);
// Whether decode takes the stored form (without decoding it).
bool decodable(ULONG tag, const BYTE* data, std::size_t size);

// Text helpers.
std::u16string wideOf(const char* ansi);
std::string ansiOf(const std::u16string& wide);
std::string utf8Of(const std::u16string& wide);
std::u16string wideOfUtf8(const std::string& utf8);
// A narrow name given without MAPI_UNICODE (in the ANSI code page) in the
// UTF-8 the stand-in keeps its names in; null gives the empty text.
std::string utf8OfAnsi(const char* ansi);
bool equalNoCase(const std::u16string& a, const std::u16string& b);
std::u16string lowerCase(std::u16string text);

// FILETIME helpers.
std::int64_t fileTimeOf(const FILETIME& ft);
FILETIME fileTimeFrom(std::int64_t ticks);
std::int64_t nowFileTime();

}  // namespace mapi::detail
