// The calendar-entry record of the current Notes calendar entry, in the
// order the handheld reads it.
#include "qvnotes/calendar_entry_record.h"

#include "kvn/calendar_record.h"
#include "kvn/tree_encoder.h"

namespace qvnotes {

namespace cical = kvn::cical;

namespace {

// Encodes one calendar entry into a tree encoder as a lead-in, a fixed header (reference id,
// repeat mark, two sequence numbers), then optional text, times, people, dates and recurrence, and
// finally a closing. Each helper returns false as soon as an encoder call fails, and the callers
// chain them with && or an ok flag, so encoding stops at the first failure and leaves whatever was
// already written. A field that the source does not supply is skipped rather than written empty.
constexpr std::uint32_t kDefaultDeviceSequence = 0;
constexpr std::uint32_t kDefaultServerSequence = 1;
// Truncation flags exactly "body too long" (and nothing else) mark the body.
constexpr std::uint16_t kBodyTruncatedOnly = 1;
// The 16-bit value 1, low byte first: the handheld reads these two bytes.
constexpr std::uint8_t kBodyTruncated[] = {0x01, 0x00};

// Absent or empty text writes nothing and still counts as success. The length passed is the count
// of UTF-16 code units.
bool writeText(kvn::TREE_ENCODER& e, std::uint8_t tag, const std::optional<std::u16string>& text,
               std::uint8_t flags) {
  if (!text || text->empty()) return true;
  return e.addTypedText(tag, text->c_str(), static_cast<int>(text->size()), flags, false);
}

bool writeBody(kvn::TREE_ENCODER& e, CalendarEntrySource& entry, std::uint8_t flags) {
  std::optional<CalendarTextRecord> body = entry.getBody();
  // The body is skipped when it is absent, its length field is 0 or its text is empty. In each of
  // these cases no truncation marker is written either.
  if (!body || body->length == 0 || body->text.empty()) return true;
  if (!writeText(e, cical::kTagBody, body->text, flags)) return false;
  std::optional<std::uint16_t> truncation = entry.getTruncationFlags();
  // Only the exact value 1 writes the marker. For example, flags of 3 write the body with no
  // marker.
  if (truncation && *truncation == kBodyTruncatedOnly) {
    return e.addTypedBytes(cical::kTagTruncated, kBodyTruncated, sizeof kBodyTruncated);
  }
  return true;
}

bool writeTimes(kvn::TREE_ENCODER& e, CalendarEntrySource& entry) {
  bool ok = true;
  // Once an add fails, ok stays false and every later field in this function is skipped.
  if (std::optional<std::uint32_t> start = entry.getStartTime()) {
    ok = e.addTypedU32(cical::kTagStart, *start);
    // A reminder only makes sense relative to a start.
    if (std::optional<std::uint32_t> alarm = entry.getAlarmTime(); ok && alarm) {
      ok = e.addTypedU32(cical::kTagAlarm, *alarm);
    }
  }
  // The end time is written even when there is no start time.
  if (std::optional<std::uint32_t> end = entry.getEndTime(); ok && end)
    ok = e.addTypedU32(cical::kTagEnd, *end);
  // False writes nothing, so only a true all-day flag appears, as the byte 1.
  if (ok && entry.getAllDayFlag()) ok = e.addTypedU8(cical::kTagAllDay, 0x01);
  if (std::optional<std::uint8_t> busy = entry.getBusyFlag(); ok && busy)
    ok = e.addTypedU8(cical::kTagBusy, *busy);
  return ok;
}

bool writePeople(kvn::TREE_ENCODER& e, CalendarEntrySource& entry, std::uint8_t flags) {
  // The organizer goes first. Each attendee's tag is chosen from its own statusIndex, and the
  // first failed write stops the list.
  if (std::optional<CalendarPersonRecord> organizer = entry.getOrganizer()) {
    if (!cical::writePerson(e, cical::kTagOrganizer, organizer->address, organizer->name, flags))
      return false;
  }
  if (std::optional<std::vector<CalendarAttendeeRecord>> attendees = entry.getAttendees()) {
    for (const CalendarAttendeeRecord& a : *attendees) {
      if (!cical::writePerson(e, cical::attendeeTag(a.statusIndex), a.address, a.name, flags)) return false;
    }
  }
  return true;
}

bool writeDates(kvn::TREE_ENCODER& e, std::uint8_t tag,
                const std::optional<std::vector<std::uint32_t>>& dates) {
  // An absent list and an empty list both write nothing. Otherwise each date becomes its own
  // tagged U32, in list order.
  if (!dates) return true;
  for (std::uint32_t date : *dates) {
    if (!e.addTypedU32(tag, date)) return false;
  }
  return true;
}

bool writeRecurrence(kvn::TREE_ENCODER& e, CalendarEntrySource& entry) {
  // Excluded and included dates are written even when the entry has no recurrence rule.
  if (!writeDates(e, cical::kTagExcludedDate, entry.getExcludedDates()) ||
      !writeDates(e, cical::kTagIncludedDate, entry.getIncludedDates())) {
    return false;
  }
  std::optional<CalendarRecurrenceRecord> r = entry.getRecurrence();
  if (!r) return true;
  cical::RecurrenceRule rule;
  rule.end = r->end;
  rule.count = r->count;
  rule.interval = r->interval;
  rule.kind = r->kind;
  rule.weekdayMask = r->weekdayMask;
  rule.weekOfMonth = r->weekOfMonth;
  // Only the low byte is kept. For example, 0x0105 becomes 5.
  rule.dayOfMonth = static_cast<std::uint8_t>(r->dayOfMonth & 0xFF);
  rule.month = r->month;
  return cical::writeRecurrenceRule(e, rule);
}

}  // namespace

// Writes just the recurrence fields. The success result is discarded.
void encodeRecurrence(kvn::TREE_ENCODER& encoder, CalendarEntrySource& entry) {
  (void)writeRecurrence(encoder, entry);
}

bool encodeCalendarEntry(kvn::TREE_ENCODER* encoder, CalendarEntrySource& entry, std::uint8_t encodingFlags) {
  // The lead-in is written before the id is checked, so a missing id returns false with the
  // lead-in already in the encoder.
  if (encoder == nullptr || !cical::writeLeadIn(*encoder)) return false;
  kvn::TREE_ENCODER& e = *encoder;
  std::optional<std::uint32_t> id = entry.getReferenceId();
  if (!id) return false;
  // The repeat mark depends only on whether a recurrence record exists. writeRecurrence asks the
  // source for it again later.
  bool repeating = entry.getRecurrence().has_value();
  bool ok =
      e.addTypedU32(cical::kTagReferenceId, *id) &&
      e.addTypedU8(cical::kTagRecurrenceMark, repeating ? cical::kMarkRepeating : cical::kMarkSingle) &&
      e.addTypedU32(cical::kTagDeviceSequence, entry.getDeviceSequence().value_or(kDefaultDeviceSequence)) &&
      e.addTypedU32(cical::kTagServerSequence, entry.getServerSequence().value_or(kDefaultServerSequence)) &&
      writeText(e, cical::kTagSubject, entry.getSubject(), encodingFlags) &&
      writeText(e, cical::kTagLocation, entry.getLocation(), encodingFlags) &&
      writeBody(e, entry, encodingFlags) && writeTimes(e, entry) && writePeople(e, entry, encodingFlags);
  // The value is read as signed, so 0 and any value with the high bit set, such as 0x80000000, are
  // skipped.
  if (std::optional<std::uint32_t> related = entry.getRelatedTime();
      ok && related && static_cast<std::int32_t>(*related) > 0) {
    ok = e.addTypedU32(cical::kTagRelatedDate, *related);
  }
  if (std::optional<std::uint32_t> parent = entry.getParentReferenceId(); ok && parent) {
    ok = e.addTypedU32(cical::kTagParentReferenceId, *parent);
  }
  // Recurrence data and the closing are written only if everything before succeeded.
  return ok && writeRecurrence(e, entry) && cical::writeClosing(e);
}

}  // namespace qvnotes
