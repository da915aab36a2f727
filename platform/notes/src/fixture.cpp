// Loading and dumping readable fixtures (see notes/fixture.h).
#include "notes/fixture.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "internal.h"
#include "item_values.h"
#include "notes/idtable.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes/security.h"
#include "notes/timedate.h"
#include "state.h"
#include "store.h"
#include "views.h"
#include "win/fd.h"

namespace notes::fixture {

using namespace notes::detail;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The one exception type fixture code throws for a refused value or a failed call. lmbcsAt tells
// its own conversion failures apart from other errors by this type.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr FONTID kDefaultFont = 0x0A000001;  // face 1, 10 points

// Unwraps the result of a text conversion, and turns a text that cannot be converted into a
// Failure instead of an empty string.
std::string converted(std::optional<std::string> text) {
  if (!text) throw Failure("text cannot be converted");
  return std::move(*text);
}
std::string toLmbcs(const std::string& utf8) { return converted(utf8ToLmbcs(utf8)); }
std::string toUtf8(const std::string& lmbcs) { return converted(lmbcsToUtf8(lmbcs)); }

// Turns any status other than NOERROR into a Failure whose message is `what`, a colon, and the
// runtime's own text for that status.
void check(STATUS status, const std::string& what) {
  if (status != NOERROR) {
    char text[256];
    OSLoadString(nullptr, status, text, sizeof text);
    throw Failure(what + ": " + text);
  }
}

// Writes the four words as 32 upper-case hex digits, high word before low word, File before Note.
// parseUnid reads the same order back, so the two are inverses.
std::string unidText(const UNID& unid) {
  char text[40];
  (void)std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
                      unid.Note.Innards[1], unid.Note.Innards[0]);
  return text;
}

// "path: reason", the form every refusal of a fixture takes.
[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw Failure(path + ": " + reason);
}

// The value of a hex digit, or -1.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `count` hex digits of `text` from `at` (no sign, no spaces).
std::optional<DWORD> hexNumber(const std::string& text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  DWORD value = 0;
  for (size_t i = at; i < at + count; ++i) {
    int digit = hexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    // Each digit shifts the value up four bits, so "1A" gives 0x1 << 4 | 0xA = 26. Eight digits
    // fill a DWORD exactly.
    value = value << 4 | static_cast<DWORD>(digit);
  }
  return value;
}

// Digits 0-7 go to File.Innards[1], 8-15 to File.Innards[0], 16-23 to Note.Innards[1] and 24-31 to
// Note.Innards[0]. This is the order unidText writes.
UNID parseUnid(const std::string& text, const std::string& path) {
  if (text.size() != 32) fail(path, "bad UNID \"" + text + "\": it has 32 hex digits");
  DWORD w[4];
  for (size_t i = 0; i < 4; ++i) {
    auto word = hexNumber(text, i * 8, 8);
    if (!word) fail(path, "bad UNID \"" + text + "\": not all hex digits");
    w[i] = *word;
  }
  // Each word is parsed before the UNID is filled, so a bad digit anywhere throws before any part
  // of the result is used.
  UNID unid{};
  unid.File.Innards[1] = w[0];
  unid.File.Innards[0] = w[1];
  unid.Note.Innards[1] = w[2];
  unid.Note.Innards[0] = w[3];
  return unid;
}

// The inverse of parseTime: a date-only value keeps its zone byte, a
// time-only value (no date) is its time alone.
std::string timeText(const TIMEDATE& t) {
  // Both halves wild, as parseTime makes for "*", print as the wildcard alone.
  if (t.Innards[0] == ALLDAY && t.Innards[1] == ANYDAY) return "*";
  char text[64];
  std::string out;
  const bool timeOnly = t.Innards[1] == ANYDAY;
  if (!timeOnly) {
    int y = 0, m = 0, d = 0;
    // Only the low 22 bits hold the Julian day. The top byte holds the zone, as parseTime packs
    // it.
    julianToDate(t.Innards[1] & 0x3FFFFF, &y, &m, &d);
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    out = text;
  }
  // Ticks are hundredths of a second since midnight. For example, 5220025 is 14 hours (5040000),
  // 30 minutes (180000), 0 seconds and 25 hundredths, which prints as "T14:30:00.25Z".
  const DWORD ticks = t.Innards[0];
  if (ticks != ALLDAY) {
    (void)std::snprintf(text, sizeof text, "T%02u:%02u:%02u.%02uZ", ticks / 360000, ticks / 6000 % 60,
                        ticks / 100 % 60, ticks % 100);
    out += text;
  }
  // A zone byte of zero is left out, so "2024-03-05" and "2024-03-05/00" both dump as
  // "2024-03-05". A time with no date never shows a zone.
  const DWORD zone = t.Innards[1] >> 24;
  if (zone != 0 && !timeOnly) {
    (void)std::snprintf(text, sizeof text, "/%02X", zone);
    out += text;
  }
  return out;
}

// A date relative to the day the fixture is loaded, in place of
// "YYYY-MM-DD": "today", "monday" (the Monday of this week, on or before
// today) and either of them with a day count, "today+3" or "monday-7". Days
// are UTC days. Demo calendars keep their place around the day they are seen.
constexpr long kMaxRelativeDays = 100000;  // some 270 years
// The Julian day that std::time(nullptr) / 86400 counts from, giving today's Julian day as a UTC
// day.
constexpr DWORD kJulianDayOf1970 = 2440588;

// Any text that starts with neither word is returned unchanged for parseTime to read. Otherwise
// only the date part is replaced, and any "T..." or "/ZZ" that follows is kept as it was.
std::string resolveRelativeDate(const std::string& text, const std::string& path) {
  std::string word;
  // "monday" does not start with "today", so at most one candidate can match.
  for (const char* candidate : {"today", "monday"})
    if (text.rfind(candidate, 0) == 0) word = candidate;
  if (word.empty()) return text;
  std::size_t at = word.size();
  long offset = 0;
  // The sign must be followed by one to six digits. A count longer than six digits is refused
  // before strtol, so the number read can never overflow a long.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    std::size_t digits = at + 1;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) ++digits;
    if (digits == at + 1 || digits - at - 1 > 6) fail(path, "bad time \"" + text + "\"");
    offset = std::strtol(text.substr(at + 1, digits - at - 1).c_str(), nullptr, 10);
    if (offset > kMaxRelativeDays) fail(path, "bad time \"" + text + "\": more than 100000 days away");
    if (text[at] == '-') offset = -offset;
    at = digits;
  }
  if (at < text.size() && text[at] != 'T' && text[at] != '/') fail(path, "bad time \"" + text + "\"");
  // Today is fixed once per call, so two relative dates in one fixture could differ only if the
  // load runs across midnight UTC.
  long day = static_cast<long>(kJulianDayOf1970) + static_cast<long>(std::time(nullptr) / 86400);
  // For example, when (day + 1) % 7 is 1 (a Monday) nothing is taken off. When it is 0 (a Sunday),
  // (0 + 6) % 7 = 6 days are taken off, back to the Monday before.
  if (word == "monday") day -= ((day + 1) % 7 + 6) % 7;  // Julian day + 1, mod 7: 0 is Sunday
  int y = 0, m = 0, d = 0;
  // The offset is added after the Monday step, so "monday-7" is the Monday of the week before this
  // one.
  julianToDate(static_cast<DWORD>(day + offset), &y, &m, &d);
  char date[16];
  (void)std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
  // "today+3T09:00:00.00Z" becomes the date three days on, followed by "T09:00:00.00Z", ready for
  // the absolute parser.
  return date + text.substr(at);
}

// Exactly `count` decimal digits of `text` from `at`.
std::optional<int> decimal(const std::string& text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "*"; or "YYYY-MM-DD" (or a relative date) alone or followed by
// "THH:MM:SS.CCZ", either with an optional "/ZZ" (the zone byte in hex); or
// "THH:MM:SS.CCZ" alone, a time of day with no date. A day the month does
// not have is refused, never carried into the next month.
TIMEDATE parseTime(const std::string& given, const std::string& path) {
  TIMEDATE t;
  if (given == "*") {
    TimeConstant(TIMEDATE_WILDCARD, &t);
    return t;
  }
  // Relative words are resolved first, but every error message quotes `given`, the text as the
  // fixture wrote it.
  const std::string text = resolveRelativeDate(given, path);
  const std::string bad = "bad time \"" + given + "\"";
  const std::string expected = bad + ": expected YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS.CCZ or THH:MM:SS.CCZ";
  // A leading 'T' means a time of day with no date. Its Innards[1] stays ANYDAY, and it may carry
  // no zone.
  const bool timeOnly = !text.empty() && text[0] == 'T';
  std::size_t at = 0;  // where the part after the date starts
  DWORD julian = ANYDAY;
  if (!timeOnly) {
    // decimal refuses a short text, so each of these is empty when the text is too short. The
    // separators at offsets 4 and 7 are read only after that has been checked.
    auto y = decimal(text, 0, 4), m = decimal(text, 5, 2), d = decimal(text, 8, 2);
    if (!y || !m || !d || text[4] != '-' || text[7] != '-') fail(path, expected);
    if (*m < 1 || *m > 12) fail(path, bad + ": no month " + std::to_string(*m));
    julian = julianDay(*y, *m, *d);
    int year = 0, month = 0, day = 0;
    julianToDate(julian, &year, &month, &day);
    // julianDay is not trusted to refuse a day the month lacks. The date is accepted only if
    // julianToDate gives back the same year, month and day, so a day such as 2023-02-30 comes back
    // as another date and is refused. Year 0 and day 0 are refused outright.
    if (*y < 1 || *d < 1 || year != *y || month != *m || day != *d) {
      fail(path, bad + ": month " + std::to_string(*m) + " of " + std::to_string(*y) + " has no day " +
                     std::to_string(*d));
    }
    // The day must fit the 22 bits below the zone byte that Innards[1] keeps.
    if (julian > 0x3FFFFF) fail(path, bad + ": later than a time can hold");
    at = 10;
  }
  t.Innards[0] = ALLDAY;
  // With no "T" part, Innards[0] stays ALLDAY, a date with no time of day.
  if (at < text.size() && text[at] == 'T') {
    auto hh = decimal(text, at + 1, 2), mm = decimal(text, at + 4, 2), ss = decimal(text, at + 7, 2),
         cc = decimal(text, at + 10, 2);
    // The time part is 13 characters, "THH:MM:SS.CCZ". The length is checked together with the
    // digits, so the separator reads further on never run past the end.
    if (text.size() < at + 13 || text[at + 3] != ':' || text[at + 6] != ':' || text[at + 9] != '.' ||
        text[at + 12] != 'Z' || !hh || !mm || !ss || !cc) {
      fail(path, expected);
    }
    if (*hh > 23 || *mm > 59 || *ss > 59) fail(path, bad + ": no such time of day");
    // For example, 14:30:00.25 gives 14*360000 + 30*6000 + 0*100 + 25 = 5220025 hundredths of a
    // second.
    t.Innards[0] = static_cast<DWORD>(*hh * 360000 + *mm * 6000 + *ss * 100 + *cc);
    at += 13;
  }
  // Anything left after a time with no date is refused, zone or not.
  if (timeOnly && text.size() != at) fail(path, bad + ": a time with no date has no zone");
  DWORD zone = 0;
  if (text.size() != at) {
    auto byte = hexNumber(text, at + 1, 2);
    if (text[at] != '/' || text.size() != at + 3 || !byte) {
      // When a date is followed by something other than '/' or 'T' (such as "2024-03-05 10:00"),
      // the message gives the general expected forms. Every other bad tail gets the message about
      // the zone.
      fail(path, at == 10 && text[at] != '/' ? expected
                                             : bad + ": the zone is \"/\" and two hex digits at the end");
    }
    zone = *byte;
  }
  // The zone goes in the top byte above the Julian day. For example, "2024-03-05/05" stores julian
  // | 0x05000000.
  t.Innards[1] = timeOnly ? ANYDAY : julian | (zone << 24);
  return t;
}

// One table serves both ways. Loading maps a name to its class number, and dumpDatabase searches
// it by value to print a name. A class missing from it is written as its number.
const std::map<std::string, WORD>& classNames() {
  static const std::map<std::string, WORD> names = {{"document", NOTE_CLASS_DOCUMENT},
                                                    {"info", NOTE_CLASS_INFO},
                                                    {"form", NOTE_CLASS_FORM},
                                                    {"view", NOTE_CLASS_VIEW},
                                                    {"icon", NOTE_CLASS_ICON},
                                                    {"design", NOTE_CLASS_DESIGN},
                                                    {"acl", NOTE_CLASS_ACL},
                                                    {"help", NOTE_CLASS_HELP},
                                                    {"filter", NOTE_CLASS_FILTER},
                                                    {"field", NOTE_CLASS_FIELD},
                                                    {"replformula", NOTE_CLASS_REPLFORMULA}};
  return names;
}

// Adds the value's raw bytes in host order. It is used for WORD counts, doubles, TIMEDATEs and
// UNIDs in item data.
template <typename T>
void append(std::vector<BYTE>& out, const T& value) {
  auto* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// Lower-case hex of `bytes` from offset `from` to the end. decodeItem passes 2 to skip an item's
// leading type word.
std::string hexOf(std::span<const BYTE> bytes, size_t from) {
  std::string out;
  char two[3];
  for (size_t i = from; i < bytes.size(); ++i) {
    (void)std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// Index paths for messages, such as "databases[0].notes" and 3 giving "databases[0].notes[3]".
std::string at(const std::string& path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Typed reads of a fixture value: a wrong type is named with the value's path.
const std::string& textAt(const Json& value, const std::string& path) {
  if (!value.is_string()) fail(path, "expected a text, found " + std::string(value.type_name()));
  return value.get_ref<const std::string&>();
}

// A value that is not text keeps the message from textAt. A text that cannot be converted to LMBCS
// gets `path` put in front of the conversion message.
std::string lmbcsAt(const Json& value, const std::string& path) {
  try {
    return toLmbcs(textAt(value, path));
  } catch (const Failure& e) {
    if (!value.is_string()) throw;
    fail(path, e.what());
  }
}

// Integers are accepted too and read as doubles. Only a JSON number type is required.
double numberAt(const Json& value, const std::string& path) {
  if (!value.is_number()) fail(path, "expected a number, found " + std::string(value.type_name()));
  return value.get<double>();
}

// A list whose count an item keeps in 16 bits.
const Json& listAt(const Json& value, const std::string& path) {
  if (!value.is_array()) fail(path, "expected an array, found " + std::string(value.type_name()));
  if (value.size() > 0xFFFF) {
    fail(path, std::to_string(value.size()) + " entries, more than the 65535 a list holds");
  }
  return value;
}

// A whole number that must fit the field's range.
long long integerAt(const Json& value, const std::string& path, long long lowest, long long highest) {
  if (!value.is_number_integer()) fail(path, "expected an integer, found " + std::string(value.type_name()));
  bool fits = false;
  // Unsigned values are compared as unsigned, so a number above the signed range can never wrap
  // into it. When `lowest` is zero or below, any unsigned number already meets it, and casting a
  // negative bound to unsigned is avoided.
  if (value.is_number_unsigned()) {
    auto number = value.get<unsigned long long>();
    fits = number <= static_cast<unsigned long long>(highest) &&
           (lowest <= 0 || number >= static_cast<unsigned long long>(lowest));
  } else {
    fits = value.get<long long>() >= lowest && value.get<long long>() <= highest;
  }
  if (!fits) {
    fail(path, value.dump() + " is outside " + std::to_string(lowest) + " to " + std::to_string(highest));
  }
  // Reached only when the value lies within [lowest, highest], so it always fits a long long.
  return value.get<long long>();
}

// The error for a missing member names the full member path, for example
// "databases[0].notes[2].items[1].type: missing".
const Json& member(const Json& object, const char* name, const std::string& path) {
  if (!object.contains(name)) fail(path + "." + name, "missing");
  return object[name];
}

// An item of the fixture as type and data (after the type word); errors name
// the field below the item's `path`, or `valuePath` for its value.
std::pair<WORD, std::vector<BYTE>> encodeItem(const Json& item, const std::string& path,
                                              const std::string& valuePath) {
  const std::string& type = textAt(member(item, "type", path), path + ".type");
  const Json& value = member(item, "value", path);
  std::vector<BYTE> data;
  // The data is the LMBCS bytes alone, with no terminator and no length, since the item's length
  // gives the size.
  if (type == "text") {
    std::string text = lmbcsAt(value, valuePath);
    return {TYPE_TEXT, std::vector<BYTE>(text.begin(), text.end())};
  }
  if (type == "textlist") {
    std::vector<std::string> entries;
    for (const auto& v : listAt(value, valuePath)) {
      entries.push_back(lmbcsAt(v, at(valuePath, entries.size())));
      if (entries.back().size() > 0xFFFF) {
        fail(at(valuePath, entries.size() - 1), "an entry of a text list holds at most 65535 bytes");
      }
    }
    // textListValue builds the value with its leading type word. The first two bytes are dropped,
    // because the type is returned on its own and NSFItemAppend takes the two apart.
    auto full = textListValue(entries);
    return {TYPE_TEXT_LIST, std::vector<BYTE>(full.begin() + 2, full.end())};
  }
  if (type == "number") {
    append(data, numberAt(value, valuePath));
    return {TYPE_NUMBER, data};
  }
  if (type == "numberlist") {
    // Layout: the entry count, a zero range count, then one double per entry. listAt caps the
    // count at 65535 so that it fits the WORD.
    append(data, static_cast<WORD>(listAt(value, valuePath).size()));
    append(data, WORD{0});
    for (size_t i = 0; i < value.size(); ++i) append(data, numberAt(value[i], at(valuePath, i)));
    return {TYPE_NUMBER_RANGE, data};
  }
  if (type == "time") {
    append(data, parseTime(textAt(value, valuePath), valuePath));
    return {TYPE_TIME, data};
  }
  if (type == "timelist") {
    // A time list with no "ranges" member uses this empty array, so it is written with a range
    // count of zero.
    static const Json kNoRanges = Json::array();
    const std::string rangesPath = path + ".ranges";
    const Json& ranges = listAt(item.contains("ranges") ? item["ranges"] : kNoRanges, rangesPath);
    // Layout: the count of single times, the count of ranges, every single time, then each range
    // as its lower and then its upper TIMEDATE. decodeItem reads the same layout back.
    append(data, static_cast<WORD>(listAt(value, valuePath).size()));
    append(data, static_cast<WORD>(ranges.size()));
    for (size_t i = 0; i < value.size(); ++i) {
      append(data, parseTime(textAt(value[i], at(valuePath, i)), at(valuePath, i)));
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
      const std::string rangePath = at(rangesPath, i);
      if (!ranges[i].is_array() || ranges[i].size() != 2) fail(rangePath, "expected [lower, upper]");
      for (size_t end = 0; end < 2; ++end) {
        append(data, parseTime(textAt(ranges[i][end], at(rangePath, end)), at(rangePath, end)));
      }
    }
    return {TYPE_TIME_RANGE, data};
  }
  // Layout: a WORD count followed by each 16-byte UNID. No range count is written, unlike the
  // number and time lists.
  if (type == "reflist") {
    append(data, static_cast<WORD>(listAt(value, valuePath).size()));
    for (size_t i = 0; i < value.size(); ++i) {
      append(data, parseUnid(textAt(value[i], at(valuePath, i)), at(valuePath, i)));
    }
    return {TYPE_NOTEREF_LIST, data};
  }
  if (type == "richtext") {
    // The text is split into paragraphs at "\n" and set in kDefaultFont. As with text lists, the
    // leading type word of the built value is dropped.
    auto full = compositeFromText(lmbcsAt(value, valuePath), "\n", kDefaultFont);
    return {TYPE_COMPOSITE, std::vector<BYTE>(full.begin() + 2, full.end())};
  }
  // Raw item data, given as hex digits of either case. "datatype" is required only for this type,
  // and can be any WORD.
  if (type == "binary") {
    const std::string& hex = textAt(value, valuePath);
    if (hex.size() % 2) fail(valuePath, "an odd number of hex digits");
    for (size_t i = 0; i < hex.size(); i += 2) {
      auto byte = hexNumber(hex, i, 2);
      if (!byte)
        fail(valuePath, "\"" + hex.substr(i, 2) + "\" at offset " + std::to_string(i) + " is not hex");
      data.push_back(static_cast<BYTE>(*byte));
    }
    // The value is checked before "datatype", so a bad hex value is reported even when "datatype"
    // is missing.
    auto datatype = integerAt(member(item, "datatype", path), path + ".datatype", 0, 0xFFFF);
    return {static_cast<WORD>(datatype), data};
  }
  // A type word outside the list above stops the load here, naming the item's .type path.
  fail(path + ".type", "unknown item type \"" + type + "\"");
}

// The note's class: a name of classNames() or its number.
WORD noteClassOf(const Json& note, const std::string& path) {
  // A note with no "class" is a document.
  if (!note.contains("class")) return NOTE_CLASS_DOCUMENT;
  const Json& cls = note["class"];
  if (cls.is_string()) {
    auto it = classNames().find(cls.get<std::string>());
    if (it == classNames().end()) fail(path + ".class", "unknown note class " + cls.dump());
    return it->second;
  }
  // A number is taken as it stands, so a class with no name in classNames() can still be loaded.
  // checkShape has already refused anything that is neither text nor an integer.
  return static_cast<WORD>(integerAt(cls, path + ".class", 0, 0xFFFF));
}

WORD itemFlagsOf(const Json& item, const std::string& path) {
  WORD flags =
      item.contains("flags") ? static_cast<WORD>(integerAt(item["flags"], path + ".flags", 0, 0xFFFF)) : 0;
  // The summary flag is set unless the fixture says "summary": false, so a note's items are
  // summary items by default.
  return static_cast<WORD>(flags | (item.value("summary", true) ? ITEM_SUMMARY : 0));
}

// An item name as the note keeps it (LMBCS, 1 to 255 bytes).
std::string itemNameOf(const Json& item, const std::string& path) {
  std::string name = lmbcsAt(member(item, "name", path), path + ".name");
  if (name.empty() || name.size() > 255) fail(path + ".name", "an item name has 1 to 255 bytes");
  return name;
}

// Item values here start with their two-byte type word, so text starts at offset 2, and hex output
// skips the first two bytes.
Json decodeItem(const Item& item) {
  Json out;
  out["name"] = toUtf8(item.name);
  const auto& v = item.value;
  std::vector<TIMEDATE> singles;
  std::vector<TIMEDATE_PAIR> pairs;
  switch (item.type()) {
    case TYPE_TEXT:
      out["type"] = "text";
      // Plain text is everything after the type word, converted back to UTF-8.
      out["value"] = toUtf8(std::string(v.begin() + 2, v.end()));
      break;
    case TYPE_TEXT_LIST: {
      out["type"] = "textlist";
      Json list = Json::array();
      for (const auto& e : textEntries(v).value_or(std::vector<std::string>{})) list.push_back(toUtf8(e));
      out["value"] = list;
      break;
    }
    case TYPE_NUMBER:
      out["type"] = "number";
      // If the number cannot be read, the dump shows 0 and does not fail.
      out["value"] = numberEntries(v).value_or(std::vector<double>{0}).front();
      break;
    case TYPE_NUMBER_RANGE:
      out["type"] = "numberlist";
      out["value"] = numberEntries(v).value_or(std::vector<double>{});
      break;
    case TYPE_TIME:
    case TYPE_TIME_RANGE: {
      timeEntries(v, &singles, &pairs);
      Json times = Json::array();
      for (const auto& t : singles) times.push_back(timeText(t));
      // A TYPE_TIME item with no single time is dumped as a time list, so that no value is lost.
      if (item.type() == TYPE_TIME && !singles.empty()) {
        out["type"] = "time";
        out["value"] = times[0];
      } else {
        out["type"] = "timelist";
        out["value"] = times;
        if (!pairs.empty()) {
          Json ranges = Json::array();
          for (const auto& p : pairs) ranges.push_back({timeText(p.Lower), timeText(p.Upper)});
          out["ranges"] = ranges;
        }
      }
      break;
    }
    case TYPE_NOTEREF_LIST: {
      out["type"] = "reflist";
      Json refs = Json::array();
      // The count WORD sits after the type word at offset 2, and the UNIDs start at offset 4. A
      // value shorter than 4 bytes gives no references.
      WORD count = v.size() >= 4 ? readWord(v.data() + 2) : 0;
      // Each UNID is read only if it lies wholly inside the value, so a count larger than the data
      // holds stops at the last complete entry.
      for (WORD i = 0; i < count && 4 + (i + 1u) * sizeof(UNID) <= v.size(); ++i) {
        UNID unid;
        std::memcpy(&unid, v.data() + 4 + i * sizeof(UNID), sizeof unid);
        refs.push_back(unidText(unid));
      }
      out["value"] = refs;
      break;
    }
    // Rich text dumps as plain text only when textFromComposite can render it. Otherwise it drops
    // through and is kept exactly as binary hex.
    case TYPE_COMPOSITE:
      if (auto text = textFromComposite(v.data(), v.size(), "\n")) {
        out["type"] = "richtext";
        out["value"] = toUtf8(*text);
        break;
      }
      [[fallthrough]];
    default:
      out["type"] = "binary";
      out["datatype"] = item.type();
      out["value"] = hexOf(v, 2);
      break;
  }
  // Only what differs from the load defaults is written. "summary" appears only when false, and
  // "flags" appears only for bits other than ITEM_SUMMARY, so a dump loads back to the same flags.
  if (!(item.flags & ITEM_SUMMARY)) out["summary"] = false;
  if (item.flags & ~ITEM_SUMMARY) out["flags"] = item.flags & ~ITEM_SUMMARY;
  return out;
}

// The folder a server's databases live in: the abbreviated name in lower case, with each '/' made
// '_', as in the "Mail1/Acme" to "mail1_acme" example on PreparedDatabase.
std::string serverFolder(const std::string& server) {
  std::string folder = lowerAscii(abbreviateName(server));
  for (auto& c : folder) {
    if (c == '/') c = '_';
  }
  return folder;
}

// Runs `work` inside a runtime on the given data folder, as the folder's
// administrator (no password is asked), and puts everything back after.
template <typename Fn>
void withDataFolder(const std::string& dataDirectory, Fn work) {
  // The old value is copied into `saved` at once, because setenv below may invalidate the pointer
  // getenv returned.
  const char* previous = std::getenv("QV_NOTES_DATA");
  std::string saved = previous ? previous : "";
  setenv("QV_NOTES_DATA", dataDirectory.c_str(), 1);
  std::string ini = (fs::path(dataDirectory) / "notes.ini").string();
  auto& rt = Runtime::get();
  bool wasUnlocked = false;
  // Starting is attempted before the try, and a failure is reported only inside it. This way
  // restore still runs and puts back the environment and the unlock flag.
  STATUS started = NotesInitIni(ini.c_str());
  {
    // Marking the ID unlocked under the runtime's mutex is what lets work run as the administrator
    // with no password asked.
    std::lock_guard lock(rt.mutex);
    wasUnlocked = rt.idUnlocked;
    rt.idUnlocked = true;
  }
  // Undoes the setup in reverse order. The unlock flag goes back first, then the runtime ends
  // (only if it started), then QV_NOTES_DATA goes back to its old value, or is removed if it was
  // not set before.
  auto restore = [&] {
    {
      std::lock_guard lock(rt.mutex);
      rt.idUnlocked = wasUnlocked;
    }
    if (started == NOERROR) NotesTerm();
    if (previous) {
      setenv("QV_NOTES_DATA", saved.c_str(), 1);
    } else {
      unsetenv("QV_NOTES_DATA");
    }
  };
  // restore runs exactly once on both paths: here before any exception is rethrown, and after the
  // try when work returns.
  try {
    check(started, "starting the runtime");
    work();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// A fixture's databases are read whole, and every value checked, before
// anything is written: a value the databases cannot hold as written leaves
// the data folder as it was.
struct PreparedItem {
  std::string name;
  WORD flags = 0;
  WORD type = 0;
  std::vector<BYTE> data;
  // The item's fixture path, used to name it if NSFItemAppend refuses it during the load.
  std::string path;
};

// One note ready to write. `profile` makes it a profile note opened by name and user. `unid` sets
// its originator ID. `folders` holds LMBCS folder titles filed after every note is written.
struct PreparedNote {
  std::string path;
  std::optional<std::pair<std::string, std::string>> profile;  // name, user
  WORD noteClass = NOTE_CLASS_DOCUMENT;
  // Notes with no UNID get whatever identity NSFNoteCreate gives them.
  std::optional<UNID> unid;
  std::vector<PreparedItem> items;
  std::vector<std::string> folders;
};

// A database ready to write. `net` is the name the runtime opens, "server!!path" or just the path.
// `file` is where that lands in the data folder, used to check paths and note what is made.
// `where` names the database in every error.
struct PreparedDatabase {
  std::string where;  // "databases[2] (Mail1/Acme!!mail\jdoe.nsf)"
  std::string net;
  fs::path file;  // inside the data folder: "servers/mail1_acme/mail/jdoe.nsf"
  WORD dbClass = DBCLASS_NOTEFILE;
  std::optional<std::string> title;
  std::vector<PreparedNote> notes;
};

// The item's name, flags and value are all checked here. Any refusal throws before loadFixture
// writes anything.
PreparedItem prepareItem(const Json& item, const std::string& path, const std::string& valuePath) {
  PreparedItem out;
  out.path = path;
  out.name = itemNameOf(item, path);
  out.flags = itemFlagsOf(item, path);
  // encodeItem returns the type and the data as a pair, which is unpacked into the two fields.
  std::tie(out.type, out.data) = encodeItem(item, path, valuePath);
  return out;
}

// A view as the design note that describes it.
PreparedNote prepareView(const Json& view, const std::string& path) {
  // A view is written as a NOTE_CLASS_VIEW design note whose items come from the view's fields.
  PreparedNote note;
  note.path = path;
  note.noteClass = NOTE_CLASS_VIEW;
  // Each fixture field present becomes the design item named beside it. Fields not present are
  // left out, so a view needs only its "title".
  static const std::pair<const char*, const char*> kFields[] = {{"title", "$TITLE"},
                                                                {"flags", "$Flags"},
                                                                {"selection", "$SelectionFormula"},
                                                                {"columns", "$Columns"},
                                                                {"viewFlags", "$ViewFlags"}};
  for (const auto& [field, name] : kFields) {
    if (!view.contains(field)) continue;
    // An array becomes a text list and anything else a text, so "columns" (an array, per
    // checkShape) is always a text list.
    const char* type = view[field].is_array() ? "textlist" : "text";
    std::string fieldPath = path + "." + field;
    note.items.push_back(
        prepareItem(Json{{"name", name}, {"type", type}, {"value", view[field]}}, fieldPath, fieldPath));
  }
  return note;
}

// The note's class, UNID, items and folder names are read and checked, but nothing is written.
PreparedNote prepareNote(const Json& source, const std::string& path) {
  PreparedNote note;
  note.path = path;
  if (source.contains("profile")) {
    // checkShape has already required "name" inside a profile, so this read cannot fail for a
    // missing member.
    std::string name = lmbcsAt(source["profile"]["name"], path + ".profile.name");
    std::string user =
        source["profile"].contains("user") ? lmbcsAt(source["profile"]["user"], path + ".profile.user") : "";
    // The name and user are passed to NSFProfileOpen with WORD lengths, hence the 65535-byte
    // limit. An empty name is refused, while an empty user is allowed and is the default.
    if (name.empty() || name.size() > 0xFFFF)
      fail(path + ".profile.name", "a profile name has 1 to 65535 bytes");
    if (user.size() > 0xFFFF) fail(path + ".profile.user", "a profile user has at most 65535 bytes");
    note.profile.emplace(name, user);
  }
  note.noteClass = noteClassOf(source, path);
  // The UNID is parsed here, so a bad UNID fails the whole load before any database is touched.
  if (source.contains("unid")) note.unid = parseUnid(textAt(source["unid"], path + ".unid"), path + ".unid");
  if (source.contains("items")) {
    for (size_t i = 0; i < source["items"].size(); ++i) {
      std::string itemPath = at(path + ".items", i);
      note.items.push_back(prepareItem(source["items"][i], itemPath, itemPath + ".value"));
    }
  }
  if (source.contains("folders")) {
    for (size_t i = 0; i < source["folders"].size(); ++i)
      note.folders.push_back(lmbcsAt(source["folders"][i], at(path + ".folders", i)));
  }
  return note;
}

// Builds both names of the database and reads its format, title, views and notes. It then refuses
// duplicate identities.
PreparedDatabase prepareDatabase(const Json& source, const std::string& path) {
  PreparedDatabase out;
  std::string server = source.contains("server") ? lmbcsAt(source["server"], path + ".server") : "";
  std::string file = lmbcsAt(source["path"], path + ".path");
  // Lets the runtime open a database on a server or locally.
  out.net = server.empty() ? file : server + "!!" + file;
  // Where the runtime keeps it: '\' and '/' alike, and no case.
  std::string relative = lowerAscii(file);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // A local database goes under "local" and a server's under "servers/<serverFolder>". For
  // example, "Mail1/Acme" with "Mail\JDoe.nsf" gives "servers/mail1_acme/mail/jdoe.nsf".
  out.file = (server.empty() ? fs::path("local") : fs::path("servers") / serverFolder(server)) / relative;
  // `where` quotes the server and path as the fixture wrote them in UTF-8, not the LMBCS used to
  // open them.
  out.where = path + " (" + (server.empty() ? "" : textAt(source["server"], path) + "!!") +
              textAt(source["path"], path) + ")";
  // "current" makes a DBCLASS_NOTEFILE database, and "v4" makes a DBCLASS_V4NOTEFILE one.
  // dumpDatabase writes "v4" back for any database whose build version is at most
  // BUILD_VERSION_V4.
  std::string format = source.contains("format") ? textAt(source["format"], path + ".format") : "current";
  if (format != "current" && format != "v4") fail(path + ".format", "expected \"current\" or \"v4\"");
  out.dbClass = format == "v4" ? DBCLASS_V4NOTEFILE : DBCLASS_NOTEFILE;
  if (source.contains("title")) {
    out.title = lmbcsAt(source["title"], path + ".title");
    // The title must leave room in the NSF_INFO_SIZE info buffer, and must contain no CR or LF.
    if (out.title->size() >= NSF_INFO_SIZE || out.title->find_first_of("\r\n") != std::string::npos) {
      fail(path + ".title", "a title is one line of at most " + std::to_string(NSF_INFO_SIZE - 1) + " bytes");
    }
  }
  // Views come before the fixture's own notes in `notes`, so they are written first.
  if (source.contains("views")) {
    for (size_t i = 0; i < source["views"].size(); ++i)
      out.notes.push_back(prepareView(source["views"][i], at(path + ".views", i)));
  }
  if (source.contains("notes")) {
    for (size_t i = 0; i < source["notes"].size(); ++i)
      out.notes.push_back(prepareNote(source["notes"][i], at(path + ".notes", i)));
  }
  // A second note with a UNID or profile already given would replace the
  // first one: refused, so that every note of the fixture is kept.
  std::map<std::string, std::string> seen;
  // A UNID takes precedence. A note with both a UNID and a profile is compared by its UNID only.
  for (const auto& note : out.notes) {
    std::string key;
    std::string field;
    if (note.unid) {
      key = "unid " + unidText(*note.unid);
      field = ".unid";
    } else if (note.profile) {
      // Profile names and users are compared without regard to case. The \x01 between them keeps
      // ("ab", "c") and ("a", "bc") as different keys.
      key = "profile " + lowerAscii(note.profile->first) + '\x01' + lowerAscii(note.profile->second);
      field = ".profile";
    } else {
      continue;
    }
    // The first note keeps its place in `seen`, so the error names both the later note and the
    // path of the earlier one.
    auto [first, added] = seen.emplace(key, note.path);
    if (!added) fail(note.path + field, "the same " + key.substr(0, key.find(' ')) + " as " + first->second);
  }
  return out;
}

// Creates the database file and then opens it to write every prepared note. The runtime must
// already have started, as in withDataFolder.
void loadDatabase(const PreparedDatabase& source) {
  const std::string& where = source.where;
  // NSFDbCreate fails if a database is already there, so a load never writes into an existing
  // database.
  check(NSFDbCreate(source.net.c_str(), source.dbClass, FALSE), where);
  DBHANDLE db = 0;
  check(NSFDbOpen(source.net.c_str(), &db), where);
  // The whole database is written in one transaction: large fixtures load
  // fast, and a failing one leaves the database empty.
  std::shared_ptr<Store> store;
  {
    auto& rt = Runtime::get();
    std::lock_guard lock(rt.mutex);
    // The Store behind the open handle is taken while the runtime's mutex is held. The shared_ptr
    // keeps it alive for the whole batch.
    store = rt.find<OpenDatabase>(db)->store;
  }
  // If the batch cannot begin, the error throws before Closer exists, and the handle is not closed
  // here.
  check(store->beginBatch(), where);
  // On every path out of the function, the destructor rolls back an unfinished batch and closes
  // the database. Members are set up so that rollback comes before close.
  struct Closer {
    DBHANDLE db;
    std::shared_ptr<Store> store;
    bool batch = true;
    ~Closer() {
      if (batch) store->endBatch(false);
      NSFDbClose(db);
    }
  } closer{db, store};
  // NSFDbInfoModify writes the title into a zeroed info buffer, which NSFDbInfoSet then stores.
  if (source.title) {
    char info[NSF_INFO_SIZE] = {};
    NSFDbInfoModify(info, INFOPARSE_TITLE, source.title->c_str());
    check(NSFDbInfoSet(db, info), where + " title");
  }
  // Notes to file into folders. They are filed after all notes are written, because a folder's
  // design note may come later in the list than a note filed in it.
  std::vector<std::pair<NOTEID, const PreparedNote*>> filed;
  for (const auto& note : source.notes) {
    NOTEHANDLE handle = 0;
    // A profile note is opened (TRUE asks for it to be made) by name and user, not created fresh,
    // so it is tied to that profile.
    if (note.profile) {
      const auto& [name, user] = *note.profile;
      check(NSFProfileOpen(db, name.c_str(), static_cast<WORD>(name.size()), user.c_str(),
                           static_cast<WORD>(user.size()), TRUE, &handle),
            note.path + ".profile");
    } else {
      check(NSFNoteCreate(db, &handle), note.path);
    }
    // Closes the note handle at the end of each loop pass, including when an append or update
    // throws.
    struct NoteCloser {
      NOTEHANDLE h;
      ~NoteCloser() { NSFNoteClose(h); }
    } noteCloser{handle};
    WORD noteClass = note.noteClass;
    // The class and originator ID are set before the items and the update, so the note is saved
    // with them.
    NSFNoteSetInfo(handle, _NOTE_CLASS, &noteClass);
    // Given UNIDs become the note's originator ID. prepareDatabase has already refused a second
    // note with the same one.
    if (note.unid) {
      ORIGINATORID oid;
      oid.File = note.unid->File;
      oid.Note = note.unid->Note;
      NSFNoteSetInfo(handle, _NOTE_OID, &oid);
    }
    for (const auto& item : note.items) {
      check(NSFItemAppend(handle, item.flags, item.name.c_str(), static_cast<WORD>(item.name.size()),
                          item.type, item.data.data(), static_cast<DWORD>(item.data.size())),
            item.path);
    }
    // Only after the update does the note have the ID that filing needs.
    check(NSFNoteUpdate(handle, 0), note.path);
    NOTEID id = 0;
    NSFNoteGetInfo(handle, _NOTE_ID, &id);
    // The pointer stays valid because `source.notes` is not changed while this function runs.
    if (!note.folders.empty()) filed.emplace_back(id, &note);
  }
  // Each folder is found by its title among the view design notes. The note is then added through
  // a one-entry ID table.
  for (const auto& [id, note] : filed) {
    for (size_t i = 0; i < note->folders.size(); ++i) {
      const std::string& title = note->folders[i];
      std::string folderPath = at(note->path + ".folders", i);
      NOTEID folderId = 0;
      std::string folderName = folderPath + " (folder \"" + toUtf8(title) + "\")";
      // A folder title that matches no design note stops the load. The folder is named by the
      // note's path and the title in UTF-8.
      check(NIFFindDesignNote(db, title.c_str(), NOTE_CLASS_VIEW, &folderId), folderName);
      DHANDLE table = 0;
      check(IDCreateTable(0, &table), where);
      IDInsert(table, id, nullptr);
      // The status is kept until the table is destroyed, so the table is freed whether or not the
      // add succeeded.
      STATUS s = FolderDocAdd(db, db, folderId, table, 0);
      IDDestroyTable(table);
      check(s, folderName);
    }
  }
  // The commit can fail too (a full disk): the load is not done until it is.
  closer.batch = false;
  check(store->endBatch(true), where);
}

// A note ID in upper-case hex with no leading zeros, used in dump error messages.
std::string noteIdText(NOTEID id) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "%X", id);
  return text;
}

// `relative` uses '\' separators, as dumpDataFolder lists it. The result has the same shape a
// fixture's database entry has, so a dump can be loaded back.
Json dumpDatabase(const std::string& server, const std::string& relative) {
  std::string net = server.empty() ? relative : server + "!!" + relative;
  DBHANDLE db = 0;
  check(NSFDbOpen(net.c_str(), &db), "database " + net);
  struct Closer {
    DBHANDLE db;
    ~Closer() { NSFDbClose(db); }
  } closer{db};
  auto& rt = Runtime::get();
  std::shared_ptr<Store> store;
  {
    std::lock_guard lock(rt.mutex);
    store = rt.find<OpenDatabase>(db)->store;
  }
  Json out;
  if (!server.empty()) out["server"] = toUtf8(server);
  out["path"] = toUtf8(relative);
  char info[NSF_INFO_SIZE], title[NSF_INFO_SIZE];
  NSFDbInfoGet(db, info);
  NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
  if (title[0]) out["title"] = toUtf8(title);
  // No "format" means current, as in prepareDatabase.
  if (store->header().buildVersion <= BUILD_VERSION_V4) out["format"] = "v4";

  // Folder titles of each filed note.
  std::map<NOTEID, std::vector<std::string>> folders;
  // All notes of every class are listed with true passed through. Deleted entries are skipped
  // later by the `deleted` flag of load.
  std::vector<NOTEID> ids;
  check(store->allNotes(NOTE_CLASS_ALL, true, &ids), "database " + net);
  for (NOTEID id : ids) {
    ViewDesign design;
    // First pass: every folder's title is gathered together with its members. ERR_INVALID_ARGUMENT
    // means the note has no view design. A design that is not a folder is a view. Any other error
    // stops the dump.
    const STATUS designed = loadViewDesign(*store, id, &design);
    if (designed == ERR_INVALID_ARGUMENT || (designed == NOERROR && !design.folder))
      continue;  // not a folder
    check(designed, "database " + net + " note " + noteIdText(id));
    NoteData note;
    bool deleted = false;
    check(store->load(id, &note, &deleted), "database " + net + " folder " + noteIdText(id));
    std::string folderTitle;
    for (const auto& item : note.items) {
      if (sameName(item.name, "$TITLE")) {
        auto texts = textEntries(item.value);
        // The folder is named by the first part of the first entry of its $TITLE. A folder with no
        // readable title gives its members an empty folder name.
        if (texts && !texts->empty()) folderTitle = titleParts(texts->front()).front();
        break;
      }
    }
    std::vector<NOTEID> members;
    check(store->folderContents(id, &members), "database " + net + " folder " + noteIdText(id));
    // A note in several folders collects each title, in the order the folders were listed.
    for (NOTEID member : members) folders[member].push_back(toUtf8(folderTitle));
  }
  Json notes = Json::array();
  for (NOTEID id : ids) {
    NoteData note;
    bool deleted = false;
    // A listed note that cannot be read is damage: the dump fails rather
    // than leave the note out.
    check(store->load(id, &note, &deleted), "database " + net + " note " + noteIdText(id));
    // Deleted notes are left out of the dump. Since folder membership was read in the first pass,
    // only live notes ever carry "folders".
    if (deleted) continue;
    Json entry;
    std::string cls;
    // The map is searched by value. A class with no name is written as its number.
    for (const auto& [name, value] : classNames()) {
      if (value == note.noteClass) cls = name;
    }
    if (cls.empty()) {
      entry["class"] = note.noteClass;
    } else {
      entry["class"] = cls;
    }
    // A UNID is written for every note, so that loading the dump back gives each note the same
    // identity.
    entry["unid"] = unidText(UNID{note.oid.File, note.oid.Note});
    if (!note.profileName.empty()) {
      entry["profile"] = {{"name", toUtf8(note.profileName)}, {"user", toUtf8(note.profileUser)}};
    }
    // count is checked first, so `folders[id]` never adds an entry for a note that has no folders.
    if (folders.count(id)) entry["folders"] = folders[id];
    Json items = Json::array();
    for (const auto& item : note.items) items.push_back(decodeItem(item));
    entry["items"] = items;
    notes.push_back(entry);
  }
  out["notes"] = notes;
  return out;
}

// ---- shape of a fixture: wrong types are named with their path before anything is written

enum class Kind { Object, Array, Text, Integer, Boolean, Scalar, TextOrInteger };

// Words for the expected kind in shape errors, such as "expected an array, found object".
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Object:
      return "an object";
    case Kind::Array:
      return "an array";
    case Kind::Text:
      return "a text";
    case Kind::Integer:
      return "an integer";
    case Kind::Boolean:
      return "true or false";
    case Kind::Scalar:
      return "a text, number or true/false";
    case Kind::TextOrInteger:
      return "a text or an integer";
  }
  return "?";
}

// Integer kinds accept only JSON integers. A number with a fraction is not an integer here.
bool isKind(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::Object:
      return value.is_object();
    case Kind::Array:
      return value.is_array();
    case Kind::Text:
      return value.is_string();
    case Kind::Integer:
      return value.is_number_integer();
    case Kind::Boolean:
      return value.is_boolean();
    case Kind::Scalar:
      return value.is_string() || value.is_number() || value.is_boolean();
    case Kind::TextOrInteger:
      return value.is_string() || value.is_number_integer();
  }
  return false;
}

// The message names the path and both kinds, for example "databases[0].title: expected a text,
// found number".
void expectKind(const Json& value, Kind kind, const std::string& path) {
  if (!isKind(value, kind)) {
    throw Failure(path + ": expected " + kindName(kind) + ", found " + std::string(value.type_name()));
  }
}

// Paths start empty at the top level, so top-level fields are named "idFiles" and not ".idFiles".
std::string join(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

// One expected member of an object: its name, its kind and whether it must be present.
struct Field {
  const char* name;
  Kind kind;
  bool required = false;
};

// Checks the fields of the object at `path` that are present (and that the required ones are).
const Json& checkObject(const Json& value, const std::string& path, std::initializer_list<Field> fields) {
  // Members not listed in `fields` are neither checked nor refused. An item's "value", for
  // example, is checked later by encodeItem.
  expectKind(value, Kind::Object, path);
  for (const Field& field : fields) {
    std::string at = join(path, field.name);
    // A missing optional field is skipped. Only a field that is present has its kind checked.
    if (!value.contains(field.name)) {
      if (field.required) throw Failure(at + ": missing");
      continue;
    }
    expectKind(value[field.name], field.kind, at);
  }
  return value;
}

// Calls `check` on each element of `parent[key]` with its index path, such as
// "databases[1].notes[0]". An absent key checks nothing.
void checkEach(const Json& parent, const char* key, const std::string& path,
               const std::function<void(const Json&, const std::string&)>& check) {
  // Callers first check with checkObject that `key`, when present, is an array.
  if (!parent.contains(key)) return;
  std::size_t i = 0;
  for (const auto& element : parent[key]) {
    check(element, join(path, key) + "[" + std::to_string(i) + "]");
    ++i;
  }
}

// The fixture's shape is checked before anything is prepared or written. This way, a wrong type or
// an unknown key is reported with its path and leaves the data folder untouched.
void checkShape(const Json& fixture) {
  expectKind(fixture, Kind::Object, "the fixture");
  static const char* const kTopLevel[] = {"notesIni", "idFiles", "servers", "databases"};
  for (const auto& [key, value] : fixture.items()) {
    // Only the top level refuses unknown keys. Below it, extra members are passed over.
    if (std::find(std::begin(kTopLevel), std::end(kTopLevel), key) == std::end(kTopLevel)) {
      throw Failure("unknown top-level key \"" + key +
                    "\" (a fixture has notesIni, idFiles, servers, databases)");
    }
  }
  // This checks that each top-level member has the right kind, so that the checkEach calls below
  // always walk arrays.
  checkObject(fixture, "",
              {{"notesIni", Kind::Object},
               {"idFiles", Kind::Array},
               {"servers", Kind::Array},
               {"databases", Kind::Array}});
  // Every notes.ini value must be a text, a number or true/false. checkIniAndServers then checks
  // how it fits on one line.
  if (fixture.contains("notesIni")) {
    for (const auto& [name, value] : fixture["notesIni"].items())
      expectKind(value, Kind::Scalar, "notesIni." + name);
  }
  // An ID file gives a plain password or a stored passwordHash, never both. A passwordHash needs
  // its salt, hash and iteration count.
  checkEach(fixture, "idFiles", "", [](const Json& id, const std::string& path) {
    checkObject(id, path,
                {{"path", Kind::Text, true},
                 {"name", Kind::Text, true},
                 {"password", Kind::Text},
                 {"iterations", Kind::Integer},
                 {"passwordHash", Kind::Object}});
    if (id.contains("passwordHash")) {
      checkObject(
          id["passwordHash"], path + ".passwordHash",
          {{"salt", Kind::Text, true}, {"hash", Kind::Text, true}, {"iterations", Kind::Integer, true}});
      // Refused only when passwordHash is present, so a plain "password" alone is always accepted
      // here.
      if (id.contains("password")) throw Failure(path + ": password and passwordHash exclude each other");
    }
  });
  // Each server is a name in text. Its folder name is checked later, in checkIniAndServers.
  checkEach(fixture, "servers", "",
            [](const Json& server, const std::string& path) { expectKind(server, Kind::Text, path); });
  // A database needs "path". Every other member is optional, but its kind is checked when present.
  checkEach(fixture, "databases", "", [](const Json& database, const std::string& path) {
    checkObject(database, path,
                {{"path", Kind::Text, true},
                 {"server", Kind::Text},
                 {"title", Kind::Text},
                 {"format", Kind::Text},
                 {"views", Kind::Array},
                 {"notes", Kind::Array}});
    // A view needs a title. Columns are an array, and the other fields are text, as prepareView
    // expects.
    checkEach(database, "views", path, [](const Json& view, const std::string& at) {
      checkObject(view, at,
                  {{"title", Kind::Text, true},
                   {"selection", Kind::Text},
                   {"columns", Kind::Array},
                   {"flags", Kind::Text},
                   {"viewFlags", Kind::Text}});
    });
    // A note's members are checked here, and its items only for their name, type, summary, flags
    // and ranges kinds.
    checkEach(database, "notes", path, [](const Json& note, const std::string& at) {
      checkObject(note, at,
                  {{"class", Kind::TextOrInteger},
                   {"unid", Kind::Text},
                   {"profile", Kind::Object},
                   {"folders", Kind::Array},
                   {"items", Kind::Array}});
      if (note.contains("profile")) {
        checkObject(note["profile"], at + ".profile", {{"name", Kind::Text, true}, {"user", Kind::Text}});
      }
      checkEach(note, "folders", at,
                [](const Json& folder, const std::string& where) { expectKind(folder, Kind::Text, where); });
      // The item's "value" is not checked here, since its kind depends on "type". encodeItem
      // checks it.
      checkEach(note, "items", at, [](const Json& item, const std::string& where) {
        checkObject(item, where,
                    {{"name", Kind::Text, true},
                     {"type", Kind::Text, true},
                     {"summary", Kind::Boolean},
                     {"flags", Kind::Integer},
                     {"ranges", Kind::Array}});
      });
    });
  });
}

// ID files are found anywhere in the data folder outside the database folders.
bool isIdFile(const fs::path& path) {
  // The extension is lower-cased, so "User.ID" counts as an ID file.
  std::string extension = path.extension().string();
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".id";
}

// Lists every ID file in the data folder as a fixture entry. Paths are relative and sorted, so a
// dump is stable from run to run.
Json dumpIdFiles(const fs::path& base) {
  std::vector<fs::path> found;
  std::error_code ec;
  // An error while walking the folder ends the walk with what has been found so far, rather than
  // failing the dump.
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The top-level "local" and "servers" folders hold databases and server name files, not ID
    // files, so the walk does not go into them.
    if (it.depth() == 0 && it->is_directory() &&
        (it->path().filename() == "local" || it->path().filename() == "servers")) {
      it.disable_recursion_pending();
      continue;
    }
    // Paths are kept relative to the data folder, because loadFixture writes an ID file at its
    // path under the data folder.
    if (it->is_regular_file() && isIdFile(it->path())) found.push_back(fs::relative(it->path(), base));
  }
  // fs::path sorts by component, which gives the same order on every run.
  std::sort(found.begin(), found.end());
  Json ids = Json::array();
  for (const auto& relative : found) {
    std::string name;
    std::optional<IdPasswordRecord> record;
    // An ID file that cannot be read fails the dump, so the dump never leaves out an ID file
    // without a word.
    if (!readIdFile((base / relative).string(), &name, &record)) {
      throw Failure(relative.generic_string() + ": not a readable ID file (the dump leaves nothing out)");
    }
    Json id{{"path", relative.generic_string()}, {"name", toUtf8(name)}};
    if (record)
      id["passwordHash"] = {
          {"salt", record->salt}, {"hash", record->hash}, {"iterations", record->iterations}};
    ids.push_back(id);
  }
  return ids;
}

// ID files are checked before anything is written: a path inside the data
// folder, a name, and an iteration count a password check can afford.
void checkIdFiles(const Json& fixture) {
  // A fixture with no "idFiles" has nothing to check. checkShape has already made each entry an
  // object with a text path and name.
  if (!fixture.contains("idFiles")) return;
  for (size_t i = 0; i < fixture["idFiles"].size(); ++i) {
    const Json& id = fixture["idFiles"][i];
    const std::string where = at("idFiles", i);
    // Normalising folds "." and inner "..". For example, "a/../../x.id" becomes "../x.id", which
    // the next check refuses, and "./user.id" becomes "user.id".
    const fs::path rel = fs::path(id["path"].get<std::string>()).lexically_normal();
    // A path is refused if it is empty, absolute or starts with "..", since any of these would
    // place the file outside the data folder.
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") {
      fail(where + ".path", "an ID file path must stay inside the data folder");
    }
    // The name must not be empty even after conversion to LMBCS. A text that cannot be converted
    // is refused with its path.
    if (lmbcsAt(id["name"], where + ".name").empty()) fail(where + ".name", "empty");
    // Both a plain iteration count and a stored record's count must lie between
    // kIdMinimumIterations and kIdMaximumIterations. The result is not kept, because only the
    // check matters here.
    if (id.contains("iterations")) {
      integerAt(id["iterations"], where + ".iterations", kIdMinimumIterations, kIdMaximumIterations);
    }
    if (id.contains("passwordHash")) {
      integerAt(id["passwordHash"]["iterations"], where + ".passwordHash.iterations", kIdMinimumIterations,
                kIdMaximumIterations);
    }
  }
}

// notes.ini variables and server names are checked before anything is
// written: each must fit on one line of notes.ini, or make a folder of its own.
void checkIniAndServers(const Json& fixture) {
  // A copy with an empty default, so a fixture with no "notesIni" checks nothing.
  const Json variables = fixture.value("notesIni", Json::object());
  for (const auto& [name, value] : variables.items()) {
    // A value that is not text is written as its JSON text, for example 5 as "5" and true as
    // "true". loadFixture writes values the same way, so this checks exactly what will be written.
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (name.find_first_of("=\r\n") != std::string::npos || text.find_first_of("\r\n") != std::string::npos)
      fail("notesIni." + name, "a notes.ini variable holds no line break, nor '=' in its name");
  }
  const Json servers = fixture.value("servers", Json::array());
  for (size_t i = 0; i < servers.size(); ++i) {
    // The name is checked as the folder it will become, in LMBCS as loadFixture makes it.
    const std::string folder = serverFolder(toLmbcs(servers[i].get<std::string>()));
    // The folder must be one real path component, since serverFolder has already turned each '/'
    // into '_'. That leaves empty, ".", ".." and any '\' to refuse.
    if (folder.empty() || folder == "." || folder == ".." || folder.find('\\') != std::string::npos)
      fail(at("servers", i), "bad server name " + servers[i].dump());
  }
}

// Where an ID file goes inside the data folder: "./user.id" is "user.id".
fs::path idFilePath(const Json& id) { return fs::path(id["path"].get<std::string>()).lexically_normal(); }

// Every file the fixture writes has a path of its own, compared as the
// databases' are (no case), before anything is written: a second file at a
// path would replace the first without a word (an ID file over notes.ini, a
// database or another ID file).
void checkOneFileAPath(const Json& fixture, const std::vector<PreparedDatabase>& databases) {
  // Keys are normalised, lower-case, generic paths relative to the data folder. Values say what
  // writes each file, for the error message.
  std::map<std::string, std::string> owners;  // path without case -> who writes it
  // The first claim on a path wins. A second claim fails at `where` and names the first owner.
  auto claim = [&owners](const fs::path& path, const std::string& who, const std::string& where) {
    auto [first, added] = owners.emplace(lowerAscii(path.lexically_normal().generic_string()), who);
    if (!added) fail(where, "\"" + path.generic_string() + "\" is also the path of " + first->second);
  };
  // notes.ini is claimed first, so an ID file or database at that path is reported against it.
  claim("notes.ini", "notes.ini (notesIni)", "notesIni");
  const Json servers = fixture.value("servers", Json::array());
  for (size_t i = 0; i < servers.size(); ++i) {
    // Every server writes a ".server" name file inside its own folder.
    const fs::path file =
        fs::path("servers") / serverFolder(toLmbcs(servers[i].get<std::string>())) / ".server";
    claim(file, "the name file of " + at("servers", i), at("servers", i));
  }
  // Each database claims its own file and the three side files beside it, since any of them would
  // be overwritten by another file at that path.
  for (const auto& database : databases) {
    // SQLite keeps its journal beside the database, by name.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      claim(database.file.string() + suffix, database.where, database.where);
  }
  const Json ids = fixture.value("idFiles", Json::array());
  for (size_t i = 0; i < ids.size(); ++i)
    claim(idFilePath(ids[i]), at("idFiles", i), at("idFiles", i) + ".path");
}

// notes.ini or a server's name file: its owner's alone, like the rest of
// the data folder, written whole, and never through a link put in its place.
void writeSmallFile(const fs::path& path, const std::string& text, const std::string& what) {
  // The file is made with mode 0600 and truncated. O_NOFOLLOW refuses a symbolic link at the final
  // path component, so no link is followed.
  win::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out || !win::WriteAll(out.get(), text) || out.close() != 0)
    throw Failure(what + " cannot be written: " + std::strerror(errno));
}

// Notes, in `made`, what is about to be made inside the data folder: the
// folders on the way to `relative` and `relative` itself, each only if it is
// not there yet.
class Making {
 public:
  // A null `made` lets the same Making calls run without recording anything.
  Making(fs::path base, std::vector<fs::path>* made) : _base(std::move(base)), _made(made) {}
  // Notes each step of the path in turn. For example, "servers/mail1_acme" notes "servers" and
  // then "servers/mail1_acme".
  void folders(const fs::path& relative) const {
    fs::path partial;
    for (const auto& part : relative) {
      partial /= part;
      note(partial);
    }
  }
  // Notes the file's folders first, then the file itself, in the order they would be created.
  void file(const fs::path& relative) const {
    folders(relative.parent_path());
    note(relative);
  }

 private:
  // A path with a "." or ".." component is not recorded at all.
  void note(const fs::path& relative) const {
    // A database path through "." or ".." is refused, never made.
    for (const auto& part : relative)
      if (part == "." || part == "..") return;
    // symlink_status also counts a dangling link as present, so only paths with nothing there at
    // all are recorded as about to be made.
    std::error_code ec;
    if (_made != nullptr && !fs::exists(fs::symlink_status(_base / relative, ec)))
      _made->push_back(_base / relative);
  }
  fs::path _base;
  std::vector<fs::path>* _made;
};

}  // namespace

// Writes a fixture into the data folder. Every check and every database value comes first, then
// the writes: the local folder, notes.ini, server folders and name files, databases inside a
// runtime, and ID files last. It returns false with a message in `error` for any refusal. `made`
// receives each path that did not exist before it was made.
bool loadFixture(const std::string& jsonText, const std::string& dataDirectory, std::string* error,
                 std::vector<fs::path>* made) {
  try {
    // A JSON parse error is a std::exception too, so a malformed fixture returns false with the
    // parser's message.
    Json fixture = Json::parse(jsonText);
    // Order matters: shape first, so the prepare and check steps below may read members without
    // testing their types again.
    checkShape(fixture);
    std::vector<PreparedDatabase> databases;
    if (fixture.contains("databases")) {
      for (size_t i = 0; i < fixture["databases"].size(); ++i)
        databases.push_back(prepareDatabase(fixture["databases"][i], at("databases", i)));
    }
    // These run after every database is prepared, so all refusals happen before the first write.
    checkIdFiles(fixture);
    checkIniAndServers(fixture);
    checkOneFileAPath(fixture, databases);
    // Each path is noted just before it is made, so `made` names it even if making it then fails.
    const Making making(dataDirectory, made);
    making.folders("local");
    // `local` always exists after a load, even with no local database, and dumpDataFolder reads it
    // as the local root.
    createPrivateFolders(fs::path(dataDirectory) / "local");
    if (!fs::is_directory(fs::path(dataDirectory) / "local"))
      throw Failure("the data folder cannot be created");
    {
      making.file("notes.ini");
      // Names go in as the fixture wrote them. Values are converted to LMBCS. Non-text values
      // become their JSON text, as in checkIniAndServers.
      std::string ini = "[Notes]\r\n";
      Json variables = fixture.value("notesIni", Json::object());
      for (const auto& [name, value] : variables.items()) {
        std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        ini += name + "=" + toLmbcs(text) + "\r\n";
      }
      writeSmallFile(fs::path(dataDirectory) / "notes.ini", ini, "notes.ini");
    }
    const Json servers = fixture.value("servers", Json::array());
    for (size_t i = 0; i < servers.size(); ++i) {
      const Json& server = servers[i];
      std::string name = toLmbcs(server.get<std::string>());
      std::string folder = serverFolder(name);
      fs::path dir = fs::path(dataDirectory) / "servers" / folder;
      // Noted before the folder is made, so `made` holds the "servers" folder, the server's folder
      // and its name file when any of them is new.
      making.file(fs::path("servers") / folder / ".server");
      createPrivateFolders(dir);
      if (!fs::is_directory(dir))
        throw Failure("the folder of server " + server.dump() + " cannot be created");
      // The name file holds the server's name in LMBCS. dumpDataFolder checks it against its
      // folder.
      writeSmallFile(dir / ".server", name, "the name file of " + at("servers", i));
    }
    // Databases are written inside one runtime on this data folder, and each is noted as made,
    // together with its side files, before it is loaded. A failure in any database leaves the ones
    // before it written.
    withDataFolder(dataDirectory, [&] {
      for (const auto& database : databases) {
        making.file(database.file);
        for (const char* journal : {"-wal", "-shm", "-journal"})
          making.file(database.file.string() + journal);
        loadDatabase(database);
      }
    });
    // ID files come last, after every database has loaded.
    if (fixture.contains("idFiles")) {
      for (size_t i = 0; i < fixture["idFiles"].size(); ++i) {
        const Json& id = fixture["idFiles"][i];
        const std::string where = at("idFiles", i);
        making.file(idFilePath(id));
        std::string path = (fs::path(dataDirectory) / idFilePath(id)).string();
        std::string name = toLmbcs(id["name"].get<std::string>());
        if (id.contains("passwordHash")) {
          // A dump loaded back: the stored record, since the password itself is never kept.
          const Json& hash = id["passwordHash"];
          // The record is taken as the dump gave it. Its iteration count was range-checked by
          // checkIdFiles.
          IdPasswordRecord record{hash["salt"].get<std::string>(), hash["hash"].get<std::string>(),
                                  hash["iterations"].get<int>()};
          check(restoreIdFile(path, name, &record), where + ".passwordHash");
        } else {
          // The password as the ID file's hooks give it: LMBCS, as every text Notes takes.
          std::string password = toLmbcs(id.value("password", ""));
          // A null password is passed when the fixture gives none. An empty "password" text is
          // passed as an empty password.
          check(createIdFile(path, name, id.contains("password") ? password.c_str() : nullptr,
                             id.value("iterations", kIdDefaultIterations)),
                where);
        }
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw;  // no reason of the fixture's: the caller tells it in its own words
  } catch (const std::exception& e) {
    // `error` may be null, in which case only the false result tells the caller that the load
    // failed.
    if (error) *error = e.what();
    return false;
  }
}

// Writes the data folder as a fixture in the same shape loadFixture reads: notesIni, idFiles,
// servers, then databases, with servers and files sorted. It returns false with a message for any
// failure.
bool dumpDataFolder(const std::string& dataDirectory, std::string* jsonText, std::string* error) {
  try {
    Json out;
    fs::path base(dataDirectory);
    std::error_code missing;
    // The same error_code goes to both checks, so an unreadable path fails as "no such folder".
    if (!fs::exists(base, missing)) throw Failure(dataDirectory + ": no such folder");
    if (!fs::is_directory(base, missing)) throw Failure(dataDirectory + ": not a folder");
    Json ini = Json::object();
    {
      // A missing notes.ini leaves the stream failed, and notesIni is then dumped as an empty
      // object.
      std::ifstream in(base / "notes.ini", std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        // Only "name=value" lines are kept, split at the first '='. The "[Notes]" header and lines
        // starting with '=' are skipped. Values are converted to UTF-8 and names are kept as they
        // are.
        if (eq != std::string::npos && eq > 0) ini[line.substr(0, eq)] = toUtf8(line.substr(eq + 1));
      }
    }
    out["notesIni"] = ini;
    out["idFiles"] = dumpIdFiles(base);
    Json servers = Json::array();
    // Local databases are dumped first, with an empty server name, followed by each server in
    // folder order.
    std::vector<std::pair<std::string, fs::path>> roots = {{"", base / "local"}};
    std::error_code ec;
    if (fs::is_directory(base / "servers", ec)) {
      std::vector<fs::path> dirs;
      // This iterator throws on an error, which is caught below and reported as the message.
      for (const auto& entry : fs::directory_iterator(base / "servers")) {
        if (entry.is_directory()) dirs.push_back(entry.path());
      }
      // Sorting makes the servers, and so the databases, come out in the same order on every run.
      std::sort(dirs.begin(), dirs.end());
      for (const auto& dir : dirs) {
        std::ifstream nameFile(dir / ".server", std::ios::binary);
        std::string name((std::istreambuf_iterator<char>(nameFile)), std::istreambuf_iterator<char>());
        // The file names the server whose folder it is in, as a load writes
        // it. Anything else is damage, and it is not shown: it may be another
        // file written over it, an ID file with its password record.
        if (!name.empty() && serverFolder(name) != dir.filename().string()) {
          throw Failure((fs::path("servers") / dir.filename() / ".server").generic_string() +
                        ": not the name of the server of its folder (" + std::to_string(name.size()) +
                        " bytes, not shown)");
        }
        // A folder with no name file, or an empty one, is dumped under its folder name.
        if (name.empty()) name = dir.filename().string();
        servers.push_back(toUtf8(name));
        // The server name stays in LMBCS here, because dumpDatabase opens "server!!path" with it.
        roots.emplace_back(name, dir);
      }
    }
    out["servers"] = servers;
    Json databases = Json::array();
    // All databases are dumped inside one runtime on this data folder.
    withDataFolder(dataDirectory, [&] {
      for (const auto& [server, root] : roots) {
        // A root that does not exist, such as "local" in a folder never loaded, is skipped.
        if (!fs::is_directory(root, ec)) continue;
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
          if (!entry.is_regular_file()) continue;
          std::string name = entry.path().filename().string();
          // Dot files (the server name file among them) and SQLite side files are not databases,
          // so they are passed over.
          if (name[0] == '.' || name.ends_with("-wal") || name.ends_with("-shm") ||
              name.ends_with("-journal")) {
            continue;
          }
          std::string relative = fs::relative(entry.path(), root).string();
          // Paths are given with '\' separators, as a fixture's database paths are.
          for (auto& c : relative) {
            if (c == '/') c = '\\';
          }
          files.push_back(relative);
        }
        // Sorted per root, so each server's databases come out in a stable order.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) databases.push_back(dumpDatabase(server, file));
      }
    });
    out["databases"] = databases;
    *jsonText = out.dump(2) + "\n";
    // Reached only when the whole dump has succeeded. `jsonText` is written only here, as indented
    // JSON ending with a newline.
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace notes::fixture
