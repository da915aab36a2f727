// Pieces of the calendar-entry record that both server plug-ins write: the
// lead-in and closing bytes, the tag numbers, person values (address, NUL,
// name) and the repeat-rule tags. Each plug-in writes the rest of the record
// from its own calendar; the handheld reads every byte as written here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvn {

class TREE_ENCODER;

namespace cical {

// Tags of the record's typed values.
inline constexpr std::uint8_t kTagRecurrenceMark = 0x01;  // '*' repeating, 'a' single
inline constexpr std::uint8_t kTagReferenceId = 0x02;
inline constexpr std::uint8_t kTagServerSequence = 0x03;
inline constexpr std::uint8_t kTagParentReferenceId = 0x05;
inline constexpr std::uint8_t kTagOrganizer = 0x06;
inline constexpr std::uint8_t kTagStart = 0x0B;
inline constexpr std::uint8_t kTagEnd = 0x0C;
inline constexpr std::uint8_t kTagSubject = 0x0D;
inline constexpr std::uint8_t kTagLocation = 0x0E;
inline constexpr std::uint8_t kTagAlarm = 0x0F;
inline constexpr std::uint8_t kTagRuleKind = 0x10;
inline constexpr std::uint8_t kTagRuleWeekdays = 0x11;
inline constexpr std::uint8_t kTagRuleMonth = 0x12;
inline constexpr std::uint8_t kTagRuleDay = 0x13;
inline constexpr std::uint8_t kTagRuleCount = 0x14;
inline constexpr std::uint8_t kTagRuleInterval = 0x15;
inline constexpr std::uint8_t kTagRuleWeekOfMonth = 0x16;
inline constexpr std::uint8_t kTagExcludedDate = 0x17;
inline constexpr std::uint8_t kTagBody = 0x18;
inline constexpr std::uint8_t kTagRelatedDate = 0x19;
inline constexpr std::uint8_t kTagDeviceSequence = 0x1A;
inline constexpr std::uint8_t kTagAllDay = 0x1B;
inline constexpr std::uint8_t kTagBusy = 0x1C;
inline constexpr std::uint8_t kTagTruncated = 0x1D;
inline constexpr std::uint8_t kTagTimeZone = 0x1F;
inline constexpr std::uint8_t kTagRuleEnd = 0x20;
inline constexpr std::uint8_t kTagIncludedDate = 0x30;

inline constexpr std::uint8_t kMarkRepeating = '*';
inline constexpr std::uint8_t kMarkSingle = 'a';

// Rule kinds.
inline constexpr std::uint32_t kDaily = 1;
inline constexpr std::uint32_t kWeekly = 2;
inline constexpr std::uint32_t kMonthly = 3;
inline constexpr std::uint32_t kYearly = 4;

// The five raw bytes every record begins with, and its closing raw byte.
bool writeLeadIn(TREE_ENCODER& encoder);
bool writeClosing(TREE_ENCODER& encoder);

// The attendee tag for a response index 0 none, 1 accepted, 2 declined or
// delegated, 3 tentative; any other index counts as no reply.
[[nodiscard]] std::uint8_t attendeeTag(std::uint32_t statusIndex) noexcept;

// address, NUL, name, NUL: the person text with both terminators.
[[nodiscard]] std::u16string joinPersonText(std::u16string_view first, std::u16string_view second);

// One person value: address, NUL, name as one text in the record's
// encoding, without a terminating NUL.
bool writePerson(TREE_ENCODER& encoder, std::uint8_t tag, std::u16string_view address,
                 std::u16string_view name, std::uint8_t encodingFlags);

// A repeat rule as the record carries it.
struct RecurrenceRule {
  std::int32_t end = 0;           // Unix time the series repeats until; written when > 0
  std::uint32_t count = 0;        // occurrences; written when >= 1 and no end
  std::int32_t interval = 1;      // low 16 bits, sign-extended, go out
  std::uint32_t kind = 0;         // kDaily .. kYearly; others end the rule after the interval
  std::uint8_t weekdayMask = 0;   // bit 0 Sunday .. bit 6 Saturday
  std::uint16_t weekOfMonth = 0;  // 0 by day of month, 1-4 n-th weekday, 5 last
  std::uint8_t dayOfMonth = 0;
  std::uint8_t month = 0;
};

// The rule's tags: end, count, interval, kind and the kind's own fields.
// A yearly rule with a week of month goes out by position even when it
// also names a day, so the handheld expands it on the same days.
bool writeRecurrenceRule(TREE_ENCODER& encoder, const RecurrenceRule& rule);

}  // namespace cical
}  // namespace kvn
