/*
 * Encodes each appointment of a server calendar as a calendar record and hands the records out one
 * at a time. fillBlockList walks the calendar and encodes every event through encodeEvent, which
 * chains the text, body, time, people and recurrence writers on one encoder. It keeps only each
 * record's detached bytes. getNextCicalBlock rebuilds that list when its caller asks, then returns
 * the blocks in order through a cursor and marks the last one. The list and cursor live in the
 * single static behind calendarBlocks, so every caller shares them.
 */
#include "calendar_blocks.h"

#include "kvn/application_data.h"
#include "kvn/calendar_record.h"
#include "kvn/server_call_table.h"

namespace qvexch {

namespace cical = kvn::cical;

namespace {

// Used when the calendar gives no revision; the sequence below likewise falls back to 1.
constexpr std::uint32_t kDefaultRevision = 0;
constexpr std::uint32_t kDefaultSequence = 1;
// Bodies of 2 bytes or less (one character and its NUL) are not sent.
constexpr std::uint32_t kSmallestBody = 2;
// Bitmask exactly 1: the body is held only in part.
constexpr std::uint16_t kBodyHeldInPart = 1;
constexpr std::uint8_t kBodyTruncated[] = {0x01, 0x00};
// The reader's "last" week of the month goes out as the handheld's 5.
constexpr std::int16_t kReaderLastWeek = -1;
constexpr std::uint16_t kLastWeek = 5;
constexpr int kCalendarEncodingsItem = 9;

// Empty text writes no tag and still succeeds, so a missing optional field never fails the record;
// the length passed counts UTF-16 units, not bytes.
bool writeText(kvn::TREE_ENCODER& e, std::uint8_t tag, const std::u16string& text, std::uint8_t flags) {
  if (text.empty()) return true;
  return e.addTypedText(tag, text.c_str(), static_cast<int>(text.size()), flags, false);
}

// Returns false only when the encoder fails. A missing description, one of full size 2 or less, or
// text that cannot be read or is empty leaves the body out and returns true.
bool writeBody(kvn::TREE_ENCODER& e, const MailServer::Calendar& c, std::uint8_t flags) {
  std::unique_ptr<MailServer::Description> description;
  if (!c.getDescription(&description) || description == nullptr ||
      description->getFullSize() <= kSmallestBody)
    return true;
  std::u16string text;
  if (!description->getText(&text) || text.empty()) return true;
  if (!writeText(e, cical::kTagBody, expandLineBreaks(text), flags)) return false;
  std::uint16_t bitmask = 0;
  // The truncation marker follows the body only when a body was written and the bitmask is exactly
  // 1; a bitmask with more bits set writes no marker.
  if (c.getBitmask(&bitmask) && bitmask == kBodyHeldInPart)
    return e.addTypedBytes(cical::kTagTruncated, kBodyTruncated, sizeof kBodyTruncated);
  return true;
}

// Each getter that fails just leaves its tag out; only an encoder failure ends the record. The one
// value is reused, so the start is written before the trigger overwrites it.
bool writeTimes(kvn::TREE_ENCODER& e, const MailServer::Calendar& c) {
  std::uint32_t value = 0;
  if (c.getDateTimeStart(&value)) {
    if (!e.addTypedU32(cical::kTagStart, value)) return false;
    // A reminder only makes sense relative to a start.
    if (c.getTrigger(&value) && !e.addTypedU32(cical::kTagAlarm, value)) return false;
  }
  if (c.getDateTimeEnd(&value) && !e.addTypedU32(cical::kTagEnd, value)) return false;
  std::uint8_t byte = 0;
  if (c.getAllDay(&byte) && !e.addTypedU8(cical::kTagAllDay, byte)) return false;
  if (c.getFreeBusy(&byte) && !e.addTypedU8(cical::kTagBusy, byte)) return false;
  return true;
}

// An organizer is written only when its address can be read; its name stays empty if getName
// fails.
bool writePeople(kvn::TREE_ENCODER& e, const MailServer::Calendar& c, std::uint8_t flags) {
  std::unique_ptr<MailServer::Organizer> organizer;
  std::u16string address;
  std::u16string name;
  if (c.getOrganizer(&organizer) && organizer != nullptr && organizer->getAddress(&address)) {
    (void)organizer->getName(&name);
    if (!cical::writePerson(e, cical::kTagOrganizer, address, name, flags)) return false;
  }
  std::unique_ptr<MailServer::AttendeeList> attendees;
  if (!c.getAttendees(&attendees) || attendees == nullptr) return true;
  for (int i = 0; i < attendees->count(); ++i) {
    const MailServer::Attendee* a = nullptr;
    // Cleared on every pass so a failed getName or getAddress cannot carry the previous attendee's
    // text into this one.
    address.clear();
    name.clear();
    // An attendee whose address cannot be had is left out.
    if (!attendees->item(i, &a) || a == nullptr || !a->getAddress(&address)) continue;
    (void)a->getName(&name);
    if (!cical::writePerson(e, cical::attendeeTag(a->getType()), address, name, flags)) return false;
  }
  return true;
}

}  // namespace

// A line feed is added after every carriage return, so "a\rb" becomes "a\r\nb". A pair already
// present, "\r\n", becomes "\r\n\n". Reserving twice the size covers text made only of carriage
// returns.
std::u16string expandLineBreaks(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() * 2);
  for (char16_t unit : text) {
    out.push_back(unit);
    if (unit == u'\r') out.push_back(u'\n');
  }
  return out;
}

std::uint8_t calendarEncodingFlags(const kvn::DeviceCapabilities* caps) {
  const std::uint8_t* raw = nullptr;
  std::uint32_t count = 0;
  kvn::ApplicationData data;
  // With no capabilities or no raw data, data is left unparsed and item 9 is looked up in it
  // unchanged.
  if (caps != nullptr && caps->getRawData(&raw, &count) == 0 && raw != nullptr)
    (void)data.parse(raw, static_cast<int>(count));
  return kvn::getTextEncodingFlags(data.item(kCalendarEncodingsItem));
}

// Excluded dates are written first, and even without a rule; a date whose item cannot be read is
// skipped.
bool encodeEventRecurrence(kvn::TREE_ENCODER& e, const MailServer::Calendar& c) {
  std::unique_ptr<MailServer::RecurrenceRule> rule;
  const bool hasRule = c.getRecurrenceRule(&rule) && rule != nullptr;
  // Deleted occurrences go out whether or not a rule does.
  std::unique_ptr<MailServer::ExceptionDateList> deleted;
  if (c.getExceptionDates(&deleted) && deleted != nullptr) {
    for (int i = 0; i < deleted->count(); ++i) {
      std::uint32_t date = 0;
      if (deleted->item(i, &date) && !e.addTypedU32(cical::kTagExcludedDate, date)) return false;
    }
  }
  if (!hasRule) return true;
  cical::RecurrenceRule r;
  r.end = static_cast<std::int32_t>(rule->getUntil());
  r.count = rule->getCount();
  r.interval = static_cast<std::int32_t>(rule->getInterval());
  r.kind = rule->getType();
  // Day mask, day of month and month keep only their low byte.
  r.weekdayMask = static_cast<std::uint8_t>(rule->getDayMask() & 0xFF);
  r.dayOfMonth = static_cast<std::uint8_t>(rule->getDayOfMonth() & 0xFF);
  r.month = static_cast<std::uint8_t>(rule->getMonth() & 0xFF);
  const std::int16_t week = rule->getWeekOfMonth();
  // For example, a reader week of -1 goes out as 5; any other week is cast unchanged.
  r.weekOfMonth = week == kReaderLastWeek ? kLastWeek : static_cast<std::uint16_t>(week);
  return cical::writeRecurrenceRule(e, r);
}

// Returns nullptr when the event has no UID or any write fails, so a half-written record never
// reaches the list. The tags are written between the lead-in and the closing in this fixed order.
std::unique_ptr<kvn::TREE_ENCODER> encodeEvent(const MailServer::Calendar& c, std::uint8_t flags) {
  std::uint32_t id = 0;
  if (!c.getUID(&id)) return nullptr;
  auto encoder = std::make_unique<kvn::TREE_ENCODER>();
  kvn::TREE_ENCODER& e = *encoder;
  std::uint32_t revision = kDefaultRevision;
  std::uint32_t sequence = kDefaultSequence;
  // Resets the default after a failed getter, so no value it may have written is kept.
  if (!c.getRevision(&revision)) revision = kDefaultRevision;
  if (!c.getSequence(&sequence)) sequence = kDefaultSequence;
  std::u16string summary;
  std::u16string location;
  (void)c.getSummary(&summary);
  (void)c.getLocation(&location);
  bool ok = cical::writeLeadIn(e) && e.addTypedU32(cical::kTagReferenceId, id) &&
            e.addTypedU32(cical::kTagDeviceSequence, revision) &&
            e.addTypedU32(cical::kTagServerSequence, sequence) &&
            writeText(e, cical::kTagSubject, summary, flags) &&
            writeText(e, cical::kTagLocation, location, flags) && writeBody(e, c, flags) &&
            writeTimes(e, c) && writePeople(e, c, flags);
  // One byte of the zone index: the handheld's record holds no more.
  std::uint16_t zone = 0;
  if (ok && c.getTimezoneIndex(&zone))
    ok = e.addTypedU8(cical::kTagTimeZone, static_cast<std::uint8_t>(zone & 0xFF));
  std::uint32_t value = 0;
  // Read as signed, so a date of 0 or one with the top bit set is left out.
  if (ok && c.getRecurrenceID(&value) && static_cast<std::int32_t>(value) > 0)
    ok = e.addTypedU32(cical::kTagRelatedDate, value);
  if (ok && c.getRelatedToID(&value) && value != 0) ok = e.addTypedU32(cical::kTagParentReferenceId, value);
  ok = ok && encodeEventRecurrence(e, c) && cical::writeClosing(e);
  return ok ? std::move(encoder) : nullptr;
}

int CalendarBlockList::fillBlockList(MailServer::Calendar& calendar, const kvn::DeviceCapabilities* caps,
                                     kvn::CalendarUploadListener* listener) {
  // Clearing the blocks also frees their bytes, since each block owns them.
  _blocks.clear();  // the previous load's blocks end here
  _cursor = 0;
  _count = 0;
  if (listener != nullptr) listener->showUploadStatus();
  const std::uint8_t flags = calendarEncodingFlags(caps);
  const MailServer::Walk walk(calendar);
  int n = calendar.getAppointmentCount();
  for (int i = 0; i < n; ++i) {
    // A host that ends while the walk runs waits for it: it stops here.
    if (listener != nullptr && listener->stopRequested()) {
      _blocks.clear();
      _count = 0;
      return kCalendarStopped;
    }
    const bool delivered = calendar.next();
    // The bound is reread after each step, so the event count can change while the walk runs.
    n = calendar.adjustEventCount(n);
    // An event that cannot be read or has no reference id leaves no trace.
    std::unique_ptr<kvn::TREE_ENCODER> record = delivered ? encodeEvent(calendar, flags) : nullptr;
    if (record == nullptr) continue;
    // The bytes alone are kept: a fraction of the encoder's memory.
    Block block;
    // detachBuffer fills block.size and gives up its bytes, which the block then owns.
    block.bytes.reset(record->detachBuffer(block.size));
    _blocks.push_back(std::move(block));
    ++_count;
    if (listener != nullptr) {
      listener->stepProgress();
      listener->showUploadCount(_count);
    }
  }
  if (listener != nullptr) {
    // The bar now counts the blocks to be sent.
    listener->resetProgress();
    listener->setProgressRange(_count);
  }
  // A calendar with no encodable events reports no more entries right away.
  return _blocks.empty() ? kvn::kCalendarNoMoreEntries : kvn::kCalendarMoreBlocks;
}

int CalendarBlockList::getNextCicalBlock(MailServer::Calendar* calendar, bool* rebuild, std::uint8_t** block,
                                         int* length, const kvn::DeviceCapabilities* caps,
                                         kvn::CalendarUploadListener* listener) {
  // Without somewhere to write the result, nothing is handed out and the cursor stays put.
  if (block == nullptr || length == nullptr) return kvn::kCalendarNoMoreEntries;
  *block = nullptr;
  *length = 0;
  // Without a calendar the rebuild waits for one: a call before the first
  // initializeCalendar must not leave the load that follows without blocks.
  if (calendar != nullptr && rebuild != nullptr && *rebuild) {
    *rebuild = false;
    const int filled = fillBlockList(*calendar, caps, listener);
    // A stopped walk keeps the rebuild request, so the next call walks the calendar again from the
    // start.
    if (filled == kCalendarStopped) *rebuild = true;
    if (filled != kvn::kCalendarMoreBlocks)
      return filled == kCalendarStopped ? filled : kvn::kCalendarNoMoreEntries;
  }
  // Past the last block there is nothing more to hand out.
  if (_cursor >= _blocks.size()) return kvn::kCalendarNoMoreEntries;
  const Block& next = _blocks[_cursor];
  if (next.bytes == nullptr) return kvn::kCalendarNoMoreEntries;
  ++_cursor;
  *block = next.bytes.get();
  *length = next.size;
  // With three blocks, the calls return more, more and last, then no more entries.
  return _cursor == _blocks.size() ? kvn::kCalendarLastBlock : kvn::kCalendarMoreBlocks;
}

// Built on the first call and shared by every later one.
CalendarBlockList& calendarBlocks() {
  static CalendarBlockList blocks;
  return blocks;
}

}  // namespace qvexch
