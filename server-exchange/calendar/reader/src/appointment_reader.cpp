// Reading one appointment into its events: the series (or single) event
// with its reference id from the sync state, then, for a series, one event
// per changed occurrence.
#include <exception>
#include <mutex>

#include "kvn/diag_log.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_kvn_calendar.h"
#include "qvexch/recurrence_pattern.h"
#include "qvexch/reference_id.h"
#include "qvexch/time_zones.h"
#include "qvexch/zone_time.h"
#include "reader_internal.h"

namespace qvexch {

using namespace mapi;
using reader::PropSet;
using namespace reader;  // the property positions

namespace {

// Operation name put in every log line and failure report of this file.
constexpr const char* kOp = "GetKVNCalendar(EntryID)";

}  // namespace

// Public entry for one appointment: answers MAPI_E_NOT_INITIALIZED until the calendar folder is
// available, else runs readAppointment and turns a thrown standard exception into E_UNEXPECTED
// after logging it; a KVNCalendar made before the throw stays in *calendar for the caller.
HRESULT MAPIKVNCalendar::GetKVNCalendar(const EntryRecord& entry, std::unique_ptr<KVNCalendar>* calendar,
                                        std::uint32_t* refId) {
  if (!_calendarAvailable) {
    kvn::diagLog(2, "MAPIKVNCalendar::%s - Calendar support not available.", kOp);
    return MAPI_E_NOT_INITIALIZED;
  }
  HRESULT result = S_OK;
  try {
    result = readAppointment(entry, calendar, refId);
  } catch (const std::exception&) {
    LogExceptionHandled(kOp);
    result = win::E_UNEXPECTED;
  }
  kvn::diagLog(3, " GetKVNCalendar() returns %d.", static_cast<int>(result));
  return result;
}

// Opens the appointment, reads its fixed property list, builds the series (or single) event, gives
// it a reference id and sequence from the sync state, writes the series record back and, for a
// recurring appointment, goes on to readExceptions. *refId stays 0 until an id is chosen, so every
// early return reports none.
HRESULT MAPIKVNCalendar::readAppointment(const EntryRecord& entry, std::unique_ptr<KVNCalendar>* calendar,
                                         std::uint32_t* refId) {
  const int tag = static_cast<int>(entry.serial);
  const char* user = _userName.c_str();
  *refId = 0;
  // Both counters rise for each appointment; the log line below shows them with the serial as Tag.
  ++_appointmentsRead;
  ++_itemsRead;
  {
    // Two hex digits per byte plus room for the terminator HexFromBin writes.
    std::string hex(2 * entry.entryId.size() + 1, '\0');
    HexFromBin(entry.entryId.data(), static_cast<int>(entry.entryId.size()), hex.data());
    kvn::diagLog(3, "Retrieving Item # %d / %d [EntryId=%s Tag=%d]", static_cast<int>(_appointmentsRead),
                 static_cast<int>(_itemsRead), hex.c_str(), tag);
  }

  MapiRef<IMessage> message;
  // A lambda because the message is opened again after a write below; MAPI_MODIFY is needed for
  // that write of the clip end.
  auto open = [&]() -> HRESULT {
    ULONG type = 0;
    HRESULT hr = _calendarFolder->OpenEntry(static_cast<ULONG>(entry.entryId.size()), entry.entryId.data(),
                                            nullptr, MAPI_MODIFY, &type, message.unknown());
    if (FAILED(hr))
      kvn::diagLog(4, "MAPIKVNCalendar::%s - Appointment not found. [EntryId Tag=%d]", kOp, tag);
    return hr;
  };
  SizedPropTagArray<kSeriesPropCount> tags;
  // Each tag's place in this list is the position props.get reads back through kSourceKey, kStart
  // and the others, so the list and those positions change together.
  const ULONG list[kSeriesPropCount] = {PR_SOURCE_KEY,
                                        _tags.startWhole,
                                        _tags.endWhole,
                                        _tags.recurring,
                                        _tags.clipStart,
                                        _tags.clipEnd,
                                        PR_CHANGE_KEY,
                                        PR_ENTRYID,
                                        _tags.duration,
                                        _tags.location,
                                        _tags.reminderSet,
                                        _tags.reminderDelta,
                                        _tags.exceptionReplaceTime,
                                        _tags.recurrence,
                                        PR_ATTACHMENT_HIDDEN,
                                        _tags.subType,
                                        PR_SUBJECT_W,
                                        PR_SENT_REPRESENTING_NAME_W,
                                        PR_SENT_REPRESENTING_EMAIL_ADDRESS_A,
                                        PR_SENT_REPRESENTING_ENTRYID,
                                        _tags.busyStatus,
                                        PR_SENT_REPRESENTING_ADDRTYPE_A,
                                        _tags.timeZoneStruct,
                                        _tags.timeZoneDescription,
                                        _tags.responseStatus,
                                        PR_SENSITIVITY};
  for (std::size_t i = 0; i < kSeriesPropCount; ++i) tags.aulPropTag[i] = list[i];
  PropSet props;
  // Also a lambda: after the clip end or the zone is written the same list is read again.
  auto readProps = [&]() -> HRESULT {
    HRESULT hr = props.read(message.get(), tags.get());
    if (FAILED(hr)) LogMapiFailure(2, kOp, "GetProps", hr);
    return hr;
  };
  if (HRESULT hr = open(); FAILED(hr)) return hr;
  if (HRESULT hr = readProps(); FAILED(hr)) return hr;

  std::u16string summary;
  if (const SPropValue* s = props.get(kSubject); s != nullptr && s->Value.lpszW != nullptr) {
    summary = s->Value.lpszW;
    kvn::diagLog(3, u" Calendar item subject \"%s\" [EntryId Tag=%d].", summary.c_str(), tag);
  }
  if (const SPropValue* id = props.get(kEntryId))
    kvn::diagLog(3, " Calendar EID %s.", reader::hexOf(id).c_str());
  // The source key in hex, used only in the log lines below.
  const std::string sourceKeyHex = reader::hexOf(props.get(kSourceKey));

  *calendar = std::make_unique<KVNCalendar>();
  KVNEvent event;

  const SPropValue* startValue = props.get(kStart);
  const SPropValue* endValue = props.get(kEnd);
  // Without both times there is no event: the calendar made just above is left empty with the
  // caller and the result is MAPI_E_NOT_FOUND.
  if (startValue == nullptr || endValue == nullptr) {
    kvn::diagLog(4,
                 "MAPIKVNCalendar::%s - GetProps failed to return time range on appointment [SK: %s] for %s. "
                 "[EntryId Tag=%d]",
                 kOp, sourceKeyHex.c_str(), user, tag);
    return MAPI_E_NOT_FOUND;
  }
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  // Both times are converted and logged before either failure is acted on, so the log shows
  // whichever one did convert.
  const HRESULT startOk = appointmentTimeToUnix(startValue->Value.ft, &start);
  const HRESULT endOk = appointmentTimeToUnix(endValue->Value.ft, &end);
  if (SUCCEEDED(startOk)) kvn::diagLog(3, " Start time %s ", reader::ctimeText(start).c_str());
  if (SUCCEEDED(endOk)) kvn::diagLog(3, " end time %s ", reader::ctimeText(end).c_str());
  if (FAILED(startOk) || FAILED(endOk)) return MAPI_E_CALL_FAILED;

  const bool recurring = props.flag(kRecurring);
  // A series needs its zone first: the zone index goes into the event (low 16 bits only), and the
  // zone's rule is what the recurrence pattern is read against.
  if (recurring) {
    AppointmentZone zone;
    if (HRESULT hr = resolveAppointmentZone(message.get(), _tags.timeZoneStruct, _tags.timeZoneDescription,
                                            props.get(kZoneStruct), props.get(kZoneDescription), _zones, kOp,
                                            &zone, desktopZone());
        FAILED(hr))
      return hr;
    event.add(KVNEvent::TimezoneIndexProperty(static_cast<std::uint16_t>(zone.index & 0xFFFF)));

    RecurrencePattern pattern;
    const RecurrenceTags recurrenceTags{_tags.startWhole, _tags.recurrence, _tags.timeZoneStruct};
    // The pattern gives the rule, the start of each deleted occurrence (each added as an exception
    // date) and the series end.
    if (!readRecurrencePattern(message.get(), recurrenceTags, zone.rule, user, &pattern)) {
      kvn::diagLog(
          2, "MAPIKVNCalendar::%s - MAPIRecurrenceBlobtoKVNEvent [SK: %s] failed for %s. [EntryId Tag=%d]",
          kOp, sourceKeyHex.c_str(), user, tag);
      return MAPI_E_CALL_FAILED;
    }
    const RecurrenceRule& r = pattern.rule;
    event.add(KVNEvent::RecurrenceRuleProperty(r.frequency, r.type, r.count, r.interval, r.dayMask, r.month,
                                               r.dayOfMonth, r.weekOfMonth, r.until));
    for (std::uint32_t deleted : pattern.deletedStarts) event.add(KVNEvent::ExceptionDateProperty(deleted));

    // A series that ended before the window is passed over with S_OK and no event: with the window
    // starting at 1,700,000,000 and until at 1,699,913,600 the calendar stays empty. A window
    // start of 0 or an until of 0 never passes it over.
    if (!_syncAll && _windowStart != 0 && r.until != 0 && r.until < _windowStart) {
      kvn::diagLog(3, " Failed date range [EntryId Tag=%d]", tag);
      return S_OK;
    }

    bool wrote = false;
    const FILETIME& seriesEnd = pattern.seriesEnd;
    const SPropValue* clipEnd = props.get(kClipEnd);
    // The series end goes into the clip end only when both of its halves are non-zero and the
    // stored clip end is absent or different; it is saved at once with the message kept open for
    // writing.
    if (seriesEnd.dwLowDateTime != 0 && seriesEnd.dwHighDateTime != 0 &&
        (clipEnd == nullptr || win::CompareFileTime(&clipEnd->Value.ft, &seriesEnd) != 0)) {
      SPropValue value;
      value.ulPropTag = _tags.clipEnd;
      value.Value.ft = seriesEnd;
      HRESULT hr = message->SetProps(1, &value, nullptr);
      if (SUCCEEDED(hr)) hr = message->SaveChanges(KEEP_OPEN_READWRITE);
      if (FAILED(hr)) return hr;
      wrote = true;
    }
    // A write here, or one made while resolving the zone, makes the held properties stale, so the
    // message is released, opened and read afresh.
    if (wrote || zone.written) {
      // Read again what was written; start, end and summary stay.
      message.reset();
      if (HRESULT hr = open(); FAILED(hr)) return hr;
      if (HRESULT hr = readProps(); FAILED(hr)) return hr;
    }
  } else if (!_syncAll && _windowStart != 0 && end < _windowStart) {
    kvn::diagLog(3, " Failed date range [EntryId Tag=%d]", tag);
    return MAPI_E_CALL_FAILED;
  }

  event.add(KVNEvent::DateTimeStartProperty(start));
  event.add(KVNEvent::DateTimeEndProperty(end));
  if (!summary.empty()) event.add(KVNEvent::SummaryProperty(summary.c_str()));
  if (props.flag(kSubType)) event.add(KVNEvent::AllDayProperty(1));
  // A set reminder without its delta fails the whole appointment rather than giving an event
  // without a trigger.
  if (props.flag(kReminderSet)) {
    const SPropValue* delta = props.get(kReminderDelta);
    if (delta == nullptr) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - Alarm Flag set without Alarm Time for %s.", kOp, user);
      return MAPI_E_CALL_FAILED;
    }
    event.add(KVNEvent::TriggerProperty(static_cast<std::uint32_t>(delta->Value.l)));
  }
  // A location whose text pointer is null still adds an empty location.
  if (const SPropValue* location = props.get(kLocation))
    event.add(KVNEvent::LocationProperty(location->Value.lpszW != nullptr ? location->Value.lpszW : u""));

  {
    kvn::Buffer body;
    std::uint32_t bodySize = 0;
    if (!MAPIBodytoKVNStream(message.get(), &body, &bodySize)) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - Adding MAPI Body to KVNEventDescription Failed for %s.", kOp,
                   user);
      return MAPI_E_CALL_FAILED;
    }
    kvn::Buffer stripped;
    std::uint32_t removed = 0;
    StripLineFeeds(body, stripped, &removed);
    // No description when the body size is 0. full is the body size less the removed line-feed
    // bytes, held what the stripped text keeps: a 70000-byte body whose first 32000 bytes hold 50
    // line feeds gives removed 100, full 69900 and held 31900, so bitmask bit 1 marks the
    // description as cut.
    if (bodySize != 0) {
      const std::uint32_t full = bodySize - removed;
      const auto held = static_cast<std::uint32_t>(stripped.size());
      event.add(KVNEvent::DescriptionProperty(stripped, full, held));
      if (full != held) event.add(KVNEvent::BitmaskProperty(1));
    }
  }

  // The organizer step runs first: the address it answers, which attendees are compared with, is
  // handed to addAttendees, and a failure of either fails the appointment.
  People people;
  people.sentName = props.get(kSentName);
  people.sentEmail = props.get(kSentEmail);
  people.sentEntryId = props.get(kSentEntryId);
  people.sentAddrType = props.get(kSentAddrType);
  people.response = props.get(kResponse);
  people.operation = kOp;
  std::optional<std::string> organizer;
  if (HRESULT hr = addOrganizer(people, event, &organizer); FAILED(hr)) return hr;

  // Busy status and sensitivity keep only their low byte.
  if (const SPropValue* busy = props.get(kBusyStatus))
    event.add(KVNEvent::FreeBusyProperty(static_cast<std::uint8_t>(busy->Value.l & 0xFF)));
  if (const SPropValue* sensitivity = props.get(kSensitivity))
    event.add(KVNEvent::SensitivityProperty(static_cast<std::uint8_t>(sensitivity->Value.l & 0xFF)));

  if (HRESULT hr = addAttendees(message.get(), people, organizer, event); FAILED(hr)) return hr;

  const SPropValue* sourceKeyValue = props.get(kSourceKey);
  const Bytes sourceKey = bytesOf(sourceKeyValue);
  std::uint32_t id = 0;
  StoredRecord stored;
  {
    // The sync-state lookup runs under the reader's lock. A source key with a master record keeps
    // that record's id, sequence and revision; otherwise a new id comes from the event's content
    // hash, made unique and non-zero. A master that then cannot be read by its id fails the
    // appointment.
    std::lock_guard guard(_lock);
    HRESULT hr = S_OK;
    if (sourceKeyValue != nullptr && _syncState->QueryMasterBySourceKey(&hr, sourceKey, &id)) {
      kvn::diagLog(3, " Old RefID %d.", static_cast<int>(id));
      if (!_syncState->QueryByRefId(&hr, id, &stored)) {
        kvn::diagLog(2, "MAPIKVNCalendar::%s - QueryByRefId [Id = %d] Failed for %s. [EntryId Tag=%d]", kOp,
                     static_cast<int>(id), user, tag);
        return MAPI_E_CALL_FAILED;
      }
    } else {
      id = uniqueReferenceId(GenerateReferenceId2(event, user));
      kvn::diagLog(3, " New RefID %d.", static_cast<int>(id));
    }
  }
  *refId = id;
  // The sequence is one above the stored record's; for a new item stored keeps its default values.
  const std::uint32_t sequence = stored.sequence + 1;
  event.add(KVNEvent::UIDProperty(id));
  event.add(KVNEvent::SequenceProperty(sequence));
  event.add(KVNEvent::RevisionProperty(stored.revision));
  (*calendar)->add(KVNCalendar::CalendarEventProperty(event));

  {
    // The series record is written with parentRefId equal to refId, which the sync state takes as
    // a series (master) record; revision and sequence are written as given since neither is -1.
    std::lock_guard guard(_lock);
    SyncRecord record;
    record.refId = id;
    if (sourceKeyValue != nullptr) record.sourceKey = sourceKey;
    if (const SPropValue* e = props.get(kEntryId)) record.entryId = bytesOf(e);
    if (const SPropValue* c = props.get(kChangeKey)) record.changeKey = bytesOf(c);
    record.parentRefId = id;
    record.revision = 0;
    record.sequence = static_cast<std::int32_t>(sequence);
    HRESULT hr = S_OK;
    (void)_syncState->UpdateRecord(&hr, record, true);  // a failed write: the next load sees a new item
  }

  // Occurrences are read only after the series record is written, with the finished series event
  // and its id as their parent.
  if (recurring) return readExceptions(message.get(), event, id, props, **calendar, entry.serial);
  return S_OK;
}

}  // namespace qvexch
