// Instance documents made from a repeat parent that carries its whole series
// in RepeatDates (a repeating invitation not yet in the calendar). The
// operations are CalendarDocument's (calendar_document.h); this header holds
// what they share with the series reconciliation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvnotes {

// The subject prefix of a hidden repeat parent of the older format.
inline constexpr std::u16string_view kHiddenParentPrefix = u"Do Not Delete - Repeat parent for ";

// The subject without the hidden-parent prefix (unchanged without it).
[[nodiscard]] std::u16string withoutHiddenParentPrefix(std::u16string_view subject);

// The most occurrences one all-day instance document holds.
inline constexpr std::uint16_t kAllDayRunLength = 228;

}  // namespace qvnotes
