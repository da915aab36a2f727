// The changed occurrences of a series: hidden attachments holding an
// embedded message each. Every occurrence becomes an event of its own that
// takes what its message carries and inherits the rest from the series.
#include <exception>
#include <mutex>

#include "kvn/diag_log.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_kvn_calendar.h"
#include "qvexch/reference_id.h"
#include "reader_internal.h"

namespace qvexch {

using namespace mapi;
using namespace reader;

namespace {

// Operation name passed to every failure log in readExceptions, so these messages carry the same
// label as the series read.
constexpr const char* kExceptionOp = "GetKVNCalendar(EntryID)";
constexpr const char* kCreateOp = "CreateKVNEventFromException";

// Copies the series' first property of type T onto the occurrence; does nothing when the series
// has none, so the occurrence then lacks that property too.
template <class T>
void inherit(const KVNEvent& series, KVNEvent& occurrence) {
  if (const T* p = series.first<T>()) occurrence.add(*p);
}

// Splits a semicolon-separated name list into trimmed, non-empty names. For example, "a; b;;c;"
// yields "a", "b", "c": the blank piece between ";;" and the one after the trailing ";" are
// dropped. A null value or a null string yields an empty list.
std::vector<std::u16string> invitedNames(const SPropValue* v) {
  std::vector<std::u16string> names;
  if (v == nullptr || v->Value.lpszW == nullptr) return names;
  const std::u16string_view all(v->Value.lpszW);
  std::size_t from = 0;
  // The bound is <= so that the last piece is still read. When find returns npos, min clamps "to"
  // to the size, and from = size + 1 ends the loop.
  while (from <= all.size()) {
    const auto to = std::min(all.find(u';', from), all.size());
    std::u16string piece(all.substr(from, to - from));
    MAPIKVNCalendar::trimBlanks(piece);
    if (!piece.empty()) names.push_back(std::move(piece));
    from = to + 1;
  }
  return names;
}

}  // namespace

// Walks the series' attachment table and turns each hidden embedded-message attachment into an
// occurrence event added to calendar. It gives each one a reference id from sync state (reused
// when known, generated when new) and writes the record back. Only failures to get the table or
// rows abort with their HRESULT. A single bad attachment is logged or skipped and the rest still
// run, so the result is S_OK from then on.
HRESULT MAPIKVNCalendar::readExceptions(IMessage* series, const KVNEvent& seriesEvent,
                                        std::uint32_t seriesRefId, const PropSet& seriesProps,
                                        KVNCalendar& calendar, std::uint32_t serial) {
  // serial only labels log lines as the entry id tag.
  const int tag = static_cast<int>(serial);
  const char* user = _userName.c_str();
  MapiRef<IMAPITable> table;
  if (HRESULT hr = series->GetAttachmentTable(0, table.out()); FAILED(hr)) {
    LogMapiFailure(2, kExceptionOp, "pMessage->GetAttachmentTable", hr);
    return hr;
  }
  SizedPropTagArray<6> columns;
  const ULONG list[6] = {PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_FILENAME_A, PR_ATTACH_MIME_TAG_A, PR_ATTACH_NUM,
                         PR_ATTACH_METHOD,          PR_ATTACHMENT_HIDDEN};
  for (int i = 0; i < 6; ++i) columns.aulPropTag[i] = list[i];
  MapiRows rows;
  if (HRESULT hr = HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()); FAILED(hr)) {
    LogMapiFailure(2, kExceptionOp, "HrQueryAllRows", hr);
    return hr;
  }
  kvn::diagLog(3, "Appointment RefID %d has %d exception(s).", static_cast<int>(seriesRefId),
               static_cast<int>(rows.count()));

  // Occurrences are stored under the series' source key, not their own; together with the original
  // start this is what identifies them in sync state.
  const Bytes seriesKey = bytesOf(seriesProps.get(kSourceKey));
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    // Gives a column's value only if it came back with exactly the requested tag. A missing or
    // error column carries a different tag and gives null, so each check below treats it as
    // absent.
    auto column = [&](std::size_t c) -> const SPropValue* {
      return c < row.cValues && row.lpProps[c].ulPropTag == list[c] ? &row.lpProps[c] : nullptr;
    };
    const SPropValue* method = column(4);
    const SPropValue* hidden = column(5);
    // Anything that is not an embedded message with the hidden flag set, including rows whose
    // method or hidden column is missing, is not an occurrence.
    if (method == nullptr || method->Value.l != static_cast<LONG>(ATTACH_EMBEDDED_MSG) || hidden == nullptr ||
        hidden->Value.b == 0)
      continue;
    // 1-based row position for logs; skipped rows still count, so numbers can have gaps.
    const int number = static_cast<int>(i + 1);
    // Counted before the attachment is opened, so occurrences that fail later still advance the
    // running total in the logs.
    ++_itemsRead;
    KVNEvent occurrence;

    const SPropValue* attachNum = column(3);
    MapiRef<IAttach> attach;
    if (attachNum == nullptr ||
        FAILED(series->OpenAttach(static_cast<ULONG>(attachNum->Value.l), nullptr, 0, attach.out())))
      continue;
    MapiRef<IMessage> embedded;
    if (HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, embedded.unknown());
        FAILED(hr)) {
      LogMapiFailure(2, kExceptionOp, "OpenProperty", hr);
      continue;
    }
    if (!CreateKVNEventFromException(embedded.get(), seriesEvent, occurrence)) {
      LogMapiFailure(2, kExceptionOp, "CreateKVNEventFromException", S_OK);
      continue;
    }
    // The replace time is the slot's original start in the series. It becomes the recurrence id
    // and, with the series key, the lookup key into sync state. Without it the occurrence is
    // dropped.
    MapiBuffer<SPropValue> replaced;
    if (FAILED(HrGetOneProp(embedded.get(), _tags.exceptionReplaceTime, replaced.out())) ||
        replaced->ulPropTag != _tags.exceptionReplaceTime) {
      kvn::diagLog(
          2,
          "MAPIKVNCalendar::%s - Retrieving RecurrenceIDProperty for exception Failed for %s. [EntryId "
          "Tag=%d]",
          kExceptionOp, user, tag);
      continue;
    }
    const FILETIME originalStart = replaced->Value.ft;
    const std::uint32_t recurrenceId = secondsOf(originalStart);
    kvn::diagLog(3, " Total appointment # %d - Exception # %d Orginal date is %s.",
                 static_cast<int>(_itemsRead), number, ctimeText(recurrenceId).c_str());
    occurrence.add(KVNEvent::RecurrenceIDProperty(recurrenceId));

    std::uint32_t id = 0;
    StoredRecord stored;
    {
      std::lock_guard guard(_lock);
      HRESULT hr = S_OK;
      // A record found for this key and start reuses its id, and its stored sequence and revision
      // feed the properties below. Otherwise a new id is generated from the occurrence built so
      // far and stored keeps its default values.
      if (_syncState->QueryBySourceKeyAndTime(&hr, seriesKey, originalStart, &id)) {
        kvn::diagLog(3, " Old exception # %d - RefID %d parent RefID %d.", number, static_cast<int>(id),
                     static_cast<int>(seriesRefId));
        if (!_syncState->QueryByRefId(&hr, id, &stored)) {
          kvn::diagLog(2, "MAPIKVNCalendar::%s - QueryByRefId [Id = %d] Failed for %s. [EntryId Tag=%d]",
                       kExceptionOp, static_cast<int>(id), user, tag);
          continue;
        }
      } else {
        id = uniqueReferenceId(GenerateReferenceId2(occurrence, user));
        kvn::diagLog(3, " New exception # %d - RefID %d - Parent RefID %d.", number, static_cast<int>(id),
                     static_cast<int>(seriesRefId));
      }
    }
    // Each read bumps the stored sequence by one, e.g. a stored 3 is emitted and saved as 4.
    const std::uint32_t sequence = stored.sequence + 1;
    occurrence.add(KVNEvent::UIDProperty(id));
    occurrence.add(KVNEvent::RelatedToIDProperty(seriesRefId));
    occurrence.add(KVNEvent::SequenceProperty(sequence));
    occurrence.add(KVNEvent::RevisionProperty(stored.revision));
    {
      std::lock_guard guard(_lock);
      // The record keeps the series' entry id and change key plus the original start, so the
      // lookup at 119 finds this occurrence on the next read. It also saves revision 0, while the
      // event carries the stored revision.
      SyncRecord record;
      record.refId = id;
      record.sourceKey = seriesKey;
      if (const SPropValue* e = seriesProps.get(kEntryId)) record.entryId = bytesOf(e);
      if (const SPropValue* c = seriesProps.get(kChangeKey)) record.changeKey = bytesOf(c);
      record.originalStart = originalStart;
      record.parentRefId = seriesRefId;
      record.revision = 0;
      record.sequence = static_cast<std::int32_t>(sequence);
      HRESULT hr = S_OK;
      (void)_syncState->UpdateRecord(&hr, record, true);
    }
    calendar.add(KVNCalendar::CalendarEventProperty(occurrence));
  }
  return S_OK;
}

// Fills occurrence from the embedded message's own properties and falls back to the series event
// for each one it lacks. It returns false if the props can't be read, if no start or end is found
// on either, or if the organizer or attendees step fails. Any std::exception thrown on the way
// also gives false.
bool MAPIKVNCalendar::CreateKVNEventFromException(IMessage* message, const KVNEvent& series,
                                                  KVNEvent& occurrence) {
  try {
    const char* user = _userName.c_str();
    SizedPropTagArray<kOccurrencePropCount> tags;
    const ULONG list[kOccurrencePropCount] = {PR_SOURCE_KEY,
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
                                              _tags.responseStatus,
                                              _tags.toAttendees,
                                              PR_SENSITIVITY};
    for (std::size_t i = 0; i < kOccurrencePropCount; ++i) tags.aulPropTag[i] = list[i];
    PropSet props;
    if (HRESULT hr = props.read(message, tags.get()); FAILED(hr)) {
      LogMapiFailure(2, kCreateOp, "GetProps", hr);
      return false;
    }

    // Start and end are required: the occurrence's own value wins, then the series'; with neither,
    // the event is abandoned.
    if (const SPropValue* start = props.get(kStart)) {
      occurrence.add(KVNEvent::DateTimeStartProperty(secondsOf(start->Value.ft)));
    } else if (const auto* s = series.first<KVNEvent::DateTimeStartProperty>()) {
      occurrence.add(*s);
    } else {
      kvn::diagLog(2, "CDOCalendar::%s - Getting DateTimeStartProperty from KVNCalendar failed for %s.",
                   kCreateOp, user);
      return false;
    }
    if (const SPropValue* end = props.get(kEnd)) {
      occurrence.add(KVNEvent::DateTimeEndProperty(secondsOf(end->Value.ft)));
    } else if (const auto* e = series.first<KVNEvent::DateTimeEndProperty>()) {
      occurrence.add(*e);
    } else {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - Getting DateTimeEndProperty from KVNCalendar failed for %s.",
                   kCreateOp, user);
      return false;
    }

    const auto* seriesAllDay = series.first<KVNEvent::AllDayProperty>();
    // All-day is only ever added as 1, from the occurrence's sub-type flag or a non-zero series
    // flag. An occurrence can't switch it off when the series is all-day.
    if (props.flag(kSubType) || (seriesAllDay != nullptr && seriesAllDay->value != 0))
      occurrence.add(KVNEvent::AllDayProperty(1));
    const SPropValue* reminderSet = props.get(kReminderSet);
    // A missing reminder flag counts as set; only an explicit false leaves the occurrence with no
    // trigger, even when the series has one.
    if (reminderSet == nullptr || reminderSet->Value.b != 0) {
      if (const SPropValue* delta = props.get(kReminderDelta))
        occurrence.add(KVNEvent::TriggerProperty(static_cast<std::uint32_t>(delta->Value.l)));
      else
        inherit<KVNEvent::TriggerProperty>(series, occurrence);
    }
    if (const SPropValue* location = props.get(kLocation))
      occurrence.add(
          KVNEvent::LocationProperty(location->Value.lpszW != nullptr ? location->Value.lpszW : u""));
    else
      inherit<KVNEvent::LocationProperty>(series, occurrence);
    if (const SPropValue* subject = props.get(kSubject))
      occurrence.add(KVNEvent::SummaryProperty(subject->Value.lpszW != nullptr ? subject->Value.lpszW : u""));
    else
      inherit<KVNEvent::SummaryProperty>(series, occurrence);

    {
      kvn::Buffer body;
      kvn::Buffer converted;
      std::uint32_t size = 0;
      // The own body is used only when it reads with a non-zero size. size then drops by the line
      // feeds removed, e.g. 120 bytes with 4 stripped gives 116. Otherwise the series description
      // is copied and rewound to its start.
      if (MAPIBodytoKVNStream(message, &body, &size) && size != 0) {
        std::uint32_t removed = 0;
        StripLineFeeds(body, converted, &removed);
        size -= removed;
      } else if (const auto* d = series.first<KVNEvent::DescriptionProperty>()) {
        size = d->fullSize;
        converted = d->text;
        converted.seek(0, 0);
      } else {
        size = 0;
      }
      // size is the body's full size and held the bytes actually kept. When they differ (e.g. 116
      // against 100) the bitmask 1 is added alongside the description.
      if (size != 0) {
        const auto held = static_cast<std::uint32_t>(converted.size());
        occurrence.add(KVNEvent::DescriptionProperty(converted, size, held));
        if (size != held) occurrence.add(KVNEvent::BitmaskProperty(1));
      }
    }

    People people;
    people.sentName = props.get(kSentName);
    people.sentEmail = props.get(kSentEmail);
    people.sentEntryId = props.get(kSentEntryId);
    people.sentAddrType = props.get(kSentAddrType);
    people.response = props.get(kOccResponse);
    people.series = &series;
    // Attendee names come from the occurrence's display-to list, split on ';'.
    people.invited = invitedNames(props.get(kOccToAttendees));
    people.operation = kCreateOp;
    std::optional<std::string> organizer;
    if (FAILED(addOrganizer(people, occurrence, &organizer))) return false;
    // The occurrence's own organizer, else none (the user's own address is
    // then the one left out).
    if (people.sentName == nullptr || people.sentEmail == nullptr || people.sentEntryId == nullptr ||
        people.sentAddrType == nullptr)
      organizer.reset();

    // Only the low byte of the busy status is kept, e.g. 0x102 becomes 2.
    if (const SPropValue* busy = props.get(kBusyStatus))
      occurrence.add(KVNEvent::FreeBusyProperty(static_cast<std::uint8_t>(busy->Value.l & 0xFF)));
    else
      inherit<KVNEvent::FreeBusyProperty>(series, occurrence);
    if (const SPropValue* sensitivity = props.get(kOccSensitivity))
      occurrence.add(KVNEvent::SensitivityProperty(static_cast<std::uint8_t>(sensitivity->Value.l & 0xFF)));
    else
      inherit<KVNEvent::SensitivityProperty>(series, occurrence);

    return SUCCEEDED(addAttendees(message, people, organizer, occurrence));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qvexch
