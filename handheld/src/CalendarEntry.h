// Reads one calendar-entry record of a calendar block: the lead-in
// 0x17 0x10 0x01 0x01 0x01, typed values (tag, 7-bit group length, value),
// and the closing zero byte. Every field is decoded and checked the way the
// handheld needs it: fixed sizes, texts that decode, a repeat rule that is
// whole for its kind, values that may appear once appearing once.
//
// The entry as kept in the state file:
//   {"referenceId": n, "recurring": bool, "revision": n, "sequence": n,
//    "subject": "...", "location": "...", "body"?: "...", "bodyTruncated"?: true,
//    "start"?: t, "alarm"?: minutes, "end"?: t, "allDay": bool, "busy"?: 0-3,
//    "organizer"?: {"address", "name"}, "attendees": [{"address", "name", "status"}],
//    "timeZone"?: n, "relatedDate"?: t, "parentReferenceId"?: n,
//    "excludedDates": [t...], "includedDates": [t...],
//    "rule"?: {"kind": "daily" | "weekly" | "monthly" | "yearly" | null, "interval": n,
//              "until"?: t, "count"?: n, "weekdays"?: mask, "weekOfMonth"?: n,
//              "dayOfMonth"?: n, "month"?: n}}
// Times are seconds since 1970-01-01 00:00 UTC.
#pragma once

#include <optional>
#include <string>

#include "Codec.h"
#include "StateFile.h"

namespace qvhandheld {

// The entry as a person would read it, or nullopt with `error` set.
[[nodiscard]] std::optional<json> decodeCalendarEntry(const Bytes& record, std::string& error);

// The names of the attendee statuses ("no reply", "accepted", "declined",
// "tentative") and of the free/busy values ("free", "tentative", "busy",
// "out of office"); "?" for anything else.
[[nodiscard]] const char* freeBusyName(std::uint32_t value);

}  // namespace qvhandheld
