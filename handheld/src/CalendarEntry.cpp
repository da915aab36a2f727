/*
 * Turns one calendar-entry record into JSON while checking it field by field. decodeCalendarEntry
 * verifies the fixed lead-in and closing byte, then reads tag, length and value triples with a
 * Reader between them. Each tag is looked up in tags() for its value shape, display name and
 * whether it may repeat, and its value is written into the entry. Repeat-rule values are only
 * gathered into RuleFields during the walk; checkRule judges them together after the last field,
 * and ruleJson renders them. Any failure returns nullopt with the reason in the caller's error
 * string.
 */
#include "CalendarEntry.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

namespace qvhandheld {
namespace {

// The five bytes every record must start with; fields are read only from the bytes after them.
constexpr std::uint8_t kLeadIn[] = {0x17, 0x10, 0x01, 0x01, 0x01};
// Set on the tag of a text that carries its own encoding marker.
constexpr std::uint8_t kMarkedText = 0x80;

// Tag values with the 0x80 marker bit cleared; all are below 0x80, so a marked tag finds its entry
// once that bit is stripped.
enum Tag : std::uint8_t {
  kMark = 0x01,
  kReferenceId = 0x02,
  kSequence = 0x03,
  kParentReferenceId = 0x05,
  kOrganizer = 0x06,
  kAccepted = 0x07,
  kDeclined = 0x08,
  kTentative = 0x09,
  kNoReply = 0x0A,
  kStart = 0x0B,
  kEnd = 0x0C,
  kSubject = 0x0D,
  kLocation = 0x0E,
  kAlarm = 0x0F,
  kRuleKind = 0x10,
  kRuleWeekdays = 0x11,
  kRuleMonth = 0x12,
  kRuleDay = 0x13,
  kRuleCount = 0x14,
  kRuleInterval = 0x15,
  kRuleWeekOfMonth = 0x16,
  kExcludedDate = 0x17,
  kBody = 0x18,
  kRelatedDate = 0x19,
  kRevision = 0x1A,
  kAllDay = 0x1B,
  kBusy = 0x1C,
  kTruncated = 0x1D,
  kTimeZone = 0x1F,
  kRuleEnd = 0x20,
  kIncludedDate = 0x30,
};

// The value shape of a tag, which fixes the accepted sizes: Byte 1, U16 and Pair 2, U32 4, Day 1
// or 4, Text and Person any length.
enum class Kind { Byte, U16, U32, Pair, Text, Person, Day };

struct TagInfo {
  Kind kind;
  const char* name;
  bool repeats;  // may appear more than once
};

// Built once on first use. A tag missing from this table fails the whole record. The four attendee
// tags share one name and may repeat, as may the excluded and included dates.
const std::map<std::uint8_t, TagInfo>& tags() {
  static const std::map<std::uint8_t, TagInfo> known = {
      {kMark, {Kind::Byte, "repeat mark", false}},
      {kReferenceId, {Kind::U32, "reference id", false}},
      {kSequence, {Kind::U32, "sequence", false}},
      {kParentReferenceId, {Kind::U32, "parent reference id", false}},
      {kOrganizer, {Kind::Person, "organizer", false}},
      {kAccepted, {Kind::Person, "attendee", true}},
      {kDeclined, {Kind::Person, "attendee", true}},
      {kTentative, {Kind::Person, "attendee", true}},
      {kNoReply, {Kind::Person, "attendee", true}},
      {kStart, {Kind::U32, "start", false}},
      {kEnd, {Kind::U32, "end", false}},
      {kSubject, {Kind::Text, "subject", false}},
      {kLocation, {Kind::Text, "location", false}},
      {kAlarm, {Kind::U32, "alarm", false}},
      {kRuleKind, {Kind::Byte, "repeat kind", false}},
      {kRuleWeekdays, {Kind::Byte, "repeat weekdays", false}},
      {kRuleMonth, {Kind::Byte, "repeat month", false}},
      {kRuleDay, {Kind::Day, "repeat day", false}},
      {kRuleCount, {Kind::U32, "repeat count", false}},
      {kRuleInterval, {Kind::U32, "repeat interval", false}},
      {kRuleWeekOfMonth, {Kind::U16, "repeat week of month", false}},
      {kExcludedDate, {Kind::U32, "excluded date", true}},
      {kBody, {Kind::Text, "body", false}},
      {kRelatedDate, {Kind::U32, "related date", false}},
      {kRevision, {Kind::U32, "revision", false}},
      {kAllDay, {Kind::Byte, "all-day flag", false}},
      {kBusy, {Kind::Byte, "free/busy", false}},
      {kTruncated, {Kind::Pair, "truncation flag", false}},
      {kTimeZone, {Kind::Byte, "time zone", false}},
      {kRuleEnd, {Kind::U32, "repeat end", false}},
      {kIncludedDate, {Kind::U32, "included date", true}},
  };
  return known;
}

// Formats a tag for messages, e.g. 0x8D; the eight-byte buffer holds those four characters and the
// terminator.
std::string tagText(std::uint8_t tag) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "0x%02X", tag);
  return text;
}

// kNoReply and any other tag fall to the default no reply.
const char* attendeeStatus(std::uint8_t tag) {
  switch (tag) {
    case kAccepted:
      return "accepted";
    case kDeclined:
      return "declined";
    case kTentative:
      return "tentative";
    default:
      return "no reply";
  }
}

// Kinds 1 to 4 only; any other value gives nullptr.
const char* ruleKindName(std::uint32_t kind) {
  switch (kind) {
    case 1:
      return "daily";
    case 2:
      return "weekly";
    case 3:
      return "monthly";
    case 4:
      return "yearly";
    default:
      return nullptr;
  }
}

// The repeat rule's fields as they arrived; checked whole once the record
// has been read, since their order alone does not say they fit together.
struct RuleFields {
  // dayByte and day hold the same tag in its 1-byte and 4-byte forms; each member stays empty
  // until its tag arrives.
  std::optional<std::uint32_t> end, count, kind, weekdays, month, dayByte, day, weekOfMonth;
  // Stored signed: a 4-byte interval with the top bit set becomes negative here.
  std::optional<std::int32_t> interval;

  // True once any rule tag was read; decides whether the rule is checked and emitted and whether
  // the entry is recurring.
  [[nodiscard]] bool any() const {
    return end || count || kind || weekdays || month || dayByte || day || weekOfMonth || interval;
  }
};

// Which of the kind's own fields a rule must carry: the rest must be absent.
std::optional<std::string> checkRule(const RuleFields& rule) {
  // Required for every kind; ruleJson dereferences it without checking.
  if (!rule.interval) return "repeat rule without its interval";
  // Until and count exclude each other; either alone, or neither, passes.
  if (rule.end && rule.count) return "repeat rule with both an end and a count";
  const bool byPosition = rule.weekOfMonth && rule.weekdays;
  // True when exactly the fields passed as true are present among weekdays, month, day byte,
  // 4-byte day and week of month; interval, end and count are not looked at.
  auto only = [&](bool weekdays, bool month, bool dayByte, bool day, bool weekOfMonth) -> bool {
    return rule.weekdays.has_value() == weekdays && rule.month.has_value() == month &&
           rule.dayByte.has_value() == dayByte && rule.day.has_value() == day &&
           rule.weekOfMonth.has_value() == weekOfMonth;
  };
  // With no kind only interval, end and count may be present; the rule then renders with a null
  // kind.
  if (!rule.kind) {
    if (!only(false, false, false, false, false)) return "repeat fields without a repeat kind";
    return std::nullopt;
  }
  switch (*rule.kind) {
    case 1:
      if (!only(false, false, false, false, false)) return "daily repeat rule with fields of another kind";
      return std::nullopt;
    case 2:
      if (!only(true, false, false, false, false))
        return "weekly repeat rule needs its weekdays and nothing else";
      return std::nullopt;
    case 3:
      // Monthly by date carries the 4-byte day alone; monthly by position carries weekdays and
      // week of month alone.
      if (!only(false, false, false, true, false) && !only(true, false, false, false, true))
        return "monthly repeat rule needs a day, or a week of month and weekdays";
      return std::nullopt;
    case 4:
      // Yearly always needs month and the 1-byte day; the day byte's value chooses the form.
      if (!rule.month || !rule.dayByte) return "yearly repeat rule without its month and day";
      // Nonzero day byte means by date: the 4-byte day must match it, e.g. day byte 15 with day 15
      // in month 3, and weekdays and week of month must be absent.
      if (*rule.dayByte != 0) {
        if (!only(false, true, true, true, false) || *rule.day != *rule.dayByte)
          return "yearly repeat rule by date needs the same day twice and nothing else";
      } else if (!byPosition || rule.day) {
        // A zero day byte means by position: weekdays and week of month both present and the
        // 4-byte day absent.
        return "yearly repeat rule by position needs a week of month and weekdays";
      }
      return std::nullopt;
    default:
      // Kinds outside 1 to 4 fail, so ruleJson sees a known kind or none.
      return "unknown repeat kind " + std::to_string(*rule.kind);
  }
}

// Called only after checkRule passed. The 1-byte day is not written: by date it equals dayOfMonth,
// by position it is zero.
json ruleJson(const RuleFields& rule) {
  json out{{"interval", *rule.interval}};
  const char* kind = rule.kind ? ruleKindName(*rule.kind) : nullptr;
  out["kind"] = kind != nullptr ? json(kind) : json(nullptr);
  if (rule.end) out["until"] = *rule.end;
  if (rule.count) out["count"] = *rule.count;
  if (rule.weekdays) out["weekdays"] = *rule.weekdays;
  if (rule.weekOfMonth) out["weekOfMonth"] = *rule.weekOfMonth;
  if (rule.day) out["dayOfMonth"] = *rule.day;
  if (rule.month) out["month"] = *rule.month;
  return out;
}

}  // namespace

const char* freeBusyName(std::uint32_t value) {
  static const char* const kNames[] = {"free", "tentative", "busy", "out of office"};
  // 0 free, 1 tentative, 2 busy, 3 out of office; larger values give ?.
  return value < std::size(kNames) ? kNames[value] : "?";
}

std::optional<json> decodeCalendarEntry(const Bytes& record, std::string& error) {
  auto fail = [&error](const std::string& reason) -> std::optional<json> {
    error = reason;
    return std::nullopt;
  };
  // Six bytes, the lead-in plus the closing zero, is the minimum; such a record has no fields and
  // fails later for lacking a reference id.
  if (record.size() < sizeof kLeadIn + 1 ||
      !std::equal(std::begin(kLeadIn), std::end(kLeadIn), record.begin()) || record.back() != 0x00)
    return fail("calendar entry without its lead-in or closing byte");

  // Excludes the closing zero, so it is never parsed as a tag.
  Reader reader(record.data() + sizeof kLeadIn, record.size() - sizeof kLeadIn - 1);
  // Defaults for members the stored entry always has; fields in the record overwrite them.
  json entry{{"subject", ""},
             {"location", ""},
             {"recurring", false},
             {"allDay", false},
             {"revision", 0},
             {"sequence", 1},
             {"attendees", json::array()},
             {"excludedDates", json::array()},
             {"includedDates", json::array()}};
  std::optional<std::uint8_t> mark;
  RuleFields rule;
  // Counts of non-repeating tags seen, keyed by tag, with 0xFF for the 1-byte day.
  std::map<std::uint8_t, int> seen;
  // Starts at 0, which no tag uses, so an alarm or truncation flag as first field fails.
  std::uint8_t previous = 0;

  while (reader.left() > 0) {
    auto rawTag = reader.byte();
    auto length = reader.number();
    std::optional<Bytes> value;
    // A malformed length or a value longer than what is left both end in the one error below.
    if (rawTag && length) value = reader.take(*length);
    if (!value) return fail("calendar entry value runs past the record");
    const bool marked = (*rawTag & kMarkedText) != 0;
    // E.g. raw 0x8D becomes the subject tag 0x0D read with an encoding marker.
    const std::uint8_t tag = *rawTag & ~kMarkedText;
    auto known = tags().find(tag);
    if (known == tags().end()) return fail("calendar entry with the unknown tag " + tagText(*rawTag));
    const TagInfo& info = known->second;
    const std::string what = std::string(info.name) + " (tag " + tagText(tag) + ")";

    const bool text = info.kind == Kind::Text || info.kind == Kind::Person;
    if (marked && !text) return fail(what + " with an encoding marker");
    std::size_t size = value->size();
    bool sizeOk = true;
    switch (info.kind) {
      case Kind::Byte:
        sizeOk = size == 1;
        break;
      case Kind::U16:
      case Kind::Pair:
        sizeOk = size == 2;
        break;
      case Kind::U32:
        sizeOk = size == 4;
        break;
      case Kind::Day:  // once as a byte, once as 32 bits (yearly by date)
        sizeOk = size == 1 || size == 4;
        break;
      case Kind::Text:
      case Kind::Person:
        break;
    }
    if (!sizeOk) return fail(what + " of " + std::to_string(size) + " bytes");
    // The day's two forms count apart.
    const std::uint8_t once = info.kind == Kind::Day && size == 1 ? 0xFF : tag;
    // Repeating tags are never counted; any other fails on its second appearance. The 0xFF key
    // cannot clash with a tag, whose top bit is cleared.
    if (!info.repeats && seen[once]++ > 0) return fail(what + " appears twice");
    // Alarm must directly follow start, and the truncation flag the body.
    if (tag == kAlarm && previous != kStart) return fail(what + " not right after the start");
    if (tag == kTruncated && previous != kBody) return fail(what + " not right after the body");
    // Updated for every field, repeating ones too, so any field in between breaks the pairing.
    previous = tag;

    // Used only by number tags, whose sizes were checked above, e.g. 00 00 01 2C gives 300.
    const std::uint32_t number = Reader::bigEndian(*value);
    std::optional<std::string> decoded;
    if (text) {
      decoded = decodeText(*value, marked);
      if (!decoded) return fail(what + " text does not decode");
    }
    // Splits at the first NUL, e.g. a@b NUL Ann gives address a@b and name Ann; nullopt without a
    // NUL.
    auto person = [&]() -> std::optional<json> {
      auto nul = decoded->find('\0');
      if (nul == std::string::npos) return std::nullopt;
      return json{{"address", decoded->substr(0, nul)}, {"name", decoded->substr(nul + 1)}};
    };

    switch (tag) {
      case kMark:
        // * marks a repeating entry and a a single one; checked against the rule after the loop.
        if (number != '*' && number != 'a') return fail(what + " is neither '*' nor 'a'");
        mark = static_cast<std::uint8_t>(number);
        break;
      case kReferenceId:
        entry["referenceId"] = number;
        break;
      case kSequence:
        entry["sequence"] = number;
        break;
      case kRevision:
        entry["revision"] = number;
        break;
      case kParentReferenceId:
        entry["parentReferenceId"] = number;
        break;
      case kSubject:
        entry["subject"] = *decoded;
        break;
      case kLocation:
        entry["location"] = *decoded;
        break;
      case kBody:
        entry["body"] = *decoded;
        break;
      case kTruncated:
        // The value must be exactly 01 00.
        if (*value != Bytes{0x01, 0x00}) return fail(what + " is not 01 00");
        entry["bodyTruncated"] = true;
        break;
      case kStart:
        entry["start"] = number;
        break;
      case kAlarm:
        entry["alarm"] = number;
        break;
      case kEnd:
        entry["end"] = number;
        break;
      case kAllDay:
        if (number != 1) return fail(what + " is not 1");
        entry["allDay"] = true;
        break;
      case kBusy:
        // Must index freeBusyName's table, 0 to 3.
        if (number > 3) return fail(what + " is " + std::to_string(number) + ", not 0 to 3");
        entry["busy"] = number;
        break;
      case kTimeZone:
        entry["timeZone"] = number;
        break;
      case kRelatedDate:
        entry["relatedDate"] = number;
        break;
      case kOrganizer:
      case kAccepted:
      case kDeclined:
      case kTentative:
      case kNoReply: {
        auto who = person();
        if (!who) return fail(what + " without the NUL between address and name");
        if (tag == kOrganizer) {
          entry["organizer"] = *who;
        } else {
          (*who)["status"] = attendeeStatus(tag);
          // Attendees keep record order; the carrying tag gives each its status.
          entry["attendees"].push_back(*who);
        }
        break;
      }
      case kExcludedDate:
        entry["excludedDates"].push_back(number);
        break;
      case kIncludedDate:
        entry["includedDates"].push_back(number);
        break;
      case kRuleEnd:
        rule.end = number;
        break;
      case kRuleCount:
        rule.count = number;
        break;
      case kRuleInterval:
        rule.interval = static_cast<std::int32_t>(number);
        break;
      case kRuleKind:
        rule.kind = number;
        break;
      case kRuleWeekdays:
        rule.weekdays = number;
        break;
      case kRuleMonth:
        rule.month = number;
        break;
      case kRuleWeekOfMonth:
        rule.weekOfMonth = number;
        break;
      // The two forms land in separate fields, compared by checkRule for yearly rules.
      case kRuleDay:
        (size == 1 ? rule.dayByte : rule.day) = number;
        break;
      default:
        break;
    }
  }

  if (!entry.contains("referenceId")) return fail("calendar entry without a reference id");
  // Checked only after all fields are read, since rule tags may come in any order.
  if (rule.any()) {
    if (auto wrong = checkRule(rule)) return fail(*wrong);
    entry["rule"] = ruleJson(rule);
  }
  // The repeat mark (not every writer sends it) must agree with the rule.
  if (mark && (*mark == '*') != rule.any())
    return fail(*mark == '*' ? "calendar entry marked repeating without a repeat rule"
                             : "calendar entry marked single with a repeat rule");
  // Follows the rule alone; the mark only has to agree with it.
  entry["recurring"] = rule.any();
  return entry;
}

}  // namespace qvhandheld
