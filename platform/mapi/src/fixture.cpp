/*
 * Loads a JSON fixture into a data folder and dumps a data folder back to JSON in the same shape.
 * Loading checks every field, and refuses existing mailboxes, before writing; then it writes users
 * and profiles and fills each new mailbox in one transaction through Loader, which finds or makes
 * folders by path and writes messages, recipients, attachments and embedded messages. Property
 * keys go through parseKey and tagOf, which accept PR_ names, PidLid aliases, raw hex tags and
 * set:id:type forms; the dump writes keys back through keyOf. Every error is thrown by fail and
 * becomes error text at the two entry points.
 */
#include "mapi/fixture.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "fixture_internal.h"
#include "mailbox.h"
#include "recurrence_fixture.h"
#include "system.h"
#include "win/systime.h"

namespace mapi::fixture {
namespace {

using detail::Bytes;
using detail::Kind;
using detail::Mailbox;
using detail::ObjectRow;
using detail::PropMap;
using detail::Value;
using Json = nlohmann::ordered_json;

struct Named {
  const char* name;
  ULONG tag;
};

// Stringizes its argument, so QV_TAG(PR_SUBJECT_W) gives {"PR_SUBJECT_W", PR_SUBJECT_W}.
#define QV_TAG(name) \
  { #name, name }
// Both parseKey and the dump's keyOf search this list; a tag not listed is dumped as 0x and eight
// hex digits, which parseKey reads back.
const Named kTags[] = {
    QV_TAG(PR_MESSAGE_CLASS_A),
    QV_TAG(PR_MESSAGE_CLASS_W),
    QV_TAG(PR_SENSITIVITY),
    QV_TAG(PR_SUBJECT_A),
    QV_TAG(PR_SUBJECT_W),
    QV_TAG(PR_SENT_REPRESENTING_ENTRYID),
    QV_TAG(PR_SENT_REPRESENTING_NAME_A),
    QV_TAG(PR_SENT_REPRESENTING_NAME_W),
    QV_TAG(PR_SENT_REPRESENTING_ADDRTYPE_A),
    QV_TAG(PR_SENT_REPRESENTING_EMAIL_ADDRESS_A),
    QV_TAG(PR_RECIPIENT_TYPE),
    QV_TAG(PR_MESSAGE_FLAGS),
    QV_TAG(PR_ENTRYID),
    QV_TAG(PR_BODY_A),
    QV_TAG(PR_BODY_W),
    QV_TAG(PR_DISPLAY_NAME_A),
    QV_TAG(PR_DISPLAY_NAME_W),
    QV_TAG(PR_ADDRTYPE_A),
    QV_TAG(PR_ADDRTYPE_W),
    QV_TAG(PR_EMAIL_ADDRESS_A),
    QV_TAG(PR_EMAIL_ADDRESS_W),
    QV_TAG(PR_COMMENT_A),
    QV_TAG(PR_SEARCH_KEY),
    QV_TAG(PR_IPM_SUBTREE_ENTRYID),
    QV_TAG(PR_IPM_OUTBOX_ENTRYID),
    QV_TAG(PR_IPM_WASTEBASKET_ENTRYID),
    QV_TAG(PR_IPM_SENTMAIL_ENTRYID),
    QV_TAG(PR_FOLDER_TYPE),
    QV_TAG(PR_CONTAINER_CLASS_A),
    QV_TAG(PR_CONTAINER_CLASS_W),
    QV_TAG(PR_IPM_APPOINTMENT_ENTRYID),
    QV_TAG(PR_IPM_CONTACT_ENTRYID),
    QV_TAG(PR_IPM_JOURNAL_ENTRYID),
    QV_TAG(PR_IPM_NOTE_ENTRYID),
    QV_TAG(PR_IPM_TASK_ENTRYID),
    QV_TAG(PR_IPM_DRAFTS_ENTRYID),
    QV_TAG(PR_ADDITIONAL_REN_ENTRYIDS),
    QV_TAG(PR_ATTACH_DATA_BIN),
    QV_TAG(PR_ATTACH_FILENAME_A),
    QV_TAG(PR_ATTACH_METHOD),
    QV_TAG(PR_ATTACH_LONG_FILENAME_A),
    QV_TAG(PR_RENDERING_POSITION),
    QV_TAG(PR_ATTACH_MIME_TAG_A),
    QV_TAG(PR_DISPLAY_TYPE),
    QV_TAG(PR_SMTP_ADDRESS_A),
    QV_TAG(PR_SEND_RICH_INFO),
    QV_TAG(PR_RECIPIENT_TRACKSTATUS),
    QV_TAG(PR_ATTACHMENT_HIDDEN),
};
#undef QV_TAG

struct NamedSet {
  const char* name;
  win::GUID guid;
};
// Names accepted for the set of a named key and written back by setName; any other set is written
// and read as braced GUID text.
const NamedSet kSets[] = {{"PSETID_Appointment", PSETID_Appointment},
                          {"PSETID_Common", PSETID_Common},
                          {"PSETID_Meeting", PSETID_Meeting},
                          {"PS_PUBLIC_STRINGS", PS_PUBLIC_STRINGS},
                          {"PS_MAPI", PS_MAPI}};

struct Alias {
  const char* name;
  const win::GUID* set;
  LONG lid;
  ULONG type;
};
// Each alias fixes a set, a numeric id and a type; the dump writes an alias only when all three
// match, so the same id with another type comes out in set:id:type form.
const Alias kAliases[] = {
    {"PidLidAppointmentStartWhole", &PSETID_Appointment, PidLidAppointmentStartWhole, PT_SYSTIME},
    {"PidLidAppointmentEndWhole", &PSETID_Appointment, PidLidAppointmentEndWhole, PT_SYSTIME},
    {"PidLidLocation", &PSETID_Appointment, PidLidLocation, PT_UNICODE},
    {"PidLidReminderSet", &PSETID_Common, PidLidReminderSet, PT_BOOLEAN},
    {"PidLidReminderDelta", &PSETID_Common, PidLidReminderDelta, PT_LONG},
    {"PidLidRecurring", &PSETID_Appointment, PidLidRecurring, PT_BOOLEAN},
    {"PidLidExceptionReplaceTime", &PSETID_Appointment, PidLidExceptionReplaceTime, PT_SYSTIME},
    {"PidLidClipStart", &PSETID_Appointment, PidLidClipStart, PT_SYSTIME},
    {"PidLidClipEnd", &PSETID_Appointment, PidLidClipEnd, PT_SYSTIME},
    {"PidLidAppointmentDuration", &PSETID_Appointment, PidLidAppointmentDuration, PT_LONG},
    {"PidLidAppointmentRecur", &PSETID_Appointment, PidLidAppointmentRecur, PT_BINARY},
    {"PidLidReminderSignalTime", &PSETID_Common, PidLidReminderSignalTime, PT_SYSTIME},
    {"PidLidCleanGlobalObjectId", &PSETID_Meeting, PidLidCleanGlobalObjectId, PT_BINARY},
    {"PidLidGlobalObjectId", &PSETID_Meeting, PidLidGlobalObjectId, PT_BINARY},
    {"PidLidAppointmentSubType", &PSETID_Appointment, PidLidAppointmentSubType, PT_BOOLEAN},
    {"PidLidBusyStatus", &PSETID_Appointment, PidLidBusyStatus, PT_LONG},
    {"PidLidRecurrenceType", &PSETID_Appointment, PidLidRecurrenceType, PT_LONG},
    {"PidLidTimeZoneStruct", &PSETID_Appointment, PidLidTimeZoneStruct, PT_BINARY},
    {"PidLidTimeZoneDescription", &PSETID_Appointment, PidLidTimeZoneDescription, PT_STRING8},
    {"PidLidResponseStatus", &PSETID_Appointment, PidLidResponseStatus, PT_LONG},
    {"PidLidToAttendeesString", &PSETID_Appointment, PidLidToAttendeesString, PT_UNICODE},
};

struct TypeName {
  const char* name;
  ULONG type;
};
// The types a set:id:type key may name; typeName writes any other type as 0x and four hex digits,
// which typeOf does not accept.
const TypeName kTypes[] = {{"PT_LONG", PT_LONG},
                           {"PT_BOOLEAN", PT_BOOLEAN},
                           {"PT_SYSTIME", PT_SYSTIME},
                           {"PT_BINARY", PT_BINARY},
                           {"PT_STRING8", PT_STRING8},
                           {"PT_UNICODE", PT_UNICODE},
                           {"PT_MV_STRING8", PT_MV_STRING8},
                           {"PT_MV_UNICODE", PT_MV_UNICODE},
                           {"PT_MV_BINARY", PT_MV_BINARY}};

using internal::decimal;
using internal::fail;
using internal::Failure;

// Reads of a mailbox: one that fails ends the load or the dump with why,
// rather than leaving out what could not be read.
[[noreturn]] void failRead(HRESULT status) { fail("cannot read the mailbox: " + detail::statusText(status)); }

std::vector<ObjectRow> childrenOf(Mailbox& box, std::int64_t parent, Kind kind) {
  std::vector<ObjectRow> out;
  if (HRESULT hr = box.children(parent, kind, &out)) failRead(hr);
  return out;
}

PropMap storedProps(Mailbox& box, std::int64_t id) {
  PropMap out;
  if (HRESULT hr = box.props(id, &out)) failRead(hr);
  return out;
}

// Two upper-case digits per byte, high half first: bytes 0x0A 0xFF give 0AFF, and no bytes give an
// empty text.
std::string hexOf(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (BYTE b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Separators are skipped anywhere, even between the two digits of a byte, so 0A-FF, 0A:FF and
// 0-AFF all give 0x0A 0xFF; a digit left over at the end is refused.
Bytes bytesOfHex(const std::string& text, const std::string& where) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == ':') continue;  // allowed as separators
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) fail(std::string(where).append(": not hex: ").append(text));
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<BYTE>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) fail(where + ": odd number of hex digits");
  return out;
}

// The braced form is 38 characters, so 40 leaves room for the terminator.
std::string guidText(const win::GUID& g) {
  char text[40];
  (void)std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                      g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                      g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Known set names are tried first, then the braced form guidText writes, with all eleven fields
// needed, so a dumped set loads again.
std::optional<win::GUID> setOf(const std::string& name) {
  for (const NamedSet& s : kSets) {
    if (name == s.name) return s.guid;
  }
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  if (std::sscanf(name.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                  &b[3], &b[4], &b[5], &b[6], &b[7]) == 11) {
    win::GUID g{d1, static_cast<std::uint16_t>(d2), static_cast<std::uint16_t>(d3), {}};
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b[i]);
    return g;
  }
  return std::nullopt;
}

std::string setName(const win::GUID& guid) {
  for (const NamedSet& s : kSets) {
    if (s.guid == guid) return s.name;
  }
  return guidText(guid);
}

std::optional<ULONG> typeOf(const std::string& name) {
  for (const TypeName& t : kTypes) {
    if (name == t.name) return t.type;
  }
  return std::nullopt;
}

std::string typeName(ULONG type) {
  for (const TypeName& t : kTypes) {
    if (t.type == type) return t.name;
  }
  char text[12];
  (void)std::snprintf(text, sizeof text, "0x%04X", type);
  return text;
}

// 1 to `most` hex digits, nothing else (no sign, no spaces).
std::optional<ULONG> hexNumber(const std::string& text, std::size_t most) {
  if (text.empty() || text.size() > most) return std::nullopt;
  ULONG value = 0;
  for (char c : text) {
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) return std::nullopt;
    value = value << 4 | static_cast<ULONG>(v);
  }
  return value;
}

// A property key as the fixture writes it: a tag, or a named property still
// to be entered in a mailbox's map.
struct Key {
  std::optional<ULONG> tag;
  const Alias* alias = nullptr;
  win::GUID set{};
  std::optional<LONG> lid;  // else named by `name`
  std::string name;
  ULONG type = 0;
};

// PR_ names are tried first, then PidLid aliases, then the two forms told apart by their colons.
Key parseKey(const std::string& key, const std::string& where) {
  Key out;
  for (const Named& n : kTags) {
    if (key == n.name) {
      out.tag = n.tag;
      return out;
    }
  }
  for (const Alias& a : kAliases) {
    if (key == a.name) {
      out.alias = &a;
      out.type = a.type;
      return out;
    }
  }
  const auto first = key.find(':');
  const auto last = key.rfind(':');
  // None or one colon means a raw tag: 0x6201_0102 loses its underscore to give 0x62010102, and
  // anything but 0x with eight digits is refused.
  if (first == std::string::npos || first == last) {
    // "0x62010102" or "0x6201_0102"
    std::string digits = key.rfind("0x", 0) == 0 ? key.substr(2) : std::string();
    if (digits.size() == 9 && digits[4] == '_') digits.erase(4, 1);
    auto tag = digits.size() == 8 ? hexNumber(digits, 8) : std::nullopt;
    if (!tag) fail(where + ": unknown property (a PR_ name, a PidLid name, 0xIIIITTTT or set:id:type)");
    out.tag = *tag;
    return out;
  }
  // The set ends at the first colon and the type begins after the last, so a name may hold colons
  // itself: PS_PUBLIC_STRINGS:a:b:PT_LONG names a:b.
  const std::string setPart = key.substr(0, first);
  const std::string namePart = key.substr(first + 1, last - first - 1);
  const std::string typePart = key.substr(last + 1);
  const auto set = setOf(setPart);
  if (!set) fail(where + ": unknown property set " + setPart);
  const auto type = typeOf(typePart);
  if (!type) fail(where + ": unknown property type " + typePart);
  out.set = *set;
  out.type = *type;
  // A name part starting with 0x is always read as a numeric id, never as a string name.
  if (namePart.rfind("0x", 0) == 0) {
    auto lid = hexNumber(namePart.substr(2), 8);
    if (!lid) fail(where + ": the id of a named property is 0x and 1 to 8 hex digits: " + namePart);
    out.lid = static_cast<LONG>(*lid);
  } else {
    if (namePart.empty()) fail(where + ": a named property needs an id or a name");
    out.name = namePart;
  }
  return out;
}

// A property key of the fixture as a tag of the mailbox (named properties
// are entered in its map).
ULONG tagOf(Mailbox* box, const std::string& key, const std::string& where) {
  // Plain tags need no mailbox; only named keys are looked up in the map, which is why checkProps
  // can use parseKey with no mailbox at all.
  const Key parsed = parseKey(key, where);
  if (parsed.tag) return *parsed.tag;
  if (!box) fail(where + ": named property outside a mailbox");
  std::optional<ULONG> id;
  if (parsed.alias) {
    id = box->namedId(*parsed.alias->set, MNID_ID, parsed.alias->lid, u"", true);
  } else if (parsed.lid) {
    id = box->namedId(parsed.set, MNID_ID, *parsed.lid, u"", true);
  } else {
    id = box->namedId(parsed.set, MNID_STRING, 0, detail::wideOfUtf8(parsed.name), true);
  }
  // An id of 0 is refused like no id; the tag puts the key's type in the low word and the mapped
  // id in the high word.
  if (!id || !*id) fail(where + ": cannot name " + key);
  return PROP_TAG(parsed.type, *id);
}

// "YYYY-MM-DDTHH:MM:SSZ" exactly, or a relative date in place of the day
// ("today+3T15:00:00Z"); a day the month lacks is refused.
std::int64_t timeOf(const std::string& given, const std::string& where) {
  // Relative days are resolved first, so the checks below see only the plain form.
  const std::string text = internal::resolveRelativeDate(given, where);
  const auto y = decimal(text, 0, 4), mo = decimal(text, 5, 2), d = decimal(text, 8, 2),
             h = decimal(text, 11, 2), mi = decimal(text, 14, 2), s = decimal(text, 17, 2);
  // The length and every separator must match exactly, so a missing Z or a space in place of T is
  // refused.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z' || !y || !mo || !d || !h || !mi || !s) {
    fail(where + ": time is not YYYY-MM-DDTHH:MM:SSZ (or today/monday+N in place of the day): " + given);
  }
  win::SYSTEMTIME st;
  st.wYear = static_cast<win::WORD>(*y);
  st.wMonth = static_cast<win::WORD>(*mo);
  st.wDay = static_cast<win::WORD>(*d);
  st.wHour = static_cast<win::WORD>(*h);
  st.wMinute = static_cast<win::WORD>(*mi);
  st.wSecond = static_cast<win::WORD>(*s);
  win::FILETIME ft;
  // Ranges of month, day, hour and the rest are left to SystemTimeToFileTime, whose refusal gives
  // the no such time error.
  if (!win::SystemTimeToFileTime(&st, &ft)) fail(where + ": no such time: " + given);
  return detail::fileTimeOf(ft);
}

// The inverse of timeOf to the second; ticks that do not convert come out as their decimal count.
std::string timeText(std::int64_t ticks) {
  win::SYSTEMTIME st;
  win::FILETIME ft = detail::fileTimeFrom(ticks);
  if (!win::FileTimeToSystemTime(&ft, &st)) return std::to_string(ticks);
  char text[64];
  (void)std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay,
                      st.wHour, st.wMinute, st.wSecond);
  return text;
}

Value valueOf(ULONG tag, const Json& j, const std::string& where) {
  Value v;
  v.tag = tag;
  switch (PROP_TYPE(tag)) {
    case PT_LONG:
      // Signed 32 bits, as a dump writes it: nothing wraps.
      if (!j.is_number_integer() || (j.is_number_unsigned() && j.get<std::uint64_t>() > INT32_MAX) ||
          (!j.is_number_unsigned() &&
           (j.get<std::int64_t>() < INT32_MIN || j.get<std::int64_t>() > INT32_MAX))) {
        fail(where + ": needs a whole number from -2147483648 to 2147483647");
      }
      v.number = static_cast<std::int32_t>(j.get<std::int64_t>());
      return v;
    case PT_BOOLEAN:
      // true is stored as 1 and false as 0; a number is no boolean here.
      if (!j.is_boolean()) fail(where + ": needs true or false");
      v.number = j.get<bool>() ? 1 : 0;
      return v;
    case PT_SYSTIME:
      if (!j.is_string()) fail(where + ": needs a time");
      // Times take the same form as created, relative days included.
      v.number = timeOf(j.get<std::string>(), where);
      return v;
    case PT_BINARY:
      // A hex text, or a list of hex texts joined in order: ["0102", "03"] gives 01 02 03.
      if (j.is_string()) {
        v.bytes = bytesOfHex(j.get<std::string>(), where);
      } else if (j.is_array()) {
        for (const Json& part : j) {
          if (!part.is_string()) fail(where + ": needs hex texts");
          Bytes more = bytesOfHex(part.get<std::string>(), where);
          v.bytes.insert(v.bytes.end(), more.begin(), more.end());
        }
      } else {
        fail(where + ": needs hex text");
      }
      return v;
    case PT_STRING8:
    // Both 8-bit and Unicode texts are kept as UTF-16 converted from the JSON's UTF-8.
    case PT_UNICODE:
      if (!j.is_string()) fail(where + ": needs a text");
      v.text = detail::wideOfUtf8(j.get<std::string>());
      return v;
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
      if (!j.is_array()) fail(where + ": needs a list of texts");
      for (const Json& item : j) {
        if (!item.is_string()) fail(where + ": needs a list of texts");
        v.texts.push_back(detail::wideOfUtf8(item.get<std::string>()));
      }
      return v;
    case PT_MV_BINARY:
      if (!j.is_array()) fail(where + ": needs a list of hex texts");
      for (const Json& item : j) {
        if (!item.is_string()) fail(where + ": needs a list of hex texts");
        v.blobs.push_back(bytesOfHex(item.get<std::string>(), where));
      }
      return v;
    default:
      // Any other type is refused, named by typeName in the message.
      fail(where + ": type " + typeName(PROP_TYPE(tag)) + " is not kept");
  }
}

// A property's value; the recurrence pattern may be written field by field.
Value valueFor(const std::string& key, ULONG tag, const Json& j, const std::string& where) {
  // Only the PidLidAppointmentRecur key itself takes the object form; the same property named as
  // set:id:type must be hex.
  if (key == "PidLidAppointmentRecur" && j.is_object()) {
    Value v;
    v.tag = tag;
    v.bytes = internal::recurrenceOf(j, where).blob;
    return v;
  }
  return valueOf(tag, j, where);
}

std::int32_t int32At(const Bytes& bytes, std::size_t at) {
  // Little-endian: bytes 88 FF FF FF give -120.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[at]) | bytes[at + 1] << 8 |
                                   bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// A series written field by field may leave its start and end to its
// pattern: its first occurrence, at the pattern's times in the
// appointment's zone. Only a zone without daylight saving converts without
// a rule. The UTC start and end in file-time ticks, or nothing when the
// fixture gives both.
struct SeriesTimes {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};
SeriesTimes seriesTimes(const Json& props, const std::string& where) {
  SeriesTimes out;
  // Nothing is derived unless the pattern is written field by field.
  if (!props.is_object() || !props.contains("PidLidAppointmentRecur") ||
      !props["PidLidAppointmentRecur"].is_object())
    return out;
  const bool hasStart = props.contains("PidLidAppointmentStartWhole");
  const bool hasEnd = props.contains("PidLidAppointmentEndWhole");
  if (hasStart && hasEnd) return out;
  // With both missing, the message names the start.
  const std::string missing =
      where + (hasStart ? ".PidLidAppointmentEndWhole" : ".PidLidAppointmentStartWhole");
  if (!props.contains("PidLidTimeZoneStruct"))
    fail(missing +
         ": missing (it follows from the pattern only with the appointment's PidLidTimeZoneStruct)");
  const Value zone =
      valueOf(PROP_TAG(PT_BINARY, 0), props["PidLidTimeZoneStruct"], where + ".PidLidTimeZoneStruct");
  if (zone.bytes.size() != 48) fail(where + ".PidLidTimeZoneStruct: needs the 48-byte time-zone structure");
  // The 16-bit value at bytes 34 and 35 must be zero, the case the message calls a zone without
  // daylight saving.
  if ((zone.bytes[34] | zone.bytes[35] << 8) != 0)
    fail(missing + ": missing (it follows from the pattern only in a zone without daylight saving)");
  // The first two 32-bit values are added as the offset in minutes that takes the pattern's local
  // times to UTC.
  const std::int64_t bias = static_cast<std::int64_t>(int32At(zone.bytes, 0)) + int32At(zone.bytes, 4);
  const auto pattern =
      internal::recurrenceOf(props["PidLidAppointmentRecur"], where + ".PidLidAppointmentRecur");
  constexpr std::int64_t kTicksPerMinute = 600000000LL;
  // A minute is 600,000,000 ticks of 100 ns, so firstStart counts minutes: with an offset of -60,
  // a local start of 600 becomes 540 minutes, 324,000,000,000 ticks.
  if (!hasStart) out.start = (pattern.firstStart + bias) * kTicksPerMinute;
  if (!hasEnd) out.end = (pattern.firstEnd + bias) * kTicksPerMinute;
  return out;
}

// Keyed by property id, so of two keys with one id, such as PR_SUBJECT_A and PR_SUBJECT_W, the
// later in the fixture's order stays.
PropMap propsOf(Mailbox* box, const Json& j, const std::string& where) {
  PropMap out;
  if (j.is_null()) return out;
  if (!j.is_object()) fail(where + ": props must be an object");
  for (const auto& [key, value] : j.items()) {
    const std::string at = std::string(where).append(".").append(key);
    const ULONG tag = tagOf(box, key, at);
    out[PROP_ID(tag)] = valueFor(key, tag, value, at);
  }
  return out;
}

// One per mailbox being loaded: holds the open mailbox and, once a user is looked up, the
// directory; loadFixture holds the mailbox lock and a transaction around its calls.
struct Loader {
  std::filesystem::path dataFolder;
  std::shared_ptr<Mailbox> box;

  // Both created and modified take the fixture's created time; without it the times stay as insert
  // set them.
  void setTimes(std::int64_t id, const Json& message) {
    if (!message.contains("created")) return;
    const std::int64_t created = timeOf(message["created"].get<std::string>(), "created");
    detail::Statement s(box->db().handle(), "UPDATE objects SET created = ?, modified = ? WHERE id = ?");
    s.bind(1, created).bind(2, created).bind(3, id);
    if (!s.run()) fail("cannot set times: " + box->db().lastError());
  }

  std::unique_ptr<detail::Database> directory;  // opened at the first user looked up

  // A directory user named by its distinguished name.
  data::User user(const std::string& dn, const std::string& where) {
    HRESULT status = S_OK;
    // Until a directory opens, each lookup tries again; not found, from the open or from the
    // search, ends as no such user.
    if (!directory) directory = detail::openDirectory(dataFolder, false, nullptr, &status);
    std::optional<data::User> found;
    if (directory) status = detail::findUser(*directory, dn, &found);
    if (status != S_OK && status != MAPI_E_NOT_FOUND)
      fail(where + ": directory: " + detail::statusText(status));
    if (!found) fail(where + ": no such user: " + dn);
    return *found;
  }

  void message(const Json& m, std::int64_t parent, const std::string& where) {
    const bool associated = m.value("associated", false);
    // Every message passes 0 here, where recipients and attachments pass their list index.
    auto id = box->insert(Kind::Message, parent, 0, associated ? detail::kAssociated : 0);
    PropMap props;
    // The directory user's properties come first so the fixture's own props, merged after, can
    // replace them.
    if (m.contains("sentRepresenting")) {
      const data::User from = user(m["sentRepresenting"].get<std::string>(), where + ".sentRepresenting");
      props[PROP_ID(PR_SENT_REPRESENTING_ENTRYID)] =
          Value::ofBytes(PR_SENT_REPRESENTING_ENTRYID, detail::abEntryId(from.distinguishedName));
      props[PROP_ID(PR_SENT_REPRESENTING_NAME_W)] =
          Value::ofText(PR_SENT_REPRESENTING_NAME_W, detail::wideOfUtf8(from.displayName));
      props[PROP_ID(PR_SENT_REPRESENTING_ADDRTYPE_A)] = Value::ofText(PR_SENT_REPRESENTING_ADDRTYPE_A, u"EX");
      props[PROP_ID(PR_SENT_REPRESENTING_EMAIL_ADDRESS_A)] =
          Value::ofText(PR_SENT_REPRESENTING_EMAIL_ADDRESS_A, detail::wideOfUtf8(from.distinguishedName));
    }
    for (auto& [pid, value] : propsOf(box.get(), m.value("props", Json()), where + ".props"))
      props[pid] = std::move(value);
    // Derived times are added only where the fixture left them out, so none replaces a given one.
    const SeriesTimes series = seriesTimes(m.value("props", Json()), where + ".props");
    for (const auto& [key, ticks] : {std::pair{"PidLidAppointmentStartWhole", series.start},
                                     std::pair{"PidLidAppointmentEndWhole", series.end}}) {
      if (!ticks) continue;
      Value v;
      // The alias key gives the same named tag the props use, so a derived time lands on the same
      // property.
      v.tag = tagOf(box.get(), key, where);
      v.number = *ticks;
      props[PROP_ID(v.tag)] = v;
    }
    // The insert is checked only here, after the props are built, so a bad prop fails first with
    // its own path.
    if (!id || !box->replaceProps(*id, props)) fail(where + ": not written");
    setTimes(*id, m);
    std::int64_t row = 0;
    for (const Json& r : m.value("recipients", Json::array())) {
      const std::string at = where + ".recipients[" + std::to_string(row) + "]";
      PropMap recipient;
      if (r.contains("user")) {
        const data::User to = user(r["user"].get<std::string>(), at + ".user");
        // Only these seven properties of the directory user are copied; the rest of userProps is
        // left out.
        for (ULONG tag : {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W, PR_DISPLAY_TYPE,
                          PR_SEARCH_KEY, PR_SEND_RICH_INFO}) {
          PropMap all = detail::userProps(to);
          auto found = all.find(PROP_ID(tag));
          if (found != all.end()) recipient[PROP_ID(tag)] = found->second;
        }
        // To is the default, which a recipient's own PR_RECIPIENT_TYPE prop replaces.
        recipient[PROP_ID(PR_RECIPIENT_TYPE)] = Value::ofLong(PR_RECIPIENT_TYPE, MAPI_TO);
      }
      for (auto& [pid, value] : propsOf(box.get(), r.value("props", Json()), at + ".props")) {
        recipient[pid] = std::move(value);
      }
      auto rid = box->insert(Kind::Recipient, *id, row++, 0);
      if (!rid || !box->replaceProps(*rid, recipient)) fail(at + ": not written");
    }
    std::int64_t number = 0;
    for (const Json& a : m.value("attachments", Json::array())) {
      const std::string at = where + ".attachments[" + std::to_string(number) + "]";
      auto aid = box->insert(Kind::Attachment, *id, number++, 0);
      if (!aid || !box->replaceProps(*aid, propsOf(box.get(), a.value("props", Json()), at + ".props"))) {
        fail(at + ": not written");
      }
      // An embedded message has the attachment as parent and is written the same way, recursively.
      if (a.contains("message")) message(a["message"], *aid, at + ".message");
    }
  }

  std::int64_t folderAt(const std::string& path) {
    std::int64_t current = box->rootId();
    std::size_t at = 0;
    // <= keeps the last part, which has no slash after it; empty parts are skipped, so
    // /Inbox//Sub/ walks Inbox then Sub, and an empty path gives the root.
    while (at <= path.size()) {
      std::size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      const std::u16string name = detail::wideOfUtf8(path.substr(at, end - at));
      at = end + 1;
      if (name.empty()) continue;
      std::int64_t next = 0;
      for (const ObjectRow& child : childrenOf(*box, current, Kind::Folder)) {
        PropMap p = storedProps(*box, child.id);
        auto found = p.find(PROP_ID(PR_DISPLAY_NAME_W));
        // Names match without regard to case, and of several matches the last child wins.
        if (found != p.end() && detail::equalNoCase(found->second.text, name)) next = child.id;
      }
      // A missing folder is made as a generic folder with only this name.
      if (!next) {
        auto id = box->insert(Kind::Folder, current, 0, 0);
        PropMap p;
        p[PROP_ID(PR_DISPLAY_NAME_W)] = Value::ofText(PR_DISPLAY_NAME_W, name);
        p[PROP_ID(PR_FOLDER_TYPE)] = Value::ofLong(PR_FOLDER_TYPE, FOLDER_GENERIC);
        if (!id || !box->replaceProps(*id, p)) fail("cannot make folder " + path);
        next = *id;
      }
      current = next;
    }
    return current;
  }

  void folder(const Json& f, const std::string& where) {
    // A folder entry without a path names the root, so its props and messages go to the root
    // folder.
    const std::string path = f.value("path", "");
    const std::int64_t id = folderAt(path);
    if (f.contains("props")) {
      // The props are merged onto what the folder already stores, so a folder named by several
      // entries keeps every entry's props, later ones winning.
      PropMap p = storedProps(*box, id);
      for (auto& [pid, value] : propsOf(box.get(), f["props"], where + ".props")) p[pid] = std::move(value);
      if (!box->replaceProps(id, p)) fail(where + ": cannot write folder " + path);
    }
    int n = 0;
    for (const Json& m : f.value("messages", Json::array()))
      message(m, id, where + ".messages[" + std::to_string(n++) + "]");
  }
};

// ---- checks: every field's type and value, named with its path, before anything is written

enum class Type { Text, Boolean, Integer, Array, Object };

const char* typeText(Type type) {
  switch (type) {
    case Type::Text:
      return "a text";
    case Type::Boolean:
      return "true or false";
    case Type::Integer:
      return "an integer";
    case Type::Array:
      return "an array";
    case Type::Object:
      return "an object";
  }
  return "?";
}

bool isType(const Json& j, Type type) {
  switch (type) {
    case Type::Text:
      return j.is_string();
    case Type::Boolean:
      return j.is_boolean();
    case Type::Integer:
      return j.is_number_integer();
    case Type::Array:
      return j.is_array();
    case Type::Object:
      return j.is_object();
  }
  return false;
}

void expectType(const Json& j, Type type, const std::string& where) {
  if (!isType(j, type)) fail(where + ": expected " + typeText(type) + ", found " + j.type_name());
}

// The fields of an object that are present must have their types.
void expectFields(const Json& object, const std::string& where,
                  std::initializer_list<std::pair<const char*, Type>> fields) {
  // Unlisted fields pass without a check.
  expectType(object, Type::Object, where);
  for (const auto& [name, type] : fields) {
    if (object.contains(name)) expectType(object[name], type, where + "." + name);
  }
}

std::string at(const std::string& where, const char* list, std::size_t index) {
  // at("m", "recipients", 2) gives m.recipients[2].
  return where + "." + list + "[" + std::to_string(index) + "]";
}

// Each element of an optional list, with its path.
template <typename Fn>
void eachOf(const Json& object, const char* list, const std::string& where, Fn check) {
  if (!object.contains(list)) return;
  // Called only after the list's type was checked as an array, so size and indexing walk its
  // elements.
  for (std::size_t i = 0; i < object[list].size(); ++i) check(object[list][i], at(where, list, i));
}

void checkProps(const Json& props, const std::string& where) {
  expectType(props, Type::Object, where);
  for (const auto& [key, value] : props.items()) {
    const std::string path = std::string(where).append(".").append(key);
    // Without a mailbox a named key is checked with id 0 and its own type, enough to check the
    // value's form; seriesTimes then checks what a left-out start or end needs.
    const Key parsed = parseKey(key, path);
    (void)valueFor(key, parsed.tag ? *parsed.tag : PROP_TAG(parsed.type, 0), value, path);
  }
  (void)seriesTimes(props, where);
}

void checkMessage(const Json& m, const std::string& where) {
  expectFields(m, where,
               {{"associated", Type::Boolean},
                {"created", Type::Text},
                {"sentRepresenting", Type::Text},
                {"props", Type::Object},
                {"recipients", Type::Array},
                {"attachments", Type::Array}});
  // Checked with the same timeOf the load uses, so a bad time is refused before anything is
  // written.
  if (m.contains("created")) timeOf(m["created"].get<std::string>(), where + ".created");
  if (m.contains("props")) checkProps(m["props"], where + ".props");
  eachOf(m, "recipients", where, [](const Json& r, const std::string& path) {
    expectFields(r, path, {{"user", Type::Text}, {"props", Type::Object}});
    if (r.contains("props")) checkProps(r["props"], path + ".props");
  });
  eachOf(m, "attachments", where, [](const Json& a, const std::string& path) {
    expectFields(a, path, {{"props", Type::Object}, {"message", Type::Object}});
    if (a.contains("props")) checkProps(a["props"], path + ".props");
    // Embedded messages are checked as deeply as they nest.
    if (a.contains("message")) checkMessage(a["message"], path + ".message");
  });
}

void checkFixture(const Json& root) {
  expectFields(root, "the fixture",
               {{"kind", Type::Text},
                {"users", Type::Array},
                {"profiles", Type::Array},
                {"mailboxes", Type::Array},
                {"windowsTimeZones", Type::Object}});
  // Of windowsTimeZones only current is checked.
  if (root.contains("windowsTimeZones"))
    expectFields(root["windowsTimeZones"], "windowsTimeZones", {{"current", Type::Text}});
  auto path = [](const char* list, std::size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
  };
  for (std::size_t i = 0; i < root.value("users", Json::array()).size(); ++i) {
    const Json& u = root["users"][i];
    expectFields(u, path("users", i),
                 {{"dn", Type::Text},
                  {"name", Type::Text},
                  {"server", Type::Text},
                  {"organization", Type::Text},
                  {"proxies", Type::Array},
                  {"mailbox", Type::Text},
                  {"displayType", Type::Integer}});
    eachOf(u, "proxies", path("users", i),
           [](const Json& proxy, const std::string& where) { expectType(proxy, Type::Text, where); });
    // A negative number is no unsigned JSON integer, so -1 is refused here, as is 4294967296.
    if (u.contains("displayType") &&
        (!u["displayType"].is_number_unsigned() || u["displayType"].get<std::uint64_t>() > 0xFFFFFFFFu)) {
      fail(path("users", i) + ".displayType: needs a whole number from 0 to 4294967295");
    }
  }
  for (std::size_t i = 0; i < root.value("profiles", Json::array()).size(); ++i) {
    expectFields(
        root["profiles"][i], path("profiles", i),
        {{"name", Type::Text}, {"user", Type::Text}, {"server", Type::Text}, {"default", Type::Boolean}});
  }
  for (std::size_t i = 0; i < root.value("mailboxes", Json::array()).size(); ++i) {
    const Json& m = root["mailboxes"][i];
    expectFields(m, path("mailboxes", i),
                 {{"name", Type::Text}, {"displayName", Type::Text}, {"folders", Type::Array}});
    eachOf(m, "folders", path("mailboxes", i), [](const Json& f, const std::string& where) {
      expectFields(f, where, {{"path", Type::Text}, {"props", Type::Object}, {"messages", Type::Array}});
      if (f.contains("props")) checkProps(f["props"], where + ".props");
      eachOf(f, "messages", where,
             [](const Json& message, const std::string& at) { checkMessage(message, at); });
    });
  }
}

// ---- dump ----

std::string keyOf(const ULONG tag, const std::vector<detail::NamedProp>& names) {
  // Ids from 0x8000 up are named properties, looked up in the mailbox's map; an id missing there
  // falls through to the PR_ names and then raw hex.
  if (PROP_ID(tag) >= 0x8000) {
    for (const detail::NamedProp& n : names) {
      if (n.id != PROP_ID(tag)) continue;
      if (n.kind == MNID_ID) {
        for (const Alias& a : kAliases) {
          if (*a.set == n.guid && a.lid == n.lid && a.type == PROP_TYPE(tag)) return a.name;
        }
        char id[12];
        (void)std::snprintf(id, sizeof id, "0x%04X", static_cast<unsigned>(n.lid));
        return setName(n.guid) + ":" + id + ":" + typeName(PROP_TYPE(tag));
      }
      return setName(n.guid) + ":" + detail::utf8Of(n.name) + ":" + typeName(PROP_TYPE(tag));
    }
  }
  for (const Named& n : kTags) {
    if (n.tag == tag) return n.name;
  }
  char text[12];
  (void)std::snprintf(text, sizeof text, "0x%08X", tag);
  return text;
}

Json jsonOf(const Value& v) {
  switch (v.type()) {
    case PT_LONG:
      // Cast to 32 signed bits, so a stored long comes out in the range valueOf accepts.
      return static_cast<std::int32_t>(v.number);
    case PT_BOOLEAN:
      return v.number != 0;
    case PT_SYSTIME:
      return timeText(v.number);
    case PT_BINARY:
      return hexOf(v.bytes);
    case PT_STRING8:
    case PT_UNICODE:
      return detail::utf8Of(v.text);
    case PT_MV_STRING8:
    case PT_MV_UNICODE: {
      Json out = Json::array();
      for (const auto& t : v.texts) out.push_back(detail::utf8Of(t));
      return out;
    }
    case PT_MV_BINARY: {
      Json out = Json::array();
      for (const auto& b : v.blobs) out.push_back(hexOf(b));
      return out;
    }
    default:
      // Types jsonOf cannot write come out as null.
      return nullptr;
  }
}

Json propsJson(const PropMap& props, const std::vector<detail::NamedProp>& names,
               std::initializer_list<ULONG> skip) {
  Json out = Json::object();
  for (const auto& [id, value] : props) {
    bool skipped = false;
    // Skipped by id alone, so a value of any type under that id is left out.
    for (ULONG s : skip) skipped = skipped || PROP_ID(s) == id;
    if (!skipped) out[keyOf(value.tag, names)] = jsonOf(value);
  }
  return out;
}

// `seen`: the objects dumped so far; one met again (a loop of parents) is damage.
void once(std::set<std::int64_t>* seen, std::int64_t id) {
  if (!seen->insert(id).second) failRead(MAPI_E_CORRUPT_STORE);
}

Json messageJson(Mailbox& box, const ObjectRow& row, const std::vector<detail::NamedProp>& names,
                 std::set<std::int64_t>* seen) {
  once(seen, row.id);
  Json m = Json::object();
  // associated is written only when set, and recipients and attachments only when present,
  // matching the load's defaults; created is always written.
  if (row.flags & detail::kAssociated) m["associated"] = true;
  m["created"] = timeText(row.created);
  m["props"] = propsJson(storedProps(box, row.id), names, {});
  Json recipients = Json::array();
  for (const ObjectRow& r : childrenOf(box, row.id, Kind::Recipient)) {
    Json recipient = Json::object();
    recipient["props"] = propsJson(storedProps(box, r.id), names, {});
    recipients.push_back(recipient);
  }
  if (!recipients.empty()) m["recipients"] = recipients;
  Json attachments = Json::array();
  for (const ObjectRow& a : childrenOf(box, row.id, Kind::Attachment)) {
    Json attach = Json::object();
    attach["props"] = propsJson(storedProps(box, a.id), names, {});
    auto embedded = childrenOf(box, a.id, Kind::Message);
    // Only the first embedded message of an attachment is dumped; a load writes at most one.
    if (!embedded.empty()) attach["message"] = messageJson(box, embedded.front(), names, seen);
    attachments.push_back(attach);
  }
  if (!attachments.empty()) m["attachments"] = attachments;
  return m;
}

void foldersJson(Mailbox& box, std::int64_t parent, const std::string& path,
                 const std::vector<detail::NamedProp>& names, std::set<std::int64_t>* seen, Json& out) {
  for (const ObjectRow& f : childrenOf(box, parent, Kind::Folder)) {
    once(seen, f.id);
    PropMap p = storedProps(box, f.id);
    auto name = p.find(PROP_ID(PR_DISPLAY_NAME_W));
    const std::string here =
        (path.empty() ? "" : path + "/") + (name == p.end() ? "" : detail::utf8Of(name->second.text));
    Json folder = Json::object();
    folder["path"] = here;
    // Name and folder type are left out because the path carries the name and folderAt sets the
    // type of a folder it makes.
    Json props = propsJson(p, names, {PR_DISPLAY_NAME_W, PR_FOLDER_TYPE});
    if (!props.empty()) folder["props"] = props;
    Json messages = Json::array();
    for (const ObjectRow& m : childrenOf(box, f.id, Kind::Message))
      messages.push_back(messageJson(box, m, names, seen));
    if (!messages.empty()) folder["messages"] = messages;
    out.push_back(folder);
    // Each folder is written before its subfolders, depth first, with its path built from its
    // parents' names.
    foldersJson(box, f.id, here, names, seen, out);
  }
}

}  // namespace

// Returns false with the reason in error, when given; on true every mailbox of the fixture has
// been committed.
bool loadFixture(const std::string& jsonText, const std::filesystem::path& dataFolder, std::string* error) {
  const internal::LoadDay day;  // every relative date of the fixture counts from the same day
  try {
    // Parse errors from the JSON library are std::exception and land in the last catch.
    const Json root = Json::parse(jsonText);
    if (!root.is_object()) fail("the fixture must be a JSON object");
    checkFixture(root);
    // Refuse before writing anything when a mailbox cannot be made.
    const Json mailboxes = root.value("mailboxes", Json::array());
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
      const std::string name = mailboxes[i].value("name", "");
      auto file = detail::mailboxFile(dataFolder, name);
      if (!file) fail("mailboxes[" + std::to_string(i) + "].name: bad mailbox name: " + name);
      std::error_code ec;
      // An error while checking counts as not existing.
      if (std::filesystem::exists(*file, ec)) fail("mailbox exists: " + file->string());
    }
    const Json users = root.value("users", Json::array());
    // Users are put one by one; a failing user reports its index with the reason data::putUser
    // gives.
    for (std::size_t i = 0; i < users.size(); ++i) {
      const Json& u = users[i];
      data::User user;
      user.distinguishedName = u.value("dn", "");
      user.displayName = u.value("name", "");
      user.homeServer = u.value("server", "");
      // A missing organization keeps the data::User default.
      user.organization = u.value("organization", user.organization);
      user.proxyAddresses = u.value("proxies", std::vector<std::string>{});
      user.mailbox = u.value("mailbox", "");
      // DT_MAILUSER when missing; the dump leaves it out when it is DT_MAILUSER, so a round trip
      // keeps it.
      user.displayType = u.value("displayType", DT_MAILUSER);
      std::string why;
      if (!data::putUser(dataFolder, user, &why)) fail("users[" + std::to_string(i) + "]: " + why);
    }
    const Json profiles = root.value("profiles", Json::array());
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      const Json& p = profiles[i];
      std::string why;
      if (!data::putProfile(dataFolder, p.value("name", ""), p.value("user", ""), p.value("server", ""),
                            p.value("default", false), &why)) {
        fail("profiles[" + std::to_string(i) + "]: " + why);
      }
    }
    // Users and profiles are written before any mailbox, and each mailbox commits on its own, so a
    // failure in a later mailbox leaves earlier ones written.
    for (std::size_t mailbox = 0; mailbox < mailboxes.size(); ++mailbox) {
      const Json& m = mailboxes[mailbox];
      const std::string name = m.value("name", "");
      std::string why;
      // Without a displayName the store is named Mailbox - and the mailbox name.
      if (!data::createMailbox(dataFolder, name, m.value("displayName", "Mailbox - " + name), &why))
        fail("mailboxes[" + std::to_string(mailbox) + "]: " + why);
      Loader loader;
      loader.dataFolder = dataFolder;
      if (Mailbox::open(*detail::mailboxFile(dataFolder, name), &loader.box) != S_OK)
        fail("cannot open " + name);
      // All folders and messages of one mailbox go in under the mailbox lock, in one transaction
      // that commits only after the last folder is written.
      std::lock_guard guard(loader.box->lock());
      detail::Transaction tx(loader.box->db());
      if (!tx.began()) fail("cannot write " + name);
      const Json folders = m.value("folders", Json::array());
      for (std::size_t i = 0; i < folders.size(); ++i)
        loader.folder(folders[i],
                      "mailboxes[" + std::to_string(mailbox) + "].folders[" + std::to_string(i) + "]");
      // A commit failure reports the database's own error text.
      if (!tx.commit()) fail("cannot write " + name + ": " + loader.box->db().lastError());
    }
    return true;
  } catch (const Failure& f) {
    if (error) *error = f.text;
  } catch (const std::bad_alloc&) {
    throw;  // no reason of the fixture's: the caller tells it in its own words
  } catch (const std::exception& e) {
    if (error) *error = std::string("fixture: ") + e.what();
  }
  return false;
}

// On success jsonText holds the JSON indented by two spaces with a final newline; on failure it is
// not touched.
bool dumpDataFolder(const std::filesystem::path& dataFolder, std::string* jsonText, std::string* error) {
  try {
    Json root = Json::object();
    // kind is always mapi; the load checks only that it is text.
    root["kind"] = "mapi";
    Json users = Json::array();
    std::string why;
    std::vector<data::User> everyone;
    if (!data::users(dataFolder, &everyone, &why)) fail(why);
    for (const data::User& u : everyone) {
      Json user = Json::object();
      user["dn"] = u.distinguishedName;
      user["name"] = u.displayName;
      user["server"] = u.homeServer;
      user["organization"] = u.organization;
      user["proxies"] = u.proxyAddresses;
      user["mailbox"] = u.mailbox;
      // Every user field is written as stored, except a DT_MAILUSER display type.
      if (u.displayType != DT_MAILUSER) user["displayType"] = u.displayType;
      users.push_back(user);
    }
    root["users"] = users;
    Json profiles = Json::array();
    HRESULT status = S_OK;
    auto failProfiles = [&dataFolder](HRESULT why) {
      fail((dataFolder / "profiles.db").string() + ": " + detail::statusText(why));
    };
    // No profile store at all, MAPI_E_NOT_FOUND, dumps no profiles; any other failure to open ends
    // the dump.
    if (auto db = detail::openProfiles(dataFolder, false, nullptr, &status)) {
      std::vector<detail::Profile> all;
      if (HRESULT hr = detail::allProfiles(*db, &all)) failProfiles(hr);
      for (const detail::Profile& p : all) {
        Json profile = Json::object();
        profile["name"] = p.name;
        if (p.isDefault) profile["default"] = true;
        std::vector<detail::Service> services;
        if (HRESULT hr = detail::servicesOf(*db, p.name, &services)) failProfiles(hr);
        for (const detail::Service& s : services) {
          PropMap config;
          if (HRESULT hr = detail::sectionProps(*db, p.name, s.uid, &config)) failProfiles(hr);
          auto user = config.find(PROP_ID(PR_PROFILE_UNRESOLVED_NAME));
          auto server = config.find(PROP_ID(PR_PROFILE_UNRESOLVED_SERVER));
          // Only MSEMS services with an unresolved user name give user and server; of several, the
          // last such service wins.
          if (s.service != "MSEMS" || user == config.end()) continue;
          profile["user"] = detail::utf8Of(user->second.text);
          if (server != config.end()) profile["server"] = detail::utf8Of(server->second.text);
        }
        profiles.push_back(profile);
      }
    } else if (status != MAPI_E_NOT_FOUND) {
      failProfiles(status);
    }
    root["profiles"] = profiles;
    Json mailboxes = Json::array();
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With no mailboxes folder the iterator reports through ec and yields nothing, giving an empty
    // list.
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder / "mailboxes", ec)) {
      if (entry.path().extension() == ".db") files.push_back(entry.path());
    }
    // Sorted so the same data folder always dumps its mailboxes in the same order.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::shared_ptr<Mailbox> box;
      if (HRESULT hr = Mailbox::open(file, &box))
        fail("cannot open " + file.string() + ": " + detail::statusText(hr));
      std::lock_guard guard(box->lock());
      std::vector<detail::NamedProp> names;
      if (HRESULT hr = box->names(&names)) failRead(hr);
      Json mailbox = Json::object();
      // The file's stem serves as the mailbox name.
      mailbox["name"] = file.stem().string();
      PropMap store = storedProps(*box, box->storeId());
      auto display = store.find(PROP_ID(PR_DISPLAY_NAME_W));
      // displayName comes from the store object's PR_DISPLAY_NAME_W and is left out when the store
      // has none.
      if (display != store.end()) mailbox["displayName"] = detail::utf8Of(display->second.text);
      Json folders = Json::array();
      // Seeded with the root, so a folder that leads back to it counts as damage.
      std::set<std::int64_t> seen{box->rootId()};
      // Folders are collected flat under the mailbox, each with its full path.
      foldersJson(*box, box->rootId(), "", names, &seen, folders);
      mailbox["folders"] = folders;
      mailboxes.push_back(mailbox);
    }
    root["mailboxes"] = mailboxes;
    *jsonText = root.dump(2) + "\n";
    return true;
  } catch (const Failure& f) {
    if (error) *error = f.text;
  } catch (const std::exception& e) {
    if (error) *error = std::string("dump: ") + e.what();
  }
  return false;
}

}  // namespace mapi::fixture
