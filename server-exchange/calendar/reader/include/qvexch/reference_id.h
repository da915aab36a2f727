// The content hash behind a new appointment's reference id: the bytes that
// describe what the handheld shows of an event (times, texts, flags, repeat
// rule and zone, attendees sorted without case), and their CRC-32.
#pragma once

#include <cstdint>
#include <string>

#include "kvn/formatted_stream.h"
#include "qvexch/kvn_event.h"

namespace qvexch {

// Writes the hash input of the event into out; false when a write fails.
// summary and description are the event's texts as the caller took them
// (the description at most its first 1024 units is used).
bool CalcApptRecordHash(const std::u16string& summary, const std::u16string& description,
                        const KVNEvent& event, kvn::FormattedStream& out);
// The repeat rule and time-zone part of the input; nothing without a rule.
bool writeRecurrenceHashInput(const KVNEvent& event, kvn::FormattedStream& out);
// CRC-32 (start 0, no final inversion) over the event's hash input; 0 when
// the input cannot be built. userName only names the user in log lines.
std::uint32_t GenerateReferenceId2(const KVNEvent& event, const char* userName);

}  // namespace qvexch
