/*
 * Converts property values between three forms: MAPI SPropValue structures, the owned Value record
 * used inside the library, and a little-endian byte encoding. fromProp copies a caller's
 * SPropValue into a Value. toProp and toPropArray build SPropValues back from Values, with every
 * string and binary allocated inside one parent block, and switch between 8-bit and wide text
 * where the requested tag asks for it. encode and decode turn a Value into bytes and back, and
 * decodable checks bytes by decode's rules without building anything. The remaining helpers handle
 * code-page conversion, a simple case fold and FILETIME ticks.
 */
#include "values.h"

#include <cstring>

#include "win/codepage.h"
#include "win/systime.h"

namespace mapi::detail {

// Only the low 32 bits survive, because v is cast to int32 before it is widened again: 0x100000001
// is stored as 1 and 0xFFFFFFFF as -1.
Value Value::ofLong(ULONG tag, std::int64_t v) {
  Value out;
  out.tag = tag;
  out.number = static_cast<std::int32_t>(v);
  return out;
}

Value Value::ofBool(ULONG tag, bool v) {
  Value out;
  out.tag = tag;
  out.number = v ? 1 : 0;
  return out;
}

// fileTime is kept as given, in the same 100-nanosecond FILETIME ticks that fileTimeOf produces.
Value Value::ofTime(ULONG tag, std::int64_t fileTime) {
  Value out;
  out.tag = tag;
  out.number = fileTime;
  return out;
}

Value Value::ofBytes(ULONG tag, Bytes v) {
  Value out;
  out.tag = tag;
  out.bytes = std::move(v);
  return out;
}

Value Value::ofText(ULONG tag, std::u16string v) {
  Value out;
  out.tag = tag;
  out.text = std::move(v);
  return out;
}

namespace {

bool isText(ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; }
bool isMvText(ULONG type) { return type == PT_MV_STRING8 || type == PT_MV_UNICODE; }

}  // namespace

// PT_UNSPECIFIED and the exact stored type always match. 8-bit and wide strings stand in for each
// other, single or multi-valued. Anything else does not match; for example, PT_LONG asked of a
// PT_UNICODE value fails, and toProp then reports the entry as not found.
bool convertible(const Value& value, ULONG requested) {
  const ULONG want = PROP_TYPE(requested);
  const ULONG have = value.type();
  if (want == PT_UNSPECIFIED || want == have) return true;
  return (isText(want) && isText(have)) || (isMvText(want) && isMvText(have));
}

// 8-bit text is widened through wideOf, so both string types are stored the same way. The result
// is nullopt for a type outside the handled set, and for a null pointer where data is required. A
// binary with cb zero may have a null pointer.
std::optional<Value> fromProp(const SPropValue& prop) {
  Value v;
  v.tag = prop.ulPropTag;
  switch (PROP_TYPE(prop.ulPropTag)) {
    case PT_LONG:
      v.number = prop.Value.l;
      return v;
    case PT_BOOLEAN:
      v.number = prop.Value.b ? 1 : 0;
      return v;
    case PT_SYSTIME:
      v.number = fileTimeOf(prop.Value.ft);
      return v;
    case PT_BINARY:
      if (prop.Value.bin.cb && !prop.Value.bin.lpb) return std::nullopt;
      v.bytes.assign(prop.Value.bin.lpb, prop.Value.bin.lpb + prop.Value.bin.cb);
      return v;
    case PT_STRING8:
      if (!prop.Value.lpszA) return std::nullopt;
      v.text = wideOf(prop.Value.lpszA);
      return v;
    case PT_UNICODE:
      if (!prop.Value.lpszW) return std::nullopt;
      v.text = prop.Value.lpszW;
      return v;
    case PT_MV_STRING8:
      for (ULONG i = 0; i < prop.Value.MVszA.cValues; ++i) {
        if (!prop.Value.MVszA.lppszA[i]) return std::nullopt;
        v.texts.push_back(wideOf(prop.Value.MVszA.lppszA[i]));
      }
      return v;
    case PT_MV_UNICODE:
      for (ULONG i = 0; i < prop.Value.MVszW.cValues; ++i) {
        if (!prop.Value.MVszW.lppszW[i]) return std::nullopt;
        v.texts.emplace_back(prop.Value.MVszW.lppszW[i]);
      }
      return v;
    case PT_MV_BINARY:
      for (ULONG i = 0; i < prop.Value.MVbin.cValues; ++i) {
        const SBinary& b = prop.Value.MVbin.lpbin[i];
        if (b.cb && !b.lpb) return std::nullopt;
        v.blobs.emplace_back(b.lpb, b.lpb + b.cb);
      }
      return v;
    default:
      return std::nullopt;
  }
}

namespace {

// At least one byte is requested, so an empty string or binary still gets a non-null pointer
// inside the parent's allocation.
HRESULT more(ULONG size, void* parent, void** out) {
  return MAPIAllocateMore(size == 0 ? 1 : size, parent, out);
}

// The text is narrowed through ansiOf before copying; a conversion that fails copies an empty
// string.
HRESULT copyAnsi(const std::u16string& text, void* parent, char** out) {
  std::string narrow = ansiOf(text);
  void* memory = nullptr;
  if (HRESULT hr = more(static_cast<ULONG>(narrow.size() + 1), parent, &memory)) return hr;
  std::memcpy(memory, narrow.c_str(), narrow.size() + 1);
  *out = static_cast<char*>(memory);
  return S_OK;
}

HRESULT copyWide(const std::u16string& text, void* parent, char16_t** out) {
  void* memory = nullptr;
  if (HRESULT hr = more(static_cast<ULONG>((text.size() + 1) * sizeof(char16_t)), parent, &memory)) return hr;
  std::memcpy(memory, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  *out = static_cast<char16_t*>(memory);
  return S_OK;
}

// cb is set first, and lpb stays null until the allocation succeeds.
HRESULT copyBytes(const Bytes& bytes, void* parent, SBinary* out) {
  out->cb = static_cast<ULONG>(bytes.size());
  out->lpb = nullptr;
  void* memory = nullptr;
  if (HRESULT hr = more(static_cast<ULONG>(bytes.size()), parent, &memory)) return hr;
  if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
  out->lpb = static_cast<BYTE*>(memory);
  return S_OK;
}

}  // namespace

// All string and binary storage is chained to parent, so freeing parent releases it; after a
// failure part-way, that cleanup is the caller's. A missing or non-convertible value is not a
// failure: it becomes PT_ERROR with MAPI_E_NOT_FOUND under the requested id, and the call returns
// S_OK.
HRESULT toProp(const Value* value, ULONG requested, void* parent, SPropValue* out) {
  *out = SPropValue{};
  if (requested == PR_NULL) {
    out->ulPropTag = PR_NULL;
    return S_OK;
  }
  if (!value || !convertible(*value, requested)) {
    out->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(requested));
    out->Value.err = MAPI_E_NOT_FOUND;
    return S_OK;
  }
  // PT_UNSPECIFIED takes the stored type; otherwise the requested type wins, so a PT_UNICODE value
  // asked for as PT_STRING8 is narrowed by copyAnsi.
  ULONG type = PROP_TYPE(requested) == PT_UNSPECIFIED ? value->type() : PROP_TYPE(requested);
  out->ulPropTag = PROP_TAG(type, PROP_ID(requested));
  switch (type) {
    case PT_LONG:
      out->Value.l = static_cast<LONG>(value->number);
      return S_OK;
    case PT_BOOLEAN:
      out->Value.b = value->number ? 1 : 0;
      return S_OK;
    case PT_SYSTIME:
      out->Value.ft = fileTimeFrom(value->number);
      return S_OK;
    case PT_BINARY:
      return copyBytes(value->bytes, parent, &out->Value.bin);
    case PT_STRING8:
      return copyAnsi(value->text, parent, &out->Value.lpszA);
    case PT_UNICODE:
      return copyWide(value->text, parent, &out->Value.lpszW);
    case PT_MV_STRING8:
    case PT_MV_UNICODE: {
      const ULONG n = static_cast<ULONG>(value->texts.size());
      void* memory = nullptr;
      if (HRESULT hr = more(n * sizeof(void*), parent, &memory)) return hr;
      if (type == PT_MV_STRING8) {
        out->Value.MVszA.cValues = n;
        out->Value.MVszA.lppszA = static_cast<char**>(memory);
        for (ULONG i = 0; i < n; ++i) {
          if (HRESULT hr = copyAnsi(value->texts[i], parent, &out->Value.MVszA.lppszA[i])) return hr;
        }
      } else {
        out->Value.MVszW.cValues = n;
        out->Value.MVszW.lppszW = static_cast<char16_t**>(memory);
        for (ULONG i = 0; i < n; ++i) {
          if (HRESULT hr = copyWide(value->texts[i], parent, &out->Value.MVszW.lppszW[i])) return hr;
        }
      }
      return S_OK;
    }
    case PT_MV_BINARY: {
      const ULONG n = static_cast<ULONG>(value->blobs.size());
      void* memory = nullptr;
      if (HRESULT hr = more(n * sizeof(SBinary), parent, &memory)) return hr;
      out->Value.MVbin.cValues = n;
      out->Value.MVbin.lpbin = static_cast<SBinary*>(memory);
      for (ULONG i = 0; i < n; ++i) {
        if (HRESULT hr = copyBytes(value->blobs[i], parent, &out->Value.MVbin.lpbin[i])) return hr;
      }
      return S_OK;
    }
    default:
      out->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(requested));
      out->Value.err = MAPI_E_NOT_FOUND;
      return S_OK;
  }
}

// Values are looked up by property id alone, so the requested type may differ from the stored one,
// and the output follows the request order in one block. Absent or unconvertible entries become
// PT_ERROR and set *anyMissing. An allocation failure frees the block and leaves *out null and
// *count zero. An empty tag list still allocates one entry.
HRESULT toPropArray(const PropMap& props, const std::vector<ULONG>& tags, ULONG* count, SPropValue** out,
                    bool* anyMissing) {
  *out = nullptr;
  *count = 0;
  void* memory = nullptr;
  const ULONG n = static_cast<ULONG>(tags.size());
  if (HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (n ? n : 1)), &memory))
    return hr;
  auto* values = static_cast<SPropValue*>(memory);
  bool missing = false;
  for (ULONG i = 0; i < n; ++i) {
    auto found = props.find(PROP_ID(tags[i]));
    const Value* value = found == props.end() ? nullptr : &found->second;
    if (HRESULT hr = toProp(value, tags[i], memory, &values[i])) {
      MAPIFreeBuffer(memory);
      return hr;
    }
    if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) missing = true;
  }
  *out = values;
  *count = n;
  if (anyMissing) *anyMissing = missing;
  return S_OK;
}

// Each entry is the stored value's full tag, type included, in the map's iteration order.
std::vector<ULONG> allTags(const PropMap& props) {
  std::vector<ULONG> tags;
  tags.reserve(props.size());
  for (const auto& [id, value] : props) tags.push_back(value.tag);
  return tags;
}

std::vector<ULONG> tagsOf(const SPropTagArray* tags) {
  std::vector<ULONG> out;
  if (!tags) return out;
  out.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  return out;
}

namespace {

// v is appended as four bytes, least significant first: 0x01020304 becomes 04 03 02 01.
void putU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void putChunk(Bytes& out, const BYTE* data, std::size_t size) {
  putU32(out, static_cast<std::uint32_t>(size));
  out.insert(out.end(), data, data + size);
}

std::u16string wideFromLe(const BYTE* data, std::size_t size) {
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return text;
}

// Splits length-prefixed chunks; nullopt when the data is cut short.
std::optional<std::vector<Bytes>> chunks(const Bytes& data) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  // A four-byte count comes first, then count chunks, each preceded by its four-byte length. Each
  // check compares a length against the bytes still left, so a large length ends in nullopt
  // instead of reading past the end.
  if (data.size() < 4) return std::nullopt;
  std::uint32_t count =
      data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (data.size() - at < 4) return std::nullopt;
    std::uint32_t size = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                         (static_cast<std::uint32_t>(data[at + 3]) << 24);
    at += 4;
    if (data.size() - at < size) return std::nullopt;
    out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return out;
}

}  // namespace

// Numbers, booleans and times take eight bytes, little-endian. Binary is appended raw. Both string
// types become UTF-16LE with no terminator or length. Multi-valued types get a four-byte count,
// then length-prefixed items, so texts {u"ab"} encode as 01 00 00 00, 04 00 00 00, 61 00 62 00. An
// unknown type appends nothing.
void encodeTo(const Value& value, Bytes* out) {
  auto appendLe = [out](const std::u16string& text) {
    for (char16_t c : text) {
      out->push_back(static_cast<BYTE>(c & 0xFF));
      out->push_back(static_cast<BYTE>(c >> 8));
    }
  };
  switch (value.type()) {
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_SYSTIME: {
      auto v = static_cast<std::uint64_t>(value.number);
      for (int i = 0; i < 8; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
      return;
    }
    case PT_BINARY:
      out->insert(out->end(), value.bytes.begin(), value.bytes.end());
      return;
    case PT_STRING8:
    case PT_UNICODE:
      appendLe(value.text);
      return;
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
      putU32(*out, static_cast<std::uint32_t>(value.texts.size()));
      for (const auto& text : value.texts) {
        // The prefix counts bytes, two per UTF-16 unit, which is why decode and decodable insist
        // on even lengths.
        putU32(*out, static_cast<std::uint32_t>(text.size() * 2));
        appendLe(text);
      }
      return;
    case PT_MV_BINARY:
      putU32(*out, static_cast<std::uint32_t>(value.blobs.size()));
      for (const auto& blob : value.blobs) putChunk(*out, blob.data(), blob.size());
      return;
    default:
      return;
  }
}

Bytes encode(const Value& value) {
  Bytes out;
  encodeTo(value, &out);
  return out;
}

// The rules mirror decode's: numbers need exactly eight bytes, binary may have any length, and
// text needs an even length. Multi-valued types need every length-prefixed part to be complete,
// and each part must be even for text. An unknown type is never decodable.
bool decodable(ULONG tag, const BYTE* data, std::size_t size) {
  auto parts = [&](bool evenOnly) {
    if (size < 4) return false;
    const std::uint32_t count =
        data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (size - at < 4) return false;
      const std::uint32_t part = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                                 (static_cast<std::uint32_t>(data[at + 3]) << 24);
      at += 4;
      if (size - at < part || (evenOnly && part % 2)) return false;
      at += part;
    }
    return true;
  };
  switch (PROP_TYPE(tag)) {
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_SYSTIME:
      return size == 8;
    case PT_BINARY:
      return true;
    case PT_STRING8:
    case PT_UNICODE:
      return size % 2 == 0;
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
      return parts(true);
    case PT_MV_BINARY:
      return parts(false);
    default:
      return false;
  }
}

// The type comes from tag, since the bytes do not carry it, and PT_STRING8 is read as UTF-16LE as
// encode wrote it. A wrong length, a cut-short part or an unknown type gives nullopt.
std::optional<Value> decode(ULONG tag, const Bytes& data) {
  Value v;
  v.tag = tag;
  switch (PROP_TYPE(tag)) {
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_SYSTIME: {
      if (data.size() != 8) return std::nullopt;
      std::uint64_t n = 0;
      for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(data[i]) << (8 * i);
      v.number = static_cast<std::int64_t>(n);
      return v;
    }
    case PT_BINARY:
      v.bytes = data;
      return v;
    case PT_STRING8:
    case PT_UNICODE:
      if (data.size() % 2) return std::nullopt;
      v.text = wideFromLe(data.data(), data.size());
      return v;
    case PT_MV_STRING8:
    case PT_MV_UNICODE: {
      auto parts = chunks(data);
      if (!parts) return std::nullopt;
      for (const auto& part : *parts) {
        if (part.size() % 2) return std::nullopt;
        v.texts.push_back(wideFromLe(part.data(), part.size()));
      }
      return v;
    }
    case PT_MV_BINARY: {
      auto parts = chunks(data);
      if (!parts) return std::nullopt;
      v.blobs = std::move(*parts);
      return v;
    }
    default:
      return std::nullopt;
  }
}

// A null pointer or a failed conversion yields an empty string.
std::u16string wideOf(const char* ansi) { return win::ToWide(ansi ? ansi : "").value_or(u""); }

std::string ansiOf(const std::u16string& wide) {
  // The whole text at once: a surrogate pair is one character (four bytes
  // of UTF-8, one '?' in Windows-1252, as the system's conversion does).
  return win::ToNarrow(wide).value_or(std::string());
}

std::string utf8Of(const std::u16string& wide) { return win::ToNarrow(wide, win::CP_UTF8).value_or(""); }
std::u16string wideOfUtf8(const std::string& utf8) { return win::ToWide(utf8, win::CP_UTF8).value_or(u""); }
// The text goes through UTF-16, so the system code page decides how each byte is read before it
// becomes UTF-8.
std::string utf8OfAnsi(const char* ansi) { return utf8Of(wideOf(ansi)); }

namespace {
// Only ASCII capitals and the units 0xC0 to 0xDE, except 0xD7, are folded by adding 32; for
// example, 0xC9 becomes 0xE9. All other units, including surrogates, are left unchanged.
char16_t lowerUnit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  return c;
}
}  // namespace

// The strings are compared unit by unit after lowerUnit, so strings of different lengths never
// match.
bool equalNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerUnit(a[i]) != lowerUnit(b[i])) return false;
  }
  return true;
}

std::u16string lowerCase(std::u16string text) {
  for (char16_t& c : text) c = lowerUnit(c);
  return text;
}

std::int64_t fileTimeOf(const FILETIME& ft) { return static_cast<std::int64_t>(win::FileTimeToUInt64(ft)); }

FILETIME fileTimeFrom(std::int64_t ticks) {
  return win::FileTimeFromUInt64(static_cast<std::uint64_t>(ticks));
}

// Returns the current system time in the tick form that ofTime stores.
std::int64_t nowFileTime() {
  FILETIME now{};
  win::GetSystemTimeAsFileTime(&now);
  return fileTimeOf(now);
}

}  // namespace mapi::detail
