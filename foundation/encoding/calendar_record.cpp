#include "kvn/calendar_record.h"

#include <iterator>

#include "kvn/tree_encoder.h"

namespace kvn::cical {

namespace {

constexpr std::uint8_t kLeadIn[] = {0x17, 0x10, 0x01, 0x01, 0x01};
constexpr std::uint8_t kAttendeeTags[] = {0x0A, 0x07, 0x08, 0x09};
constexpr std::uint16_t kLastWeek = 5;

// Rows by day of month end with the day as a 32-bit value; rows by position
// with the week of month and the weekday mask.
bool writeByDay(TREE_ENCODER& e, std::uint8_t day) { return e.addTypedU32(kTagRuleDay, day); }
bool writeByPosition(TREE_ENCODER& e, const RecurrenceRule& rule) {
  return e.addTypedU16(kTagRuleWeekOfMonth, rule.weekOfMonth) &&
         e.addTypedU8(kTagRuleWeekdays, rule.weekdayMask);
}

}  // namespace

bool writeLeadIn(TREE_ENCODER& encoder) {
  for (std::uint8_t b : kLeadIn) {
    if (!encoder.addU8(b)) return false;
  }
  return true;
}

bool writeClosing(TREE_ENCODER& encoder) { return encoder.addU8(0x00); }

std::uint8_t attendeeTag(std::uint32_t statusIndex) noexcept {
  return statusIndex < std::size(kAttendeeTags) ? kAttendeeTags[statusIndex] : kAttendeeTags[0];
}

std::u16string joinPersonText(std::u16string_view first, std::u16string_view second) {
  std::u16string text;
  text.reserve(first.size() + second.size() + 2);
  text.append(first);
  text.push_back(u'\0');
  text.append(second);
  text.push_back(u'\0');
  return text;
}

bool writePerson(TREE_ENCODER& encoder, std::uint8_t tag, std::u16string_view address,
                 std::u16string_view name, std::uint8_t encodingFlags) {
  std::u16string text = joinPersonText(address, name);
  // Address, NUL and name: the closing NUL stays out of the value.
  return encoder.addTypedText(tag, text.c_str(), static_cast<int>(text.size() - 1), encodingFlags, false);
}

bool writeRecurrenceRule(TREE_ENCODER& e, const RecurrenceRule& rule) {
  bool ok = true;
  if (rule.end > 0) ok = e.addTypedU32(kTagRuleEnd, static_cast<std::uint32_t>(rule.end));
  if (ok && rule.count >= 1 && rule.end <= 0) ok = e.addTypedU32(kTagRuleCount, rule.count);
  auto interval = static_cast<std::int32_t>(static_cast<std::int16_t>(rule.interval & 0xFFFF));
  ok = ok && e.addTypedU32(kTagRuleInterval, static_cast<std::uint32_t>(interval));
  if (!ok || rule.kind < kDaily || rule.kind > kYearly) return ok;
  ok = e.addTypedU8(kTagRuleKind, static_cast<std::uint8_t>(rule.kind));
  switch (rule.kind) {
    case kWeekly:
      return ok && e.addTypedU8(kTagRuleWeekdays, rule.weekdayMask);
    case kMonthly:
      return ok && (rule.dayOfMonth != 0 ? writeByDay(e, rule.dayOfMonth) : writeByPosition(e, rule));
    case kYearly: {
      // A yearly rule by position also carries the day of its first
      // occurrence: the position decides, or the handheld would repeat it
      // on that date instead of on the weekday.
      bool byPosition = rule.weekOfMonth >= 1 && rule.weekOfMonth <= kLastWeek;
      std::uint8_t day = byPosition ? 0 : rule.dayOfMonth;
      ok = ok && e.addTypedU8(kTagRuleMonth, rule.month) && e.addTypedU8(kTagRuleDay, day);
      return ok && (day != 0 ? writeByDay(e, day) : writeByPosition(e, rule));
    }
    default:
      return ok;
  }
}

}  // namespace kvn::cical
