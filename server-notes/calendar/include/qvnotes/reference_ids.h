// Device reference ids of calendar entries and the small text forms the
// calendar documents use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "notes/global.h"

namespace qvnotes {

// The id under which the handheld knows one instance: CRC-32 of the repeat
// parent's UNID and the instance's repeat date when the entry has both,
// else of its own UNID; bit 31 set, bits 0 and 1 clear.
[[nodiscard]] std::uint32_t generateReferenceId(const notes::UNID& own, const notes::UNID* parent,
                                                const notes::TIMEDATE* instanceDate);

// 32 upper-case hexadecimal digits: the UNID's second, first, fourth and
// third 32-bit words.
[[nodiscard]] std::string unidToText(const notes::UNID& unid);
// The reverse of unidToText: exactly 32 hexadecimal digits (either case),
// nothing else; false (and *out unchanged) for any other text.
[[nodiscard]] bool parseUnidText(std::string_view text, notes::UNID* out);

// The attendee status code of a response notice: "A" accepted (7), "D" or
// "R" declined or delegated (8), "P" tentative (9), anything else no reply
// (10).
[[nodiscard]] std::uint8_t attendeeStatusFromNoticeType(const std::string& noticeType);

}  // namespace qvnotes
